// PartitionListing is the reply of ListPartitions as the stored records
// themselves: in listing order, the identifier and the stored state of each
// partition listed, and whatever keeps those records alive and unchanged
// (the store's snapshot they were read from). A record without QCUoF server
// version is listed with the listing's default version.
//
// It is written to the wire byte for byte as the ListPartitionsReply that
// Message() makes, without making it: a listing of a thousand partitions
// would otherwise copy every spec, its QCUs and strings, on every call. Its
// grpc::SerializationTraits, below, is how the dispatch writes it.
//
// A listing may also be given a place for its bytes (listing_bytes.h): its
// first write for gRPC keeps them there, and a listing that finds them
// there already sends those instead of encoding its records again. A
// listing made from such a place alone (Reusing) is those bytes, written
// again by reference; its message is read back from them.
//
// Thread-safety: a listing is one call's, used by one thread at a time.
// The records it refers to may be listed, and written, by other listings on
// other threads at once: writing only reads them (protobuf caches a
// message's size in a relaxed atomic, and every writer caches the same).
// So may a place for bytes, which is safe to share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/impl/serialization_traits.h>

#include "model/identifiers.h"
#include "model/records.h"

namespace google::protobuf::io {
class CodedOutputStream;
class EpsCopyOutputStream;
}  // namespace google::protobuf::io

namespace grpc {
class ByteBuffer;
class Status;
}  // namespace grpc

namespace yorngrpc {
class ListPartitionsReply;
}  // namespace yorngrpc

namespace qavo {

class ListingBytes;

class PartitionListing {
 public:
  // One stored partition, as the store's tables keep it.
  using Record = std::pair<const PartitionID, PartitionState>;

  // Lists nothing.
  PartitionListing() = default;
  // Lists `records` in this order; `owner` keeps them alive and unchanged
  // as long as the listing lives. When `bytes` is given, it is where the
  // encoded reply of these records is kept once written: bytes kept there
  // must be those of the same listing.
  PartitionListing(std::shared_ptr<const void> owner, std::vector<const Record*> records, std::string default_version,
                   std::shared_ptr<ListingBytes> bytes = nullptr);
  // The listing whose encoded reply `written` keeps, which it must.
  static PartitionListing Reusing(std::shared_ptr<ListingBytes> written);

  // The reply as a message, each record copied into it.
  yorngrpc::ListPartitionsReply Message() const;

  // The size of the encoded reply. It caches the sizes that writing it
  // needs, as protobuf's ByteSizeLong does; call it before each write.
  std::size_t ByteSizeLong() const;
  // Writes the encoded reply with the sizes cached by ByteSizeLong.
  void SerializeWithCachedSizes(google::protobuf::io::CodedOutputStream& out) const;
  // The same into `target`, which has room for ByteSizeLong() bytes; returns
  // the end of what was written.
  std::uint8_t* SerializeWithCachedSizesToArray(std::uint8_t* target) const;

  // Writes the encoded reply into gRPC's `buffer`: by reference to the
  // bytes kept for this listing if there are any, else encoded anew (and
  // kept, when the listing has a place for them).
  grpc::Status WriteForGrpc(grpc::ByteBuffer& buffer) const;

 private:
  // The QCUoF server version listed for `record`.
  const std::string& ListedVersion(const Record& record) const;
  std::uint8_t* Write(std::uint8_t* target, google::protobuf::io::EpsCopyOutputStream& stream) const;

  // Encodes the records into `buffer`, as gRPC writes a message.
  grpc::Status EncodeForGrpc(grpc::ByteBuffer& buffer) const;

  std::shared_ptr<const void> owner_;
  std::vector<const Record*> records_;
  std::string default_version_;
  // Where the encoded reply is kept once written; null: nowhere.
  std::shared_ptr<ListingBytes> bytes_;
  // Whether the listing is the kept bytes alone (Reusing): no records are
  // at hand, and every form of it is read from the bytes.
  bool reused_ = false;
  // Cached by ByteSizeLong: the encoded size of each record's Partition
  // message, in listing order, and of the whole reply.
  mutable std::vector<std::uint32_t> record_sizes_;
  mutable std::size_t byte_size_ = 0;
};

}  // namespace qavo

// Writes a listing into gRPC's buffer directly, as gRPC writes a message.
template <>
class grpc::SerializationTraits<qavo::PartitionListing> {
 public:
  static grpc::Status Serialize(const qavo::PartitionListing& listing, grpc::ByteBuffer* buffer, bool* own_buffer);
};
