/*
 * Works out the partition sizes a domain offers, and steps through windows and subsets of indices
 * one item per call. A window walk is a cursor of span index and start that moves to the next span
 * once the start no longer fits. A subset walk begins in a factory that checks its arguments and
 * starts one walk per non-empty group; Next() then merges these by taking the smallest current
 * mask.
 */
#include "fabric/candidates/candidate_enumeration.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qavo::fabric {
namespace {

constexpr std::array<int, 5> kDncSizes = {1, 2, 4, 8, 16};
constexpr std::array<int, 7> kSwncSizes = {1, 2, 4, 8, 16, 32, 64};

// The tables ascend, so the result does too: a limit of 12 on the DNC table gives 1, 2, 4, 8, and
// one below 1 gives none.
template <std::size_t N>
std::vector<int> UpTo(const std::array<int, N>& sizes, int limit) {
  std::vector<int> fitting;
  for (int size : sizes) {
    if (size <= limit) fitting.push_back(size);
  }
  return fitting;
}

// A caller's fault that no build lets through: the walk cannot keep its
// order, so the process stops, naming the indices shared.
[[noreturn]] void FailOverlappingGroups(std::uint64_t taken, std::uint64_t group) {
  std::fprintf(stderr, "subset groups share indices: %#" PRIx64 " of group %#" PRIx64 "\n", taken & group, group);
  std::abort();
}

}  // namespace

std::vector<int> GetValidSingleQcuLinkDomPartitionSizes(QcuLinkDomainTopology topology, int num_qcus,
                                                        QcuLinkDomainRouting routing) {
  if (topology != QcuLinkDomainTopology::MESH && topology != QcuLinkDomainTopology::TORUS) return {};
  switch (routing) {
    case QcuLinkDomainRouting::DNC:
      return UpTo(kDncSizes, num_qcus);
    case QcuLinkDomainRouting::SWNC:
      return UpTo(kSwncSizes, num_qcus);
    case QcuLinkDomainRouting::RINGSWNC:
    case QcuLinkDomainRouting::BTNC:
      // Without the check on the count, an empty torus would offer a partition of size 0.
      if (topology == QcuLinkDomainTopology::TORUS && num_qcus > 0) return {num_qcus};
      return {};
  }
  return {};
}

std::vector<int> Window::Indices() const {
  std::vector<int> indices(static_cast<std::size_t>(span));
  for (int i = 0; i < span; ++i) indices[static_cast<std::size_t>(i)] = start + i;
  return indices;
}

WindowEnumerator::WindowEnumerator(int total, std::vector<int> spans, std::vector<int> strides)
    : total_(total), spans_(std::move(spans)), strides_(std::move(strides)) {}

std::optional<Window> WindowEnumerator::Next() {
  while (span_index_ < spans_.size()) {
    const int span = spans_[span_index_];
    if (start_ <= total_ - span) {
      const Window window{start_, span};
      start_ += strides_[span_index_];
      return window;
    }
    ++span_index_;
    // Each span begins again at 0; a start carried over would skip the next span's first windows.
    start_ = 0;
  }
  return std::nullopt;
}

std::uint64_t WindowEnumerator::Count() const {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    // Division truncates toward zero, so without the check a span of 8 with stride 8 over 4
    // indices would count -4 / 8 + 1 = 1 window.
    if (spans_[i] <= total_) count += static_cast<std::uint64_t>((total_ - spans_[i]) / strides_[i] + 1);
  }
  return count;
}

WindowEnumerator AlignedWindows(int total, const std::vector<int>& sizes) { return {total, sizes, sizes}; }

WindowEnumerator ConsecutiveRuns(int total) {
  std::vector<int> spans = SizesFromTwo(total);
  std::vector<int> strides(spans.size(), 1);
  return {total, std::move(spans), std::move(strides)};
}

std::vector<int> SizesFromTwo(int count) {
  std::vector<int> sizes;
  for (int size = 2; size <= count; ++size) sizes.push_back(size);
  return sizes;
}

std::vector<int> MaskMembers(std::uint64_t mask) {
  std::vector<int> members;
  // Each step clears the lowest set bit: 0b1010 gives 1, then 0b1000 gives 3.
  for (std::uint64_t rest = mask; rest != 0; rest &= rest - 1) members.push_back(std::countr_zero(rest));
  return members;
}

template <typename MakeWalk>
bool SubsetEnumerator::StartWalks(int total, const Groups& groups, MakeWalk make) {
  // Shifting a 64-bit value by 64 or more is undefined, so this test must precede the shift below.
  if (total >= kMaskBits) {
    left_out_ = true;
    return false;
  }
  const std::uint64_t below_total = (std::uint64_t{1} << total) - 1;
  std::uint64_t taken = 0;
  for (const std::uint64_t group : groups) {
    // Bits at or past the total go first, so groups may overlap there: with a total of 2, 0b111
    // and 0b100 become 0b11 and 0.
    const std::uint64_t indices = group & below_total;
    if (indices == 0) continue;
    // Walks over groups that share an index would give the subsets inside
    // both twice, and the merge by mask would no longer keep one order.
    if ((indices & taken) != 0) FailOverlappingGroups(taken, indices);
    taken |= indices;
    walks_.push_back(make(indices));
    usable_count_ += std::popcount(indices);
    count_ += walks_.back().Count(kMaxSubsets);
  }
  count_ = std::min(count_, kMaxSubsets);
  return true;
}

SubsetEnumerator SubsetEnumerator::OfTwoOrMore(int total, const Groups& groups) {
  SubsetEnumerator subsets;
  if (total < 2) return subsets;
  subsets.StartWalks(total, groups, [](std::uint64_t indices) { return SubsetWalk::OfTwoOrMore(indices); });
  return subsets;
}

SubsetEnumerator SubsetEnumerator::OfSize(int total, int members, const Groups& groups) {
  SubsetEnumerator subsets;
  // left_out_ stays false here: 65 of 64 indices has no subset to miss, while 2 of 64 goes on to
  // StartWalks and is marked.
  if (members < 1 || members > total) return subsets;
  subsets.StartWalks(total, groups, [members](std::uint64_t indices) { return SubsetWalk::OfSize(indices, members); });
  return subsets;
}

std::optional<std::uint64_t> SubsetEnumerator::Next() {
  // The groups share no index, so no two walks stand at the same subset.
  SubsetWalk* lowest = nullptr;
  std::uint64_t mask = 0;
  for (SubsetWalk& walk : walks_) {
    const std::optional<std::uint64_t> current = walk.Current();
    if (current && (lowest == nullptr || *current < mask)) {
      lowest = &walk;
      mask = *current;
    }
  }
  // Exhaustion is tested before the bound, so a walk of exactly kMaxSubsets subsets reports none
  // left out.
  if (lowest == nullptr) return std::nullopt;
  if (given_ == kMaxSubsets) {
    left_out_ = true;
    return std::nullopt;
  }
  ++given_;
  // Only the chosen walk moves; the others keep their current mask for the next call.
  lowest->Advance();
  return mask;
}

// count_ and usable_count_ keep their values from the start of the walk.
void SubsetEnumerator::Leave(std::uint64_t indices) {
  for (SubsetWalk& walk : walks_) walk.Leave(indices);
}

}  // namespace qavo::fabric
