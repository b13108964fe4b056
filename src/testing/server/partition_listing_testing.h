// Test support of partition listings: a listing that owns records made from
// a reply message, for fakes that answer ListPartitions with a canned
// reply, and the bytes a listing writes into gRPC's buffer.
//
// Thread-safety: test code; one thread per listing.
#pragma once

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qavouser.pb.h"
#include "rpc/partition_listing.h"

namespace qavo::test {

// A listing written as `reply` is, every field as it stands (no default
// version), its records held by the listing itself.
inline PartitionListing ListingOf(const yorngrpc::ListPartitionsReply& reply) {
  auto records = std::make_shared<std::vector<PartitionListing::Record>>();
  records->reserve(static_cast<std::size_t>(reply.partitions_size()));
  for (const yorngrpc::Partition& listed : reply.partitions()) {
    PartitionState state;
    if (listed.has_spec()) state.spec = listed.spec();
    state.ready_state = listed.ready_state();
    state.qcuof_server_version = listed.qcuof_server_version();
    records->emplace_back(PartitionID(listed.id()), std::move(state));
  }
  std::vector<const PartitionListing::Record*> listed;
  for (const PartitionListing::Record& record : *records) listed.push_back(&record);
  return PartitionListing(std::move(records), std::move(listed), "");
}

// The bytes `listing` writes for gRPC, how many slices hold them and where
// each slice starts, and the buffer written, which keeps the slices alive:
// two writes whose slices start at the same places while both are held
// share their bytes.
struct WrittenListing {
  std::string bytes;
  std::size_t slices = 0;
  std::vector<const std::uint8_t*> starts;
  grpc::ByteBuffer buffer;
};

inline WrittenListing WrittenForGrpc(const PartitionListing& listing) {
  grpc::ByteBuffer buffer;
  bool own_buffer = false;
  const grpc::Status written = grpc::SerializationTraits<PartitionListing>::Serialize(listing, &buffer, &own_buffer);
  EXPECT_TRUE(written.ok()) << written.error_message();
  EXPECT_TRUE(own_buffer);
  std::vector<grpc::Slice> slices;
  EXPECT_TRUE(buffer.Dump(&slices).ok());
  WrittenListing read;
  for (const grpc::Slice& slice : slices) {
    read.bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    read.starts.push_back(slice.begin());
  }
  read.slices = slices.size();
  read.buffer.Swap(&buffer);
  return read;
}

}  // namespace qavo::test
