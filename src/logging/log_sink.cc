/*
 * Keeps one process-wide map from a stream's address to its weakly held sink, so that loggers on
 * the same stream meet at one mutex.
 */
#include "logging/log_sink.h"

#include <map>
#include <ranges>

namespace qavo {

std::shared_ptr<LogSink> LogSink::For(std::ostream& out) {
  static std::mutex registry_mutex;
  static std::map<const std::ostream*, std::weak_ptr<LogSink>> registry;  // guarded by registry_mutex

  const std::lock_guard lock(registry_mutex);
  // For a new stream, operator[] leaves an empty entry behind; the sweep below removes it along
  // with other expired ones.
  if (std::shared_ptr<LogSink> sink = registry[&out].lock()) return sink;
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<LogSink> sink(new LogSink(out));
  registry[&out] = sink;
  return sink;
}

void LogSink::WriteLine(std::string_view line) {
  const std::lock_guard lock(mutex_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
  // A stream left in a failed state would ignore the next write, so the error bits go.
  out_.clear();
}

}  // namespace qavo
