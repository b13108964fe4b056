/*
 * Finds or replaces the single remembered listing; Written keeps answering null until someone
 * fills the place that PlaceFor handed out.
 */
#include "server/handlers/listing_memo.h"

#include <utility>

#include "rpc/listing_bytes.h"

namespace qavo {

std::shared_ptr<ListingBytes> ListingMemo::Written(const ListingKey& key) const {
  if (bytes_ == nullptr || key.revision == kNoRevision || key != key_ || !bytes_->IsKept()) return nullptr;
  return bytes_;
}

std::shared_ptr<ListingBytes> ListingMemo::PlaceFor(ListingKey key) {
  if (key.revision == kNoRevision) return nullptr;
  if (bytes_ == nullptr || key != key_) {
    key_ = std::move(key);
    // A new object, since earlier holders may still use the old one.
    bytes_ = std::make_shared<ListingBytes>();
  }
  return bytes_;
}

}  // namespace qavo
