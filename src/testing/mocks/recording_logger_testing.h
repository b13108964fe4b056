// RecordingLogger gives a test a real, untagged logger whose
// records it can read back while other threads still write: the lines go to
// a buffer with a lock of its own, and come back as text or parsed JSON.
// Children of the logger write to the same buffer.
//
// Thread-safety: the logger may be used from any thread; Text, Lines,
// Records and Events may be called at any time.
#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/logger.h"

namespace qavo::test {

class RecordingLogger {
 public:
  RecordingLogger();
  RecordingLogger(const RecordingLogger&) = delete;
  RecordingLogger& operator=(const RecordingLogger&) = delete;

  const LoggerPtr& logger() const { return logger_; }

  // Every line written so far.
  std::string Text() const { return buffer_.Text(); }
  // Every line written so far, in order: for checks of the key order.
  std::vector<std::string> Lines() const;
  // Every record written so far, in order.
  std::vector<nlohmann::json> Records() const;
  // The records with the event `event`.
  std::vector<nlohmann::json> Events(std::string_view event) const;
  // Forgets every line written so far.
  void Clear() { buffer_.Clear(); }

 private:
  class LockedBuffer final : public std::streambuf {
   public:
    std::string Text() const;
    void Clear();

   protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;

   private:
    mutable std::mutex mu_;
    std::string text_;  // guarded by mu_
  };

  LockedBuffer buffer_;
  std::ostream stream_;
  LoggerPtr logger_;
};

}  // namespace qavo::test
