// The journal of every request the simulated machines receive: when, which
// machine, which method and the request itself. Tests read it to check the
// order and content of what a client sent; the control endpoint serves it
// and it can be written to a file as JSON lines as well.
//
// The journal keeps the most recent entries in memory, as many as fit its
// memory limit (each entry counted with its request in wire form); entries
// carry a sequence number that keeps counting, so a reader can tell when
// older entries were dropped. The file keeps every entry, and a journal
// appending to a file that holds entries already goes on with their
// sequence.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error/error.h"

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
  // At most this many entries, the earliest that match; 0 for every one.
  size_t limit = 0;
};

struct JournalStatus {
  size_t entries = 0;
  // The memory the entries take, as the limit counts it.
  size_t bytes = 0;
  size_t memory_limit = 0;
  // The sequence number of the latest entry; 0 before the first.
  uint64_t last_seq = 0;
  std::filesystem::path file;
  // Set once a write to the file has failed; nothing is written after it.
  std::optional<Error> file_error;
};

class Journal {
 public:
  static constexpr size_t kDefaultMemoryLimit = size_t{64} << 20;

  explicit Journal(size_t memory_limit = kDefaultMemoryLimit);
  ~Journal();

  // Appends every later entry to `path` as one JSON line. The sequence goes
  // on from the last entry the file holds; a file that holds text but no
  // entry is refused. The first write that fails is handed to `on_error`
  // and ends the writing.
  Result<void> WriteTo(const std::filesystem::path& path, std::function<void(const Error&)> on_error = {});

  void Record(std::string_view machine, std::string_view method, const google::protobuf::Message& request);

  std::vector<JournalEntry> Entries(const JournalFilter& filter = {}) const;
  JournalStatus Status() const;
  // Forgets the entries held in memory; the sequence goes on counting.
  void Clear();

  // {"seq":..,"time":"2006-01-02T15:04:05.000000Z","machine":..,"method":..,
  // "request":{..}} with the request in the protocol's JSON mapping and the
  // schema's field names.
  static nlohmann::json ToJson(const JournalEntry& entry);

 private:
  // An entry as the journal keeps it: the request in its wire form, with a
  // message of its type to decode it with.
  struct StoredEntry {
    uint64_t seq = 0;
    std::chrono::system_clock::time_point time;
    std::string machine;
    std::string method;
    std::string request;
    const google::protobuf::Message* request_type = nullptr;
  };

  // The memory an entry takes: the entry and the texts it holds.
  static size_t EntryBytes(const StoredEntry& entry);
  static JournalEntry Decoded(const StoredEntry& entry);
  // Writes `entry`, whose request is `request`, to the file.
  void WriteToFile(const StoredEntry& entry, const google::protobuf::Message& request);

  const size_t memory_limit_;
  mutable std::mutex mu_;
  uint64_t next_seq_ = 1;
  std::deque<StoredEntry> entries_;
  // What entries_ takes, as EntryBytes counts it.
  size_t bytes_ = 0;
  std::filesystem::path file_path_;
  std::ofstream file_;
  std::function<void(const Error&)> on_file_error_;
  std::optional<Error> file_error_;
};

}  // namespace qavo::yornsim
