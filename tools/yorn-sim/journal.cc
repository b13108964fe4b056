/*
 * Records copies of requests in a bounded queue and, once WriteTo has opened a file, also as JSON
 * lines. One mutex covers numbering, queue and file, so all three agree on the order. Readers get
 * copies of the matching entries, and ToJson gives the form that the file lines use.
 */
#include "yorn-sim/journal.h"

#include <ctime>

#include <fmt/format.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

namespace qavo::yornsim {
namespace {

std::string JournalTime(std::chrono::system_clock::time_point time) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The tm fields count years from 1900 and months from 0, hence the additions. 1500000
  // microseconds split into 1 second and a fraction printed as .500000.
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros % 1000000);
}

nlohmann::json RequestJson(const google::protobuf::Message& request) {
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  std::string text;
  // A request that cannot be converted appears as null, so its entry is still written.
  if (!google::protobuf::util::MessageToJsonString(request, &text, options).ok()) return nullptr;
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

Journal::Journal(size_t capacity) : capacity_(capacity) {}

Journal::~Journal() = default;

Result<void> Journal::WriteTo(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  file_.open(path, std::ios::app);
  if (!file_) return Fail(Error(fmt::format("cannot write journal file {}", path.string())));
  return {};
}

void Journal::Record(std::string_view machine, std::string_view method, const google::protobuf::Message& request) {
  // New makes an empty message of the request's actual type, which the base class reference hides.
  // Copying before the lock is taken keeps a large request from holding up other callers.
  std::shared_ptr<google::protobuf::Message> copy(request.New());
  copy->CopyFrom(request);
  auto now = std::chrono::system_clock::now();
  std::lock_guard lock(mu_);
  JournalEntry& entry = entries_.emplace_back(
      JournalEntry{next_seq_++, now, std::string(machine), std::string(method), std::move(copy)});
  // Written under the lock so that lines follow the sequence, and before the trimming below, which
  // at capacity 0 removes this very entry.
  if (file_.is_open()) file_ << ToJson(entry).dump() << '\n' << std::flush;
  while (entries_.size() > capacity_) entries_.pop_front();
}

std::vector<JournalEntry> Journal::Entries(const JournalFilter& filter) const {
  std::lock_guard lock(mu_);
  std::vector<JournalEntry> selected;
  for (const JournalEntry& entry : entries_) {
    // Numbers start at 1, so the default of 0 lets every entry through.
    if (entry.seq <= filter.after) continue;
    if (!filter.machine.empty() && entry.machine != filter.machine) continue;
    if (!filter.method.empty() && entry.method != filter.method) continue;
    // The copied entry shares ownership of its request, which therefore outlives trimming and
    // Clear.
    selected.push_back(entry);
  }
  return selected;
}

void Journal::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

nlohmann::json Journal::ToJson(const JournalEntry& entry) {
  return nlohmann::json{{"seq", entry.seq},
                        {"time", JournalTime(entry.time)},
                        {"machine", entry.machine},
                        {"method", entry.method},
                        {"request", RequestJson(*entry.request)}};
}

}  // namespace qavo::yornsim
