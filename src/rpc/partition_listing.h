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
// Thread-safety: a listing is one call's, used by one thread at a time.
// The records it refers to may be listed, and written, by other listings on
// other threads at once: writing only reads them (protobuf caches a
// message's size in a relaxed atomic, and every writer caches the same).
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

class PartitionListing {
 public:
  // One stored partition, as the store's tables keep it.
  using Record = std::pair<const PartitionID, PartitionState>;

  // Lists nothing.
  PartitionListing() = default;
  // Lists `records` in this order; `owner` keeps them alive and unchanged
  // as long as the listing lives.
  PartitionListing(std::shared_ptr<const void> owner, std::vector<const Record*> records,
                   std::string default_version);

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

 private:
  // The QCUoF server version listed for `record`.
  const std::string& ListedVersion(const Record& record) const;
  std::uint8_t* Write(std::uint8_t* target, google::protobuf::io::EpsCopyOutputStream& stream) const;

  std::shared_ptr<const void> owner_;
  std::vector<const Record*> records_;
  std::string default_version_;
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
