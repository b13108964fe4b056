#include "rpc/partition_listing.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_writer.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/status.h>

#include "qavouser.pb.h"

namespace qavo {
namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::io::EpsCopyOutputStream;

// The size of field `number` of a Partition with a length-delimited value
// of `length` bytes, tag included.
std::size_t LengthDelimitedFieldSize(int number, std::size_t length) {
  return WireFormatLite::TagSize(number, WireFormatLite::TYPE_BYTES) + WireFormatLite::LengthDelimitedSize(length);
}

}  // namespace

PartitionListing::PartitionListing(std::shared_ptr<const void> owner, std::vector<const Record*> records,
                                   std::string default_version)
    : owner_(std::move(owner)), records_(std::move(records)), default_version_(std::move(default_version)) {}

const std::string& PartitionListing::ListedVersion(const Record& record) const {
  const std::string& stored = record.second.qcuof_server_version;
  return stored.empty() ? default_version_ : stored;
}

yorngrpc::ListPartitionsReply PartitionListing::Message() const {
  yorngrpc::ListPartitionsReply reply;
  reply.mutable_partitions()->Reserve(static_cast<int>(records_.size()));
  for (const Record* record : records_) {
    const auto& [id, state] = *record;
    yorngrpc::Partition& listed = *reply.add_partitions();
    listed.set_id(id.String());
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
  record_sizes_.clear();
  record_sizes_.reserve(records_.size());
  byte_size_ = 0;
  for (const Record* record : records_) {
    const auto& [id, state] = *record;
    std::size_t size = 0;
    if (!id.String().empty()) size += LengthDelimitedFieldSize(yorngrpc::Partition::kIdFieldNumber, id.String().size());
    if (state.spec) size += LengthDelimitedFieldSize(yorngrpc::Partition::kSpecFieldNumber, state.spec->ByteSizeLong());
    if (state.ready_state != 0) {
      size += WireFormatLite::TagSize(yorngrpc::Partition::kReadyStateFieldNumber, WireFormatLite::TYPE_ENUM) +
              WireFormatLite::EnumSize(state.ready_state);
    }
    if (const std::string& version = ListedVersion(*record); !version.empty()) {
      size += LengthDelimitedFieldSize(yorngrpc::Partition::kQcuofServerVersionFieldNumber, version.size());
    }
    record_sizes_.push_back(static_cast<std::uint32_t>(size));
    byte_size_ += LengthDelimitedFieldSize(yorngrpc::ListPartitionsReply::kPartitionsFieldNumber, size);
  }
  return byte_size_;
}

std::uint8_t* PartitionListing::Write(std::uint8_t* target, EpsCopyOutputStream& stream) const {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const auto& [id, state] = *records_[i];
    target = stream.EnsureSpace(target);
    target = WireFormatLite::WriteTagToArray(yorngrpc::ListPartitionsReply::kPartitionsFieldNumber,
                                             WireFormatLite::WIRETYPE_LENGTH_DELIMITED, target);
    target = CodedOutputStream::WriteVarint32ToArray(record_sizes_[i], target);
    if (!id.String().empty()) {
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
  out.SetCur(Write(out.Cur(), *out.EpsCopy()));
}

std::uint8_t* PartitionListing::SerializeWithCachedSizesToArray(std::uint8_t* target) const {
  EpsCopyOutputStream stream(target, static_cast<int>(byte_size_),
                             CodedOutputStream::IsDefaultSerializationDeterministic());
  return Write(target, stream);
}

}  // namespace qavo

// As gRPC writes a message: a small reply into one slice of its own, any
// other through gRPC's buffer writer, in slices allocated for it.
grpc::Status grpc::SerializationTraits<qavo::PartitionListing>::Serialize(const qavo::PartitionListing& listing,
                                                                         grpc::ByteBuffer* buffer, bool* own_buffer) {
  *own_buffer = true;
  const std::size_t size = listing.ByteSizeLong();
  if (size <= GRPC_SLICE_INLINED_SIZE) {
    grpc::Slice slice(size);
    listing.SerializeWithCachedSizesToArray(const_cast<std::uint8_t*>(slice.begin()));
    grpc::ByteBuffer written(&slice, 1);
    buffer->Swap(&written);
    return grpc::Status::OK;
  }
  grpc::ProtoBufferWriter writer(buffer, grpc::kProtoBufferWriterMaxBufferLength, static_cast<int>(size));
  google::protobuf::io::CodedOutputStream out(&writer);
  listing.SerializeWithCachedSizes(out);
  out.Trim();
  if (out.HadError()) return grpc::Status(grpc::StatusCode::INTERNAL, "Failed to serialize message");
  return grpc::Status::OK;
}
