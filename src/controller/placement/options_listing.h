// OptionsListing gathers the partitions a listing of options returns, in
// the order the search finds them, and tells the search when to move on:
// once the list holds the requested number, the rest of each cluster is
// skipped (every further cluster still adds its first option).
//
// A reply travels as one message, and a client takes at most gRPC's default
// of 4 MiB (the tools keep it). Once the options found would not fit, the
// listing stops keeping them and only counts, so that a search without a
// limit holds bounded memory whatever the allocation's size, and the
// listing fails with an error that says how many there are and how to ask
// for fewer, instead of a reply no client receives.
//
// Thread-safety: used by one search at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error/error.h"
#include "controller/placement/candidate_filters.h"
#include "controller/placement/partition_search.h"
#include "qavouser.pb.h"

namespace qavo {

class OptionsListing {
 public:
  // The largest reply a client receives.
  static constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

  // With `max_options` 0 there is no limit.
  explicit OptionsListing(std::uint32_t max_options) : max_options_(max_options) {}

  // Takes the next option found.
  Result<PartitionSearch::Then> Add(PassedCandidate& candidate);

  // The options found, or, when they do not fit one reply, the error of
  // the kind entities exhausted that says so; `left_out` tells that the
  // search passed over candidates unexamined.
  Result<std::vector<yorngrpc::PartitionSpec>> Take(bool left_out) &&;

 private:
  const std::uint32_t max_options_;
  std::vector<yorngrpc::PartitionSpec> options_;
  std::uint64_t found_ = 0;
  std::size_t reply_bytes_ = 0;  // of the reply holding options_
  bool overflowed_ = false;
};

}  // namespace qavo
