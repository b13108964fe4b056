/*
 * Records requests as protobuf wire bytes in a deque bounded by memory and, once WriteTo has
 * opened a file, as one JSON line each as well. Record numbers an entry, writes it to the file,
 * adds it to the deque and then drops entries from the front while the total is over the limit.
 * Entries decodes the stored bytes into messages again, and ToJson renders such an entry through
 * the same EntryJson that forms the file's lines. One mutex guards the counter, the deque, the
 * byte total and the file state.
 */
#include "yorn-sim/control/journal.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

namespace qavo::yornsim {
namespace {

// Splits the time into whole seconds for the calendar fields and the remaining microseconds for
// the fraction: 1500000 microseconds after the epoch become 1970-01-01T00:00:01.500000Z.
std::string JournalTime(std::chrono::system_clock::time_point time) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros % 1000000);
}

nlohmann::json RequestJson(const google::protobuf::Message& request) {
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  std::string text;
  // A request that cannot be converted becomes JSON null, so its entry is still written with its
  // number, time and names.
  if (!google::protobuf::util::MessageToJsonString(request, &text, options).ok()) return nullptr;
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

nlohmann::json EntryJson(uint64_t seq, std::chrono::system_clock::time_point time, const std::string& machine,
                         const std::string& method, const google::protobuf::Message& request) {
  return nlohmann::json{{"seq", seq},
                        {"time", JournalTime(time)},
                        {"machine", machine},
                        {"method", method},
                        {"request", RequestJson(request)}};
}

// The heap memory of a text beyond the string object itself.
size_t HeapBytes(const std::string& text) {
  // A text no longer than an empty string's capacity lives inside the string object, which
  // sizeof(StoredEntry) already covers. The extra byte is the terminating null.
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

// The sequence number of the last entry of a journal file (0 for an empty
// or missing file), and whether the file ends in a line break. The file is
// read backwards in growing windows until one holds a whole line that is an
// entry.
struct JournalFileEnd {
  uint64_t last_seq = 0;
  bool ends_with_line_break = true;
};

Result<JournalFileEnd> ReadJournalFileEnd(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened for reading counts as empty; WriteTo then creates it or reports
  // that it cannot be written.
  if (!in) return JournalFileEnd{};
  in.seekg(0, std::ios::end);
  const auto size = static_cast<size_t>(in.tellg());
  if (size == 0) return JournalFileEnd{};
  JournalFileEnd end;
  // Starts at 64 KiB, so a long file is not read whole. If the last line takes 100 KiB, the first
  // window holds no whole line and the next one, 128 KiB, does.
  for (size_t window = size_t{64} << 10;; window *= 2) {
    size_t start = size > window ? size - window : 0;
    std::string tail(size - start, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(start));
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) {
      return Fail(Error(fmt::format("cannot read journal file {}", path.string())));
    }
    end.ends_with_line_break = tail.back() == '\n';
    // Whole lines only: what follows the last line break may be cut short,
    // and so may what precedes the first one unless the window is the file.
    size_t last = tail.rfind('\n');
    // Without any line break, find gives npos and adding 1 wraps to 0; the loop below still does
    // not run, because last is npos as well.
    size_t first = start == 0 ? 0 : tail.find('\n') + 1;
    // Goes through the whole lines from the end, with last on the line break that closes the
    // current one. Lines that are not entries, such as one cut short by an earlier run, are passed
    // over.
    while (last != std::string::npos && last > first) {
      size_t begin = tail.rfind('\n', last - 1);
      begin = begin == std::string::npos || begin < first ? first : begin + 1;
      auto line = nlohmann::json::parse(tail.substr(begin, last - begin), nullptr, /*allow_exceptions=*/false);
      if (line.is_object() && line.contains("seq") && line["seq"].is_number_unsigned()) {
        end.last_seq = line["seq"].get<uint64_t>();
        return end;
      }
      if (begin == first) break;
      last = begin - 1;
    }
    if (start == 0) {
      return Fail(Error(fmt::format("journal file {} holds no journal entry to go on from", path.string())));
    }
  }
}

}  // namespace

size_t Journal::EntryBytes(const StoredEntry& entry) {
  return sizeof(StoredEntry) + HeapBytes(entry.machine) + HeapBytes(entry.method) + HeapBytes(entry.request);
}

// Builds a new message on each call, so what a reader gets stays valid after the journal drops the
// stored entry.
JournalEntry Journal::Decoded(const StoredEntry& entry) {
  std::shared_ptr<google::protobuf::Message> request(entry.request_type->New());
  request->ParseFromString(entry.request);
  return JournalEntry{entry.seq, entry.time, entry.machine, entry.method, std::move(request)};
}

Journal::Journal(size_t memory_limit) : memory_limit_(memory_limit) {}

Journal::~Journal() = default;

Result<void> Journal::WriteTo(const std::filesystem::path& path, std::function<void(const Error&)> on_error) {
  auto end = ReadJournalFileEnd(path);
  if (!end) return Fail(end.error());
  std::lock_guard lock(mu_);
  file_.open(path, std::ios::app | std::ios::binary);
  if (!file_) return Fail(Error(fmt::format("cannot write journal file {}", path.string())));
  // Closes a line that was cut short, so that the next entry starts on a line of its own and can
  // be parsed.
  if (!end->ends_with_line_break) file_ << '\n';
  file_path_ = path;
  on_file_error_ = std::move(on_error);
  // A file whose last entry is 4 makes the next one 5. The maximum keeps the counter from going
  // back if this journal has already counted further.
  next_seq_ = std::max(next_seq_, end->last_seq + 1);
  return {};
}

void Journal::Record(std::string_view machine, std::string_view method, const google::protobuf::Message& request) {
  // Serialized before the lock is taken, to hold it for less time. The prototype belongs to
  // protobuf's factory for compiled-in message types, so the request must be of such a type, and
  // the entry does not own the pointer.
  StoredEntry entry{
      .seq = 0,
      .time = std::chrono::system_clock::now(),
      .machine = std::string(machine),
      .method = std::string(method),
      .request = request.SerializeAsString(),
      .request_type = google::protobuf::MessageFactory::generated_factory()->GetPrototype(request.GetDescriptor())};
  std::lock_guard lock(mu_);
  // Numbered under the lock that also covers the file write and the push, so file and memory hold
  // the entries in the same order.
  entry.seq = next_seq_++;
  if (file_.is_open()) WriteToFile(entry, request);
  // Counted before the move, which takes the texts out of entry.
  bytes_ += EntryBytes(entry);
  entries_.push_back(std::move(entry));
  // The new entry can be dropped too: one that is larger than the whole limit leaves the deque
  // empty, though the file already has it.
  while (bytes_ > memory_limit_ && !entries_.empty()) {
    bytes_ -= EntryBytes(entries_.front());
    entries_.pop_front();
  }
}

void Journal::WriteToFile(const StoredEntry& entry, const google::protobuf::Message& request) {
  nlohmann::json line = EntryJson(entry.seq, entry.time, entry.machine, entry.method, request);
  // Invalid UTF-8 is replaced, because dump would otherwise throw. The flush makes a failed write
  // show up at this entry rather than at a later one.
  file_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
  if (file_) return;
  file_error_ = Error(
      fmt::format("journal file {}: a write failed; entries from {} on are not in it", file_path_.string(), entry.seq));
  // Once the file is closed, Record no longer calls this method, so the error is reported a single
  // time. The callback runs with mu_ held and must not call back into this journal.
  file_.close();
  if (on_file_error_) on_file_error_(*file_error_);
}

std::vector<JournalEntry> Journal::Entries(const JournalFilter& filter) const {
  std::lock_guard lock(mu_);
  std::vector<JournalEntry> selected;
  if (entries_.empty()) return selected;
  // Sequence numbers in memory are consecutive.
  uint64_t first = entries_.front().seq;
  // Turns a sequence number into an index: with first 1 and after 7, start is 7, the place of
  // entry 8. For after 500 and 11 entries, the minimum gives 11, the end of the deque.
  size_t start =
      filter.after < first ? 0 : static_cast<size_t>(std::min<uint64_t>(filter.after - first + 1, entries_.size()));
  for (auto it = entries_.begin() + static_cast<std::ptrdiff_t>(start); it != entries_.end(); ++it) {
    // The limit counts selected entries, not those looked at, so entries the filter rejects do not
    // use it up.
    if (filter.limit != 0 && selected.size() == filter.limit) break;
    if (!filter.machine.empty() && it->machine != filter.machine) continue;
    if (!filter.method.empty() && it->method != filter.method) continue;
    selected.push_back(Decoded(*it));
  }
  return selected;
}

JournalStatus Journal::Status() const {
  std::lock_guard lock(mu_);
  // The last number comes from the counter, not the deque, so it stays right after Clear or when
  // all entries have been dropped.
  return JournalStatus{.entries = entries_.size(),
                       .bytes = bytes_,
                       .memory_limit = memory_limit_,
                       .last_seq = next_seq_ - 1,
                       .file = file_path_,
                       .file_error = file_error_};
}

void Journal::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  bytes_ = 0;
}

nlohmann::json Journal::ToJson(const JournalEntry& entry) {
  return EntryJson(entry.seq, entry.time, entry.machine, entry.method, *entry.request);
}

}  // namespace qavo::yornsim
