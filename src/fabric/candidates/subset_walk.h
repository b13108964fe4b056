// SubsetWalk goes through the subsets of a set of indices below 63, as bit
// masks in increasing numeric order: those of one member count, or those of
// two or more members. It walks the subsets of as many indices as the set
// holds and spreads each onto the set, lowest onto lowest, which keeps the
// numeric order, so a walk costs what it gives whatever indices are left
// out around the set.
//
// Indices may leave a walk under way (Leave): it goes on with the first
// subset of the indices still in it that lies above every subset it gave,
// so from then on it gives exactly what a walk over the smaller set gives
// there.
//
// A walk has no bound of its own; SubsetEnumerator bounds and merges them.
//
// Thread-safety: a plain value used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qavo::fabric {

class SubsetWalk {
 public:
  // The indices a walk may take: 0 to 62, so that every compact mask and
  // the one past the last fit 64 bits.
  static constexpr int kMaxIndices = 63;

  // Indices from kMaxIndices up are left out.
  // The subsets of `indices` with exactly `members` of them (at least 1).
  static SubsetWalk OfSize(std::uint64_t indices, int members);
  // The subsets of `indices` with two or more of them.
  static SubsetWalk OfTwoOrMore(std::uint64_t indices);

  // The subset the walk stands at, or nothing once it is past its last.
  std::optional<std::uint64_t> Current() const;
  // Moves on to the next subset.
  void Advance();
  // Takes `indices` out of the rest of the walk.
  void Leave(std::uint64_t indices);

  // The indices the walk takes its subsets of.
  std::uint64_t Indices() const { return indices_; }
  // How many subsets a walk over these indices gives from its start, or
  // `cap` (at most 2^57) when that is fewer.
  std::uint64_t Count(std::uint64_t cap) const;

 private:
  SubsetWalk() = default;

  void SetIndices(std::uint64_t indices);
  // The subset of the set that a mask of the first count_ bits stands for,
  // and back.
  std::uint64_t Spread(std::uint64_t compact) const;
  std::uint64_t Compress(std::uint64_t spread) const;
  // The smallest subset of the set above `after` of the walk's member
  // count; nothing when there is none.
  std::optional<std::uint64_t> FirstAbove(std::uint64_t after) const;

  std::uint64_t indices_ = 0;
  int count_ = 0;  // how many indices the set holds
  // The k-th lowest index of the set, for k below count_; only read when
  // the set is not 0..count_-1.
  std::array<std::uint8_t, kMaxIndices> index_{};
  bool spreads_ = false;       // whether the set is not 0..count_-1
  int members_ = 0;            // the one member count, or 0 for two or more
  std::uint64_t end_ = 0;      // 2^count_: the first compact mask past the walk
  std::uint64_t compact_ = 0;  // the current subset over the first count_ bits
};

}  // namespace qavo::fabric
