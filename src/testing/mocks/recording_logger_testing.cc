/*
 * Collects log output in a locked string; each read copies it under the lock, then splits and
 * parses the copy while writers go on.
 */
#include "testing/mocks/recording_logger_testing.h"

#include <sstream>

#include "logging/logger_impl.h"

namespace qavo::test {

// Relies on declaration order: the buffer must exist before the stream, and the stream before the
// logger.
RecordingLogger::RecordingLogger() : stream_(&buffer_), logger_(NewLogger(stream_)) {}

std::vector<std::string> RecordingLogger::Lines() const {
  std::vector<std::string> lines;
  std::istringstream text(Text());
  for (std::string line; std::getline(text, line);) lines.push_back(std::move(line));
  return lines;
}

std::vector<nlohmann::json> RecordingLogger::Records() const {
  std::vector<nlohmann::json> records;
  for (const std::string& line : Lines()) records.push_back(nlohmann::json::parse(line));
  return records;
}

std::vector<nlohmann::json> RecordingLogger::Events(std::string_view event) const {
  std::vector<nlohmann::json> found;
  for (auto& record : Records()) {
    // On a record without "ev", the non-const [] adds a null, which matches no event.
    if (record["ev"] == event) found.push_back(std::move(record));
  }
  return found;
}

std::string RecordingLogger::LockedBuffer::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void RecordingLogger::LockedBuffer::Clear() {
  std::lock_guard lock(mu_);
  text_.clear();
}

std::streamsize RecordingLogger::LockedBuffer::xsputn(const char* data, std::streamsize size) {
  std::lock_guard lock(mu_);
  text_.append(data, static_cast<std::size_t>(size));
  return size;
}

// No put area is ever set, so single characters land here.
RecordingLogger::LockedBuffer::int_type RecordingLogger::LockedBuffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    std::lock_guard lock(mu_);
    text_.push_back(traits_type::to_char_type(c));
  }
  // Maps eof to another value, since returning eof would signal failure.
  return traits_type::not_eof(c);
}

}  // namespace qavo::test
