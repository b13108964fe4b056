// The texts that placement's log records give candidates and partitions:
// a candidate mapping as its fields in order ("{[{0 DNC [0 1 2 3]}] DGWR}",
// "{[{0 [0 1 2 3]}]}"), schema messages in their one-line text form, and a
// fabric partition as its QCUs.
//
// Thread-safety: pure functions.
#pragma once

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

template <typename Messages>
std::vector<std::string> MessageLogTexts(const Messages& messages) {
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(MessageText(message));
  return texts;
}

}  // namespace qavo
