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

#include "fabric/candidates/subset_walk.h"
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
  // How many windows the enumerator gives from its start.
  std::uint64_t Count() const;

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
// order: those of two or more members, or those of one member count.
//
// A walk may be confined to groups of indices (each a mask, bit i for
// index i): it then gives exactly the subsets of the full walk that lie
// inside one group, in the same order, merging the groups' walks by mask,
// and costs what those cost. With one group of every index it is the full
// walk. Groups must not share an index below the total: where two do, the
// process stops with a message on standard error, in every build. Indices
// may leave the walk under way (Leave): the order of the rest is kept.
//
// Only the work is bounded: the walk ends after kMaxSubsets subsets over all
// groups, and a total of kMaskBits or more, which a mask cannot hold, gives
// none. LeftOut() tells whether such an end passed over a subset.
class SubsetEnumerator {
 public:
  // Every subset of 20 indices: all that a total up to 20 has.
  static constexpr std::uint64_t kMaxSubsets = std::uint64_t{1} << 20;
  static constexpr int kMaskBits = 64;
  static constexpr std::uint64_t kEveryIndex = ~std::uint64_t{0};
  using Groups = std::vector<std::uint64_t>;

  // Every mask from 1 to 2^total - 1 with two or more bits set, all of
  // them in one of `groups`.
  static SubsetEnumerator OfTwoOrMore(int total, const Groups& groups = {kEveryIndex});
  // Every mask below 2^total with `members` bits set, all of them in one
  // of `groups`.
  static SubsetEnumerator OfSize(int total, int members, const Groups& groups = {kEveryIndex});

  // The next subset as its bit mask (MaskMembers lists them).
  std::optional<std::uint64_t> Next();
  // Takes `indices` out of the rest of the walk.
  void Leave(std::uint64_t indices);

  // Once Next() gave nothing: whether a subset was not given, as the walk
  // stopped after kMaxSubsets or the total was too large for a mask.
  bool LeftOut() const { return left_out_; }
  // How many indices the walk could take when it began: those of its
  // groups below the total.
  int UsableCount() const { return usable_count_; }
  // How many subsets the walk gives from its start, its bound included, if
  // no index leaves it.
  std::uint64_t Count() const { return count_; }

 private:
  SubsetEnumerator() = default;

  // One walk per non-empty group, confined below `total`; false when the
  // total is too large for a mask.
  template <typename MakeWalk>
  bool StartWalks(int total, const Groups& groups, MakeWalk make);

  std::vector<SubsetWalk> walks_;
  int usable_count_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t given_ = 0;
  bool left_out_ = false;
};

}  // namespace qavo::fabric
