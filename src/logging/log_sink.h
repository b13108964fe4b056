// LogSink is the output end of loggers: one output stream and the one lock
// that keeps its lines whole. There is one sink per stream in the process,
// so every logger writing to the same stream, whatever root it descends
// from, takes the same lock.
//
// Thread-safety: For and WriteLine may be called from any number of
// threads; each line is written in one piece under the lock and flushed.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>

namespace qavo {

class LogSink {
 public:
  // The sink of `out`, which must outlive it; made on first use and shared
  // while any logger holds it.
  static std::shared_ptr<LogSink> For(std::ostream& out);

  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Writes `line` (which ends with its own line feed). A failed write is
  // dropped; it does not stop later lines.
  void WriteLine(std::string_view line);

 private:
  explicit LogSink(std::ostream& out) : out_(out) {}

  std::mutex mutex_;
  std::ostream& out_;  // guarded by mutex_
};

}  // namespace qavo
