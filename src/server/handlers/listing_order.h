// The order of the client API's listings of agents, clusters, allocations,
// users and partitions: by identifier, in ascending byte order. Entries of
// one identifier (partitions of different allocations) end up next to each
// other, in no fixed order.
//
// Thread-safety: pure functions.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "model/records.h"

namespace qavo {

// Sorts messages that have an `id` text field by it.
template <typename Message>
void SortByID(google::protobuf::RepeatedPtrField<Message>& listed) {
  std::ranges::sort(listed, {}, [](const Message& message) -> const std::string& { return message.id(); });
}

// The allocations' identifiers in that order, as the logs show them.
inline std::vector<std::string> SortedAllocationIDTexts(const AllocationStates& allocations) {
  std::vector<std::string> ids = GetStringIDs(allocations);
  std::ranges::sort(ids);
  return ids;
}

}  // namespace qavo
