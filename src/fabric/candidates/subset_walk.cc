#include "fabric/candidates/subset_walk.h"

#include <algorithm>
#include <bit>

namespace qavo::fabric {
namespace {

constexpr std::uint64_t kWalkable = (std::uint64_t{1} << SubsetWalk::kMaxIndices) - 1;

// The `count` lowest set bits of `mask`.
std::uint64_t LowestBits(std::uint64_t mask, int count) {
  std::uint64_t kept = 0;
  for (int k = 0; k < count; ++k) {
    const std::uint64_t lowest = mask & (~mask + 1);
    kept |= lowest;
    mask ^= lowest;
  }
  return kept;
}

// n choose k, or `cap` when that is fewer.
std::uint64_t Binomial(int n, int k, std::uint64_t cap) {
  if (k < 0 || k > n) return 0;
  k = std::min(k, n - k);
  std::uint64_t value = 1;
  for (int i = 0; i < k; ++i) {
    // value <= cap before each step, so the product cannot overflow; the
    // values grow up to the middle, so once past cap they stay past it.
    value = value * static_cast<std::uint64_t>(n - i) / static_cast<std::uint64_t>(i + 1);
    if (value >= cap) return cap;
  }
  return std::min(value, cap);
}

}  // namespace

SubsetWalk SubsetWalk::OfSize(std::uint64_t indices, int members) {
  SubsetWalk walk;
  walk.members_ = std::max(members, 1);
  walk.SetIndices(indices);
  walk.compact_ = walk.members_ <= walk.count_ ? (std::uint64_t{1} << walk.members_) - 1 : walk.end_;
  return walk;
}

SubsetWalk SubsetWalk::OfTwoOrMore(std::uint64_t indices) {
  SubsetWalk walk;
  walk.SetIndices(indices);
  walk.compact_ = walk.count_ >= 2 ? 3 : walk.end_;
  return walk;
}

void SubsetWalk::SetIndices(std::uint64_t indices) {
  indices_ = indices & kWalkable;
  count_ = std::popcount(indices_);
  end_ = std::uint64_t{1} << count_;
  spreads_ = indices_ != end_ - 1;
  int k = 0;
  for (std::uint64_t rest = indices_; rest != 0; rest &= rest - 1) {
    index_[static_cast<std::size_t>(k++)] = static_cast<std::uint8_t>(std::countr_zero(rest));
  }
}

std::optional<std::uint64_t> SubsetWalk::Current() const {
  if (compact_ >= end_) return std::nullopt;
  return Spread(compact_);
}

void SubsetWalk::Advance() {
  if (compact_ >= end_) return;
  if (members_ != 0) {
    // The next larger number with as many bits set: the lowest run of ones
    // carries into the zero above it, and the rest of the run moves down
    // to the bottom. Below 2^63 the carry cannot overflow.
    const std::uint64_t lowest = std::uint64_t{1} << std::countr_zero(compact_);
    const std::uint64_t carried = compact_ + lowest;
    compact_ = carried | (((carried ^ compact_) >> 2) >> std::countr_zero(compact_));
    return;
  }
  do {
    ++compact_;
  } while (compact_ < end_ && std::popcount(compact_) < 2);
}

void SubsetWalk::Leave(std::uint64_t indices) {
  if ((indices_ & indices) == 0) return;
  const std::optional<std::uint64_t> current = Current();
  SetIndices(indices_ & ~indices);
  if (!current) {
    compact_ = end_;
    return;
  }
  // Every subset the walk gave lies below the current one, and no subset
  // of the larger set lay between the last of them and it.
  const std::optional<std::uint64_t> next = FirstAbove(*current - 1);
  compact_ = next ? Compress(*next) : end_;
}

std::optional<std::uint64_t> SubsetWalk::FirstAbove(std::uint64_t after) const {
  // A subset above `after` agrees with it above some bit that it sets and
  // `after` clears; the lower that bit, the smaller the subset, and below
  // it the subset takes the lowest indices its member count still needs.
  for (std::uint64_t rest = indices_ & ~after; rest != 0; rest &= rest - 1) {
    const int bit = std::countr_zero(rest);
    const std::uint64_t below = (std::uint64_t{1} << bit) - 1;
    const std::uint64_t above = after & ~(below | (std::uint64_t{1} << bit));
    if ((above & ~indices_) != 0) continue;
    const int taken = std::popcount(above) + 1;
    const int needed = members_ != 0 ? members_ - taken : std::max(0, 2 - taken);
    const std::uint64_t free_below = indices_ & below;
    if (needed < 0 || needed > std::popcount(free_below)) continue;
    return above | (std::uint64_t{1} << bit) | LowestBits(free_below, needed);
  }
  return std::nullopt;
}

std::uint64_t SubsetWalk::Spread(std::uint64_t compact) const {
  if (!spreads_) return compact;
  std::uint64_t spread = 0;
  for (std::uint64_t rest = compact; rest != 0; rest &= rest - 1) {
    spread |= std::uint64_t{1} << index_[static_cast<std::size_t>(std::countr_zero(rest))];
  }
  return spread;
}

std::uint64_t SubsetWalk::Compress(std::uint64_t spread) const {
  std::uint64_t compact = 0;
  for (std::uint64_t rest = spread; rest != 0; rest &= rest - 1) {
    const std::uint64_t below = (std::uint64_t{1} << std::countr_zero(rest)) - 1;
    compact |= std::uint64_t{1} << std::popcount(indices_ & below);
  }
  return compact;
}

std::uint64_t SubsetWalk::Count(std::uint64_t cap) const {
  if (members_ != 0) return Binomial(count_, members_, cap);
  if (count_ < 2) return 0;
  // Every mask of count_ bits but the empty one and the count_ single
  // members; count_ is at most 63, so 2^count_ fits.
  return std::min(end_ - 1 - static_cast<std::uint64_t>(count_), cap);
}

}  // namespace qavo::fabric
