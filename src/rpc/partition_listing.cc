/*
 * Encodes stored records straight into protobuf wire format, so that the bytes equal those of the
 * reply message. ByteSizeLong measures each record and caches the sizes, then Write emits the same
 * fields under the same conditions; a change to one has to be made in the other and in Message
 * too. gRPC enters through WriteForGrpc, which shares kept bytes if there are any and otherwise
 * encodes the records. A reused listing holds no records, so its size, message and serialized
 * forms come from the kept bytes.
 */
#include "rpc/partition_listing.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_writer.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/status.h>

#include <cstring>

#include "qavouser.pb.h"
#include "rpc/listing_bytes.h"

namespace qavo {
namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::io::EpsCopyOutputStream;

// The size of field `number` of a Partition with a length-delimited value
// of `length` bytes, tag included.
std::size_t LengthDelimitedFieldSize(int number, std::size_t length) {
  // With a field number below 16, a value of 200 bytes takes 1 byte of tag, 2 of length and 200 of
  // content: 203 in all.
  return WireFormatLite::TagSize(number, WireFormatLite::TYPE_BYTES) + WireFormatLite::LengthDelimitedSize(length);
}

// The slices of the bytes that `written` keeps.
std::vector<grpc::Slice> KeptSlices(const ListingBytes& written) {
  grpc::ByteBuffer buffer;
  std::vector<grpc::Slice> slices;
  // Each slice holds its own reference, so the result stays valid once the local buffer is gone;
  // it is empty while nothing is kept.
  if (written.ShareInto(buffer)) (void)buffer.Dump(&slices);
  return slices;
}

}  // namespace

PartitionListing::PartitionListing(std::shared_ptr<const void> owner, std::vector<const Record*> records,
                                   std::string default_version, std::shared_ptr<ListingBytes> bytes)
    : owner_(std::move(owner)),
      records_(std::move(records)),
      default_version_(std::move(default_version)),
      bytes_(std::move(bytes)) {}

PartitionListing PartitionListing::Reusing(std::shared_ptr<ListingBytes> written) {
  PartitionListing listing(nullptr, {}, "", std::move(written));
  listing.reused_ = true;
  return listing;
}

const std::string& PartitionListing::ListedVersion(const Record& record) const {
  // Returns a reference into the record or into this listing, without a copy. A stored "0.9" is
  // listed as "0.9", an empty one as the default; if both are empty, the writers leave the field
  // out.
  const std::string& stored = record.second.qcuof_server_version;
  return stored.empty() ? default_version_ : stored;
}

yorngrpc::ListPartitionsReply PartitionListing::Message() const {
  yorngrpc::ListPartitionsReply reply;
  if (reused_) {
    // Read back from the bytes, which were written from such a message.
    grpc::ByteBuffer written;
    if (bytes_->ShareInto(written)) {
      (void)grpc::SerializationTraits<yorngrpc::ListPartitionsReply>::Deserialize(&written, &reply);
    }
    return reply;
  }
  reply.mutable_partitions()->Reserve(static_cast<int>(records_.size()));
  for (const Record* record : records_) {
    const auto& [id, state] = *record;
    yorngrpc::Partition& listed = *reply.add_partitions();
    listed.set_id(id.String());
    // Calling mutable_spec marks the field as present, so even an empty spec is written, as a tag
    // and a zero length.
    if (state.spec) *listed.mutable_spec() = *state.spec;
    listed.set_ready_state(state.ready_state);
    listed.set_qcuof_server_version(ListedVersion(*record));
  }
  return reply;
}

// The fields a Partition message writes, in its order: those that protobuf
// leaves out when they hold their default value are left out here too; a
// spec is written whenever the record has one, even an empty one.
std::size_t PartitionListing::ByteSizeLong() const {
  // The sizes are appended below, so those of an earlier call must go first or Write would pair
  // records with the wrong ones.
  record_sizes_.clear();
  byte_size_ = 0;
  if (reused_) return byte_size_ = bytes_->Size();
  record_sizes_.reserve(records_.size());
  for (const Record* record : records_) {
    const auto& [id, state] = *record;
    std::size_t size = 0;
    if (!id.String().empty()) size += LengthDelimitedFieldSize(yorngrpc::Partition::kIdFieldNumber, id.String().size());
    // Measuring the spec also caches its size inside the spec, where Write picks it up with
    // GetCachedSize.
    if (state.spec) size += LengthDelimitedFieldSize(yorngrpc::Partition::kSpecFieldNumber, state.spec->ByteSizeLong());
    if (state.ready_state != 0) {
      size += WireFormatLite::TagSize(yorngrpc::Partition::kReadyStateFieldNumber, WireFormatLite::TYPE_ENUM) +
              WireFormatLite::EnumSize(state.ready_state);
    }
    if (const std::string& version = ListedVersion(*record); !version.empty()) {
      size += LengthDelimitedFieldSize(yorngrpc::Partition::kQcuofServerVersionFieldNumber, version.size());
    }
    record_sizes_.push_back(static_cast<std::uint32_t>(size));
    // The reply frames each record with a tag and a length. With one-byte tags, a record with only
    // the id "p1" and the version "latest" has size 4 + 8 = 12, and adds 1 + 1 + 12 = 14 here.
    byte_size_ += LengthDelimitedFieldSize(yorngrpc::ListPartitionsReply::kPartitionsFieldNumber, size);
  }
  return byte_size_;
}

std::uint8_t* PartitionListing::Write(std::uint8_t* target, EpsCopyOutputStream& stream) const {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const auto& [id, state] = *records_[i];
    // Raw array writes do not check for room, so EnsureSpace comes first: it moves on to the next
    // block when needed and leaves space for a tag and a varint length.
    target = stream.EnsureSpace(target);
    target = WireFormatLite::WriteTagToArray(yorngrpc::ListPartitionsReply::kPartitionsFieldNumber,
                                             WireFormatLite::WIRETYPE_LENGTH_DELIMITED, target);
    target = CodedOutputStream::WriteVarint32ToArray(record_sizes_[i], target);
    if (!id.String().empty()) {
      // This call checks for room itself, so no EnsureSpace goes before it.
      target = stream.WriteStringMaybeAliased(yorngrpc::Partition::kIdFieldNumber, id.String(), target);
    }
    if (state.spec) {
      target = WireFormatLite::InternalWriteMessage(yorngrpc::Partition::kSpecFieldNumber, *state.spec,
                                                    state.spec->GetCachedSize(), target, &stream);
    }
    if (state.ready_state != 0) {
      target = stream.EnsureSpace(target);
      target = WireFormatLite::WriteEnumToArray(yorngrpc::Partition::kReadyStateFieldNumber, state.ready_state, target);
    }
    if (const std::string& version = ListedVersion(*records_[i]); !version.empty()) {
      target = stream.WriteStringMaybeAliased(yorngrpc::Partition::kQcuofServerVersionFieldNumber, version, target);
    }
  }
  return target;
}

void PartitionListing::SerializeWithCachedSizes(CodedOutputStream& out) const {
  if (reused_) {
    for (const grpc::Slice& slice : KeptSlices(*bytes_)) out.WriteRaw(slice.begin(), static_cast<int>(slice.size()));
    return;
  }
  // Write works on the stream's raw position, which has to be handed back through SetCur, or the
  // stream would not know of the bytes written.
  out.SetCur(Write(out.Cur(), *out.EpsCopy()));
}

std::uint8_t* PartitionListing::SerializeWithCachedSizesToArray(std::uint8_t* target) const {
  if (reused_) {
    for (const grpc::Slice& slice : KeptSlices(*bytes_)) {
      std::memcpy(target, slice.begin(), slice.size());
      target += slice.size();
    }
    return target;
  }
  // The end of the stream comes from byte_size_, so ByteSizeLong must have run on this listing
  // before.
  EpsCopyOutputStream stream(target, static_cast<int>(byte_size_),
                             CodedOutputStream::IsDefaultSerializationDeterministic());
  return Write(target, stream);
}

grpc::Status PartitionListing::WriteForGrpc(grpc::ByteBuffer& buffer) const {
  if (bytes_ != nullptr && bytes_->ShareInto(buffer)) return grpc::Status::OK;
  // Without this check a reused listing with nothing kept would encode as zero bytes, and the
  // client would take that for a valid empty listing.
  if (reused_) return grpc::Status(grpc::StatusCode::INTERNAL, "Failed to serialize message: no bytes kept");
  grpc::Status encoded = EncodeForGrpc(buffer);
  // Threads that find the place empty may each encode and arrive here; the first Keep wins and the
  // others still send their own equal bytes.
  if (encoded.ok() && bytes_ != nullptr) bytes_->Keep(buffer);
  return encoded;
}

// As gRPC writes a message: a small reply into one slice of its own, any
// other through gRPC's buffer writer, in slices allocated for it.
grpc::Status PartitionListing::EncodeForGrpc(grpc::ByteBuffer& buffer) const {
  const std::size_t size = ByteSizeLong();
  if (size <= GRPC_SLICE_INLINED_SIZE) {
    grpc::Slice slice(size);
    // The slice is filled before it is wrapped: one this small stores its bytes inside itself, so
    // the buffer below gets a copy of them.
    SerializeWithCachedSizesToArray(const_cast<std::uint8_t*>(slice.begin()));
    grpc::ByteBuffer written(&slice, 1);
    buffer.Swap(&written);
    return grpc::Status::OK;
  }
  grpc::ProtoBufferWriter writer(&buffer, grpc::kProtoBufferWriterMaxBufferLength, static_cast<int>(size));
  CodedOutputStream out(&writer);
  SerializeWithCachedSizes(out);
  // Trim flushes what the stream still holds and returns the unused end of the last block to the
  // writer, so it has to run before HadError is asked.
  out.Trim();
  if (out.HadError()) return grpc::Status(grpc::StatusCode::INTERNAL, "Failed to serialize message");
  return grpc::Status::OK;
}

}  // namespace qavo

grpc::Status grpc::SerializationTraits<qavo::PartitionListing>::Serialize(const qavo::PartitionListing& listing,
                                                                          grpc::ByteBuffer* buffer, bool* own_buffer) {
  *own_buffer = true;
  // With own_buffer set, gRPC releases the buffer after sending; kept slices outlive that through
  // the place's own references.
  return listing.WriteForGrpc(*buffer);
}
