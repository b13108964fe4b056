// The journal of every request the simulated machines receive: when, which
// machine, which method and the request itself. Tests read it to check the
// order and content of what a client sent; the control endpoint serves it
// and it can be written to a file as JSON lines as well.
//
// The journal keeps the most recent `capacity` entries in memory; entries
// carry a sequence number that keeps counting, so a reader can tell when
// older entries were dropped. The file keeps every entry.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace google::protobuf {
class Message;
}

namespace qavo::yornsim {

struct JournalEntry {
  // Counts from 1 in the order the requests arrived.
  uint64_t seq = 0;
  std::chrono::system_clock::time_point time;
  std::string machine;
  // "Service/Method" (see agent_methods.h).
  std::string method;
  std::shared_ptr<const google::protobuf::Message> request;
};

// Which entries to read; empty texts match everything.
struct JournalFilter {
  std::string machine;
  std::string method;
  // Only entries with a larger sequence number.
  uint64_t after = 0;
};

class Journal {
 public:
  static constexpr size_t kDefaultCapacity = 100000;

  explicit Journal(size_t capacity = kDefaultCapacity);
  ~Journal();

  // Appends every later entry to `path` as one JSON line each.
  Result<void> WriteTo(const std::filesystem::path& path);

  void Record(std::string_view machine, std::string_view method, const google::protobuf::Message& request);

  std::vector<JournalEntry> Entries(const JournalFilter& filter = {}) const;
  // Forgets the entries held in memory; the sequence goes on counting.
  void Clear();

  // {"seq":..,"time":"2006-01-02T15:04:05.000000Z","machine":..,"method":..,
  // "request":{..}} with the request in the protocol's JSON mapping and the
  // schema's field names.
  static nlohmann::json ToJson(const JournalEntry& entry);

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  uint64_t next_seq_ = 1;
  std::deque<JournalEntry> entries_;
  std::ofstream file_;
};

}  // namespace qavo::yornsim
