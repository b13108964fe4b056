/*
 * Guards one optional gRPC buffer with a mutex: the first Keep fills it, later ones change
 * nothing, and readers get its slices by reference or its length.
 */
#include "rpc/listing_bytes.h"

namespace qavo {

void ListingBytes::Keep(const grpc::ByteBuffer& written) {
  const std::lock_guard lock(mu_);
  if (!kept_) kept_.emplace(written);
}

bool ListingBytes::IsKept() const {
  const std::lock_guard lock(mu_);
  return kept_.has_value();
}

bool ListingBytes::ShareInto(grpc::ByteBuffer& buffer) const {
  const std::lock_guard lock(mu_);
  if (!kept_) return false;
  buffer = *kept_;
  return true;
}

std::size_t ListingBytes::Size() const {
  const std::lock_guard lock(mu_);
  return kept_ ? kept_->Length() : 0;
}

}  // namespace qavo
