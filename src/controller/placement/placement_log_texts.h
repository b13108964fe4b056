// The texts that placement's log records give candidates and partitions:
// a candidate mapping as its fields in order ("{[{0 DNC [0 1 2 3]}] DGWR}",
// "{[{0 [0 1 2 3]}]}"), schema messages in their one-line text form, a
// fabric partition as its QCUs, and a list of candidates cut to its first
// entries.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fabric/candidates/allocation_mapping.h"
#include "fabric/candidates/partition_mapping.h"
#include "fabric/partition/partition.h"
#include "schema/message_text.h"

namespace qavo {

std::string MappingLogText(const fabric::PartitionMapping& mapping);
std::string MappingLogText(const fabric::AllocationMapping& mapping);

// Each message's one-line text form.
template <typename Messages>
std::vector<std::string> MessageLogTexts(const Messages& messages);

// "agent:hwid" of every QCU, segment after segment.
std::vector<std::string> PartitionLogText(const fabric::Partition& partition);

// A record's list of candidates: a search may walk a million of them, so a
// record holds the texts of the first kEntries and the number of the rest,
// whose texts are never made.
class RecordList {
 public:
  static constexpr std::size_t kEntries = 1000;

  // Adds one more entry; `text()` makes its text, only while the list
  // takes texts.
  template <typename MakeText>
  void Add(MakeText&& text) {
    if (texts_.size() < kEntries) {
      texts_.push_back(text());
    } else {
      ++more_;
    }
  }
  // Adds `count` more entries without texts.
  void AddUntold(std::uint64_t count) { more_ += count; }
  std::size_t told() const { return texts_.size(); }

  // The texts, then "and N more" when there are more.
  std::vector<std::string> Value() const;

 private:
  std::vector<std::string> texts_;
  std::uint64_t more_ = 0;
};

template <typename Messages>
std::vector<std::string> MessageLogTexts(const Messages& messages) {
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(MessageText(message));
  return texts;
}

}  // namespace qavo
