// The enumeration rules behind the cluster's candidate lists: which
// partition sizes one domain offers for a routing, contiguous windows of
// indices, and subsets of indices by their number of members.
//
// The enumerators are lazy: each Next() makes one more item, in the fixed
// order that placement relies on, so a caller that stops at the candidate it
// needs pays only for the ones before it.
//
// Thread-safety: an enumerator is a plain value used by one thread at a
// time; the functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "fabric/cluster/routing.h"
#include "fabric/cluster/topology.h"

namespace qavo::fabric {

// The allocation sizes inside one domain.
inline constexpr std::array<int, 5> kValidAllocationSizesInQLD = {4, 8, 16, 32, 64};

// The partition sizes that one domain of `num_qcus` QCUs and `topology`
// offers for `routing`, in ascending order: DNC 1..16 and SWNC 1..64 in
// powers of two, RINGSWNC and BTNC only the whole domain of a torus; none
// outside a mesh or torus, and none larger than the domain.
std::vector<int> GetValidSingleQcuLinkDomPartitionSizes(QcuLinkDomainTopology topology, int num_qcus,
                                                        QcuLinkDomainRouting routing);

// One window: the `span` consecutive indices from `start`.
struct Window {
  int start;
  int span;

  std::vector<int> Indices() const;
};

// The windows over indices 0..total-1, span by span in list order; the
// windows of span s with stride t start at 0, t, 2t, ... while the start is
// at most total - s. A span larger than the total gives none. Every stride
// must be at least 1 and there must be one per span.
class WindowEnumerator {
 public:
  WindowEnumerator() = default;
  WindowEnumerator(int total, std::vector<int> spans, std::vector<int> strides);

  std::optional<Window> Next();

 private:
  int total_ = 0;
  std::vector<int> spans_;
  std::vector<int> strides_;
  std::size_t span_index_ = 0;
  int start_ = 0;  // start of the next window of the current span
};

// The aligned windows of each of `sizes` (ascending) over 0..total-1.
WindowEnumerator AlignedWindows(int total, const std::vector<int>& sizes);
// Every run of two or more consecutive indices of 0..total-1: shorter runs
// first, each length by increasing start.
WindowEnumerator ConsecutiveRuns(int total);
// 2, 3, ..., count: the member counts of subsets of two or more.
std::vector<int> SizesFromTwo(int count);
// The indices of the bits set in `mask`, in increasing order.
std::vector<int> MaskMembers(std::uint64_t mask);

// The subsets of indices 0..total-1 whose number of members is one of
// `sizes`, as bit masks: every mask from 1 to 2^total - 1 in increasing
// numeric order whose number of set bits is one of `sizes`. Walking every
// mask costs 2^total, so a total above kMaxMembers (and so the 64 that a
// mask cannot hold) gives no subset at all.
class SubsetEnumerator {
 public:
  static constexpr int kMaxMembers = 20;

  SubsetEnumerator(int total, const std::vector<int>& sizes);

  // The next subset as its bit mask (MaskMembers lists them).
  std::optional<std::uint64_t> Next();

 private:
  std::uint64_t end_mask_ = 0;  // one past the last mask; 1 gives nothing
  std::uint64_t next_mask_ = 1;
  std::uint64_t allowed_sizes_ = 0;  // bit k set: subsets of k members are wanted
};

}  // namespace qavo::fabric
