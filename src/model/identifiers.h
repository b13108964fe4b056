// Identifiers of the stored entities other than agents (see agent_id.h):
// clusters, allocations, partitions and users, and AllocationPartitionID,
// the key of one stored partition. Unlike an AgentID these are valid when
// not empty, even when they hold only blanks; only NewUserID trims.
//
// Thread-safety: plain values.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "model/text_id.h"

namespace qavo {

class ClusterID : public TextId<ClusterID> {
 public:
  using TextId::TextId;
};

class PartitionID : public TextId<PartitionID> {
 public:
  using TextId::TextId;
};

class UserID : public TextId<UserID> {
 public:
  using TextId::TextId;
};

// An allocation that a caller did not name is "unspecified": operations
// that accept one (listings, partition creation, user changes) then choose.
class AllocationID : public TextId<AllocationID> {
 public:
  using TextId::TextId;

  bool IsSpecified() const { return IsValid(); }
  bool IsUnspecified() const { return IsInvalid(); }
};

// The user named by `text` with the white space at both ends trimmed.
UserID NewUserID(std::string_view text);

// The key of one stored partition. The allocation may be empty where a
// partition is named without it.
struct AllocationPartitionID {
  AllocationID allocation_id;
  PartitionID partition_id;

  // "p1(a1)" for partition p1 of allocation a1; "p1" without allocation.
  std::string String() const;

  friend bool operator==(const AllocationPartitionID&, const AllocationPartitionID&) = default;
  friend auto operator<=>(const AllocationPartitionID&, const AllocationPartitionID&) = default;
};

// The key that failed operations return: both parts empty.
inline const AllocationPartitionID InvalidAllocationPartitionID{};

}  // namespace qavo

template <>
struct std::hash<qavo::AllocationPartitionID> {
  std::size_t operator()(const qavo::AllocationPartitionID& id) const noexcept;
};

template <>
struct fmt::formatter<qavo::AllocationPartitionID> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const qavo::AllocationPartitionID& id, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(id.String(), ctx);
  }
};
