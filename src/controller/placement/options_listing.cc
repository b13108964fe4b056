/*
 * Collects definitions while tracking the encoded size of the reply that would carry them. Add
 * counts each option and keeps it while it fits; Take then gives up the list or turns the overflow
 * into an error, consuming the listing.
 */
#include "controller/placement/options_listing.h"

#include <utility>

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>

#include "model/error_kinds.h"

namespace qavo {

Result<PartitionSearch::Then> OptionsListing::Add(PassedCandidate& candidate) {
  ++found_;
  if (!overflowed_) {
    const Result<const yorngrpc::PartitionSpec*> spec = candidate.Spec();
    if (!spec) return Fail(spec.error());
    // The reply's one field repeats: a tag byte, the length, the option.
    const std::size_t size = (*spec)->ByteSizeLong();
    // An option of 300 bytes needs a 2-byte length, so it adds 1 + 2 + 300 = 303 bytes.
    const std::size_t entry =
        1 + google::protobuf::io::CodedOutputStream::VarintSize64(static_cast<std::uint64_t>(size)) + size;
    if (reply_bytes_ + entry > kMaxReplyBytes) {
      // The flag stays set, so a later, smaller option is not kept either; counting goes on for
      // the error's text.
      overflowed_ = true;
      options_ = {};
    } else {
      reply_bytes_ += entry;
      options_.push_back(**spec);
    }
  }
  if (max_options_ != 0 && found_ >= max_options_) return PartitionSearch::Then::kNextCluster;
  return PartitionSearch::Then::kNextCandidate;
}

Result<std::vector<yorngrpc::PartitionSpec>> OptionsListing::Take(bool left_out) && {
  if (!overflowed_) return std::move(options_);
  return Fail(Error::Wrap(fmt::format("{} partition options found{}, more than one reply can carry: ask for fewer with "
                                      "--max-partition-options",
                                      found_, left_out ? " before the search stopped at its bound" : ""),
                          Error::Of(ErrEntitiesExhausted)));
}

}  // namespace qavo
