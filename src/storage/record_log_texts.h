// The texts that log records show for lists of stored identifiers.
//
// Thread-safety: pure functions.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "model/identifiers.h"

namespace qavo {

// The keys of a table as texts in ascending order, for log records.
template <typename Table>
std::vector<std::string> SortedKeyTexts(const Table& table) {
  std::vector<std::string> texts;
  texts.reserve(table.size());
  for (const auto& [id, value] : table) texts.push_back(id.String());
  std::ranges::sort(texts);
  return texts;
}

inline std::vector<std::string> PartitionKeyTexts(const std::vector<AllocationPartitionID>& keys) {
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const AllocationPartitionID& key : keys) texts.push_back(key.String());
  return texts;
}

}  // namespace qavo
