/*
 * Trims user names and gives partition keys their text and their hash.
 */
#include "model/identifiers.h"

#include "base/text/white_space.h"

namespace qavo {

UserID NewUserID(std::string_view text) { return UserID(std::string(TrimWhiteSpace(text))); }

std::string AllocationPartitionID::String() const {
  // Only an empty allocation is left out; one that holds a single blank still prints, as "p1( )".
  if (allocation_id.String().empty()) return partition_id.String();
  return fmt::format("{}({})", partition_id, allocation_id);
}

}  // namespace qavo

std::size_t std::hash<qavo::AllocationPartitionID>::operator()(const qavo::AllocationPartitionID& id) const noexcept {
  // The parts' hashes combined in order, so that swapped parts hash apart.
  const std::size_t allocation = std::hash<qavo::AllocationID>{}(id.allocation_id);
  const std::size_t partition = std::hash<qavo::PartitionID>{}(id.partition_id);
  // The shifts treat the two hashes differently. A plain xor would give the same result for
  // swapped hashes, and 0 for two equal ones.
  return allocation ^ (partition + 0x9e3779b97f4a7c15ULL + (allocation << 6) + (allocation >> 2));
}
