#include "fabric/candidates/candidate_enumeration.h"

#include <bit>
#include <utility>

namespace qavo::fabric {
namespace {

constexpr std::array<int, 5> kDncSizes = {1, 2, 4, 8, 16};
constexpr std::array<int, 7> kSwncSizes = {1, 2, 4, 8, 16, 32, 64};

template <std::size_t N>
std::vector<int> UpTo(const std::array<int, N>& sizes, int limit) {
  std::vector<int> fitting;
  for (int size : sizes) {
    if (size <= limit) fitting.push_back(size);
  }
  return fitting;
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
    start_ = 0;
  }
  return std::nullopt;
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
  for (std::uint64_t rest = mask; rest != 0; rest &= rest - 1) members.push_back(std::countr_zero(rest));
  return members;
}

bool SubsetEnumerator::Confine(int total, std::uint64_t usable) {
  if (total >= kMaskBits) return false;
  const std::uint64_t below_total = (std::uint64_t{1} << total) - 1;
  const std::uint64_t confined = usable & below_total;
  spreads_ = confined != below_total;
  for (std::uint64_t rest = confined; rest != 0; rest &= rest - 1) {
    usable_index_[static_cast<std::size_t>(usable_count_++)] = static_cast<std::uint8_t>(std::countr_zero(rest));
  }
  end_mask_ = std::uint64_t{1} << usable_count_;
  return true;
}

SubsetEnumerator SubsetEnumerator::OfTwoOrMore(int total, std::uint64_t usable) {
  SubsetEnumerator subsets;
  if (total < 2) return subsets;
  if (!subsets.Confine(total, usable)) {
    subsets.left_out_ = true;
    return subsets;
  }
  subsets.next_mask_ = subsets.After(0);
  return subsets;
}

SubsetEnumerator SubsetEnumerator::OfSize(int total, int members, std::uint64_t usable) {
  SubsetEnumerator subsets;
  if (members < 1 || members > total) return subsets;
  if (!subsets.Confine(total, usable)) {
    subsets.left_out_ = true;
    return subsets;
  }
  if (members > subsets.usable_count_) {
    subsets.end_mask_ = 0;
    return subsets;
  }
  subsets.members_ = members;
  subsets.next_mask_ = (std::uint64_t{1} << members) - 1;
  return subsets;
}

std::uint64_t SubsetEnumerator::After(std::uint64_t mask) const {
  if (members_ != 0) {
    // The next larger number with as many bits set: the lowest run of ones
    // carries into the zero above it, and the rest of the run moves down
    // to the bottom. Below 2^63 the carry cannot overflow.
    const std::uint64_t lowest = std::uint64_t{1} << std::countr_zero(mask);
    const std::uint64_t carried = mask + lowest;
    return carried | (((carried ^ mask) >> 2) >> std::countr_zero(mask));
  }
  do {
    ++mask;
  } while (mask < end_mask_ && std::popcount(mask) < 2);
  return mask;
}

std::uint64_t SubsetEnumerator::Spread(std::uint64_t mask) const {
  if (!spreads_) return mask;
  std::uint64_t spread = 0;
  for (std::uint64_t rest = mask; rest != 0; rest &= rest - 1) {
    spread |= std::uint64_t{1} << usable_index_[static_cast<std::size_t>(std::countr_zero(rest))];
  }
  return spread;
}

std::optional<std::uint64_t> SubsetEnumerator::Next() {
  if (next_mask_ >= end_mask_) return std::nullopt;
  if (given_ == kMaxSubsets) {
    left_out_ = true;
    return std::nullopt;
  }
  ++given_;
  const std::uint64_t mask = next_mask_;
  next_mask_ = After(mask);
  return Spread(mask);
}

}  // namespace qavo::fabric
