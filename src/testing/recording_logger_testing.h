// LogCapture gives a test a real logger whose lines it can read back as
// JSON records while other threads still write: the lines go to a buffer
// with a lock of its own.
//
// Thread-safety: the logger may be used from any thread; Records and
// WaitForEvent may be called at any time.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/logger_impl.h"

namespace qavo::test_support {

class LogCapture {
 public:
  LogCapture() : stream_(&buffer_), logger_(NewLogger(stream_, "app", "test")) {}

  const LoggerPtr& logger() const { return logger_; }

  // Every record written so far, in order.
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::istringstream lines(buffer_.Text());
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }

  // The records with the event `event`.
  std::vector<nlohmann::json> Events(std::string_view event) const {
    std::vector<nlohmann::json> found;
    for (auto& record : Records()) {
      if (record["ev"] == event) found.push_back(std::move(record));
    }
    return found;
  }

  // Waits until a record with `event` has been written; false after 30 s.
  bool WaitForEvent(std::string_view event) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Events(event).empty()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  class LockedBuffer final : public std::streambuf {
   public:
    std::string Text() const {
      std::lock_guard lock(mu_);
      return text_;
    }

   protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
      std::lock_guard lock(mu_);
      text_.append(data, static_cast<std::size_t>(size));
      return size;
    }
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) {
        std::lock_guard lock(mu_);
        text_.push_back(traits_type::to_char_type(c));
      }
      return traits_type::not_eof(c);
    }

   private:
    mutable std::mutex mu_;
    std::string text_;
  };

  LockedBuffer buffer_;
  std::ostream stream_;
  LoggerPtr logger_;
};

}  // namespace qavo::test_support
