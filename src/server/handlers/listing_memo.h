// ListingMemo remembers the last partition listing handed out, by what it
// was read from, and the place where its encoded reply is kept once written
// (rpc/listing_bytes.h). Between two calls that read the same revision of
// the store for the same allocations with the same default version, the
// reply is byte for byte the same: the second is answered with the bytes of
// the first, without merging the records or encoding them again.
//
// Only the key and the bytes are kept, never the stored document (which
// would make every later change of the store copy it), and only for the
// last listing. A key without revision (a store that tells none) is never
// remembered, so it never matches.
//
// Thread-safety: none of its own; the service lock runs the handlers that
// use it one at a time. The places it hands out may be filled and read from
// any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/identifiers.h"
#include "storage/state_revision.h"

namespace qavo {

class ListingBytes;

// What a listing is read from: the store's revision, the allocations listed
// (in ascending order) and the version listed for a record without one.
struct ListingKey {
  StateRevision revision = kNoRevision;
  std::vector<AllocationID> allocations;
  std::string default_version;

  bool operator==(const ListingKey&) const = default;
};

class ListingMemo {
 public:
  // The bytes written for the listing read as `key`, when that is the one
  // remembered and it has been written; null otherwise.
  std::shared_ptr<ListingBytes> Written(const ListingKey& key) const;

  // The place where the listing read as `key` keeps its bytes: the one
  // remembered for that key, or a new one that takes the place of whatever
  // was remembered. Null for a key without revision.
  std::shared_ptr<ListingBytes> PlaceFor(ListingKey key);

 private:
  ListingKey key_;
  std::shared_ptr<ListingBytes> bytes_;  // null while nothing is remembered
};

}  // namespace qavo
