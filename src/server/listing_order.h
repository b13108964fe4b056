// The order of the client API's listings of agents, clusters, allocations,
// users and partitions: by identifier, in ascending byte order. Entries of
// one identifier (partitions of different allocations) end up next to each
// other, in no fixed order.
//
// Thread-safety: a pure function of its argument.
#pragma once

#include <algorithm>
#include <string>

#include "google/protobuf/repeated_ptr_field.h"

namespace qavo {

// Sorts messages that have an `id` text field by it.
template <typename Message>
void SortByID(google::protobuf::RepeatedPtrField<Message>& listed) {
  std::ranges::sort(listed, {}, [](const Message& message) -> const std::string& { return message.id(); });
}

}  // namespace qavo
