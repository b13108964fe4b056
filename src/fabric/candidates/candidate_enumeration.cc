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

SubsetEnumerator::SubsetEnumerator(int total, const std::vector<int>& sizes) {
  if (total < 1 || total > kMaxMembers) return;
  end_mask_ = std::uint64_t{1} << total;
  for (int size : sizes) {
    if (size >= 1 && size <= total) allowed_sizes_ |= std::uint64_t{1} << size;
  }
}

std::optional<std::uint64_t> SubsetEnumerator::Next() {
  for (; next_mask_ < end_mask_; ++next_mask_) {
    if ((allowed_sizes_ >> std::popcount(next_mask_) & 1) != 0) return next_mask_++;
  }
  return std::nullopt;
}

}  // namespace qavo::fabric
