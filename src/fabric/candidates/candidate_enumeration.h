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

// The subsets of indices 0..total-1 as bit masks, in increasing numeric
// order: those of two or more members, or those of one member count. With
// one count the walk steps from one subset of that count straight to the
// next, so it costs what it gives whatever the total.
//
// A walk may be confined to some of the indices (`usable`, bit i for index
// i): it then gives exactly the subsets of the full walk that take usable
// indices only, in the same order, and costs what those cost. It walks the
// subsets of as many indices as are usable and spreads each onto the
// usable ones, lowest onto lowest, which keeps the numeric order.
//
// Only the work is bounded: the walk ends after kMaxSubsets subsets, and a
// total of kMaskBits or more, which a mask cannot hold, gives none.
// LeftOut() tells whether such an end passed over a subset.
class SubsetEnumerator {
 public:
  // Every subset of 20 indices: all that a total up to 20 has.
  static constexpr std::uint64_t kMaxSubsets = std::uint64_t{1} << 20;
  static constexpr int kMaskBits = 64;
  static constexpr std::uint64_t kEveryIndex = ~std::uint64_t{0};

  // Every mask from 1 to 2^total - 1 with two or more bits set, all of
  // them in `usable`.
  static SubsetEnumerator OfTwoOrMore(int total, std::uint64_t usable = kEveryIndex);
  // Every mask below 2^total with `members` bits set, all of them in
  // `usable`.
  static SubsetEnumerator OfSize(int total, int members, std::uint64_t usable = kEveryIndex);

  // The next subset as its bit mask (MaskMembers lists them).
  std::optional<std::uint64_t> Next();

  // Once Next() gave nothing: whether a subset was not given, as the walk
  // stopped after kMaxSubsets or the total was too large for a mask.
  bool LeftOut() const { return left_out_; }
  // How many indices the walk may take: the usable ones below the total.
  int UsableCount() const { return usable_count_; }

 private:
  SubsetEnumerator() = default;

  // Confines the walk to the usable indices below `total`; false when the
  // total is too large for a mask.
  bool Confine(int total, std::uint64_t usable);
  // The first mask above `mask` that the walk gives, or one at or past
  // end_mask_.
  std::uint64_t After(std::uint64_t mask) const;
  // The subset of usable indices that the walk's `mask` stands for.
  std::uint64_t Spread(std::uint64_t mask) const;

  // The walk runs over masks of the first `usable_count_` indices; each is
  // spread onto the usable indices, the k-th of which is index
  // usable_index_[k], unless every index below the total is usable.
  int usable_count_ = 0;
  bool spreads_ = false;
  std::array<std::uint8_t, kMaskBits> usable_index_{};
  int members_ = 0;              // the one member count, or 0 for two or more
  std::uint64_t end_mask_ = 0;   // 2^usable_count_; 0 gives nothing
  std::uint64_t next_mask_ = 0;  // the mask Next() gives, unless past the end
  std::uint64_t given_ = 0;
  bool left_out_ = false;
};

}  // namespace qavo::fabric
