// A listing written to the wire is, byte for byte, its ListPartitionsReply.
#include "rpc/partition_listing.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "qavouser.pb.h"
#include "testing/model/proto_testing.h"
#include "testing/server/partition_listing_testing.h"

namespace qavo {
namespace {

using fabric_testing::ExpectSameMessage;
using fabric_testing::ParseText;
using Record = PartitionListing::Record;

// A stored record; `spec_text` is the spec in text format, "-" for none.
Record Stored(std::string id, const std::string& spec_text, yorngrpc::PartitionReadyState ready_state = {},
              std::string version = "") {
  PartitionState state;
  if (spec_text != "-") state.spec = ParseText<yorngrpc::PartitionSpec>(spec_text);
  state.ready_state = ready_state;
  state.qcuof_server_version = std::move(version);
  return {PartitionID(std::move(id)), std::move(state)};
}

PartitionListing ListingOver(const std::vector<Record>& records, std::string default_version) {
  std::vector<const Record*> listed;
  for (const Record& record : records) listed.push_back(&record);
  return PartitionListing(nullptr, std::move(listed), std::move(default_version));
}

// What `listing` writes through a stream that hands out blocks of
// `block_size` bytes, so that fields and records cross the blocks.
std::string WrittenInBlocks(const PartitionListing& listing, int block_size) {
  std::string written(listing.ByteSizeLong(), '\0');
  google::protobuf::io::ArrayOutputStream blocks(written.data(), static_cast<int>(written.size()), block_size);
  google::protobuf::io::CodedOutputStream out(&blocks);
  listing.SerializeWithCachedSizes(out);
  out.Trim();
  EXPECT_FALSE(out.HadError());
  EXPECT_EQ(out.ByteCount(), static_cast<int64_t>(written.size()));
  return written;
}

// Expects every way of writing `listing` to give the bytes of its message,
// which is `expected_text`, and those bytes to read back as it.
void ExpectWrittenAsItsMessage(const PartitionListing& listing, const std::string& expected_text) {
  const yorngrpc::ListPartitionsReply message = listing.Message();
  ExpectSameMessage(expected_text, message);
  const std::string expected = message.SerializeAsString();
  const std::string written = test::WrittenForGrpc(listing).bytes;
  EXPECT_EQ(written, expected);
  EXPECT_EQ(WrittenInBlocks(listing, 5), expected);
  yorngrpc::ListPartitionsReply read;
  ASSERT_TRUE(read.ParseFromString(written));
  ExpectSameMessage(expected_text, read);
}

TEST(PartitionListingTest, IsWrittenAsTheReplyMessage) {
  struct Case {
    std::string name;
    std::vector<Record> records;
    std::string default_version;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing listed", {}, "latest", ""},
      {"a record without spec gets the default version",
       {Stored("p1", "-")},
       "latest",
       R"(partitions { id: "p1" qcuof_server_version: "latest" })"},
      {"defaults that protobuf leaves out",
       {Stored("", "-"), Stored("p2", "")},
       "",
       R"(partitions {} partitions { id: "p2" spec {} })"},
      {"ready states and versions, default or not",
       {Stored("p1", R"(cluster_id: "c1" qcus { topology_id: 1 } qcus { routing_id: 300 })", yorngrpc::PS_ACTIVE,
               "0.9"),
        Stored("p2", R"(cluster_id: "c1" num_replicas: 2)", yorngrpc::PS_UNDEFINED),
        Stored("p3", R"(allocation_id: "al2")", yorngrpc::PS_REMOVED, "")},
       "latest",
       R"(partitions {
            id: "p1" ready_state: PS_ACTIVE qcuof_server_version: "0.9"
            spec { cluster_id: "c1" qcus { topology_id: 1 } qcus { routing_id: 300 } }
          }
          partitions { id: "p2" spec { cluster_id: "c1" num_replicas: 2 } qcuof_server_version: "latest" }
          partitions {
            id: "p3" spec { allocation_id: "al2" } ready_state: PS_REMOVED qcuof_server_version: "latest"
          })"},
      {"one identifier listed twice, in the order given",
       {Stored("p1", R"(cluster_id: "c2")"), Stored("p1", R"(cluster_id: "c1")")},
       "",
       R"(partitions { id: "p1" spec { cluster_id: "c2" } } partitions { id: "p1" spec { cluster_id: "c1" } })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectWrittenAsItsMessage(ListingOver(c.records, c.default_version), c.expected);
  }
}

TEST(PartitionListingTest, ALargeListingIsWrittenAcrossGrpcSlices) {
  // Identifiers and a version long enough for lengths of two and three
  // bytes, and a spec larger than one slice of gRPC's buffer.
  const std::string long_id(20'000, 'p');
  std::vector<Record> records = {Stored(std::string(200, 'q'), "-", yorngrpc::PS_PENDING, std::string(130, 'v')),
                                 Stored(long_id, R"(cluster_id: "c1")", yorngrpc::PS_ACTIVE)};
  PartitionState& large = records.back().second;
  for (int i = 0; i < 150'000; ++i) {
    yorngrpc::PartitionQcu& qcu = *large.spec->add_qcus();
    qcu.set_topology_id(static_cast<std::uint32_t>(i));
    qcu.set_routing_id(static_cast<std::uint32_t>(i % 7));
  }
  const PartitionListing listing = ListingOver(records, "latest");
  const std::string expected = listing.Message().SerializeAsString();
  ASSERT_GT(expected.size(), 1024U * 1024U);

  const test::WrittenListing written = test::WrittenForGrpc(listing);
  EXPECT_GT(written.slices, 1U);
  EXPECT_TRUE(written.bytes == expected);
  EXPECT_TRUE(WrittenInBlocks(listing, 4096) == expected);
  yorngrpc::ListPartitionsReply read;
  ASSERT_TRUE(read.ParseFromString(written.bytes));
  ASSERT_EQ(read.partitions_size(), 2);
  EXPECT_EQ(read.partitions(1).id(), long_id);
  EXPECT_EQ(read.partitions(1).spec().qcus_size(), 150'000);
}

TEST(PartitionListingTest, ListingsOfTheSameRecordsAreWrittenOnSeveralThreadsAtOnce) {
  const std::vector<Record> records = {Stored("p1", R"(cluster_id: "c1" qcus { topology_id: 1 })", yorngrpc::PS_ACTIVE),
                                       Stored("p2", R"(cluster_id: "c1" qcus { routing_id: 2 } qcus {})")};
  const std::string expected = ListingOver(records, "latest").Message().SerializeAsString();
  std::vector<std::string> written(4);
  {
    std::vector<std::jthread> writers;
    for (std::string& mine : written) {
      writers.emplace_back([&records, &mine] {
        for (int i = 0; i < 200; ++i) mine = test::WrittenForGrpc(ListingOver(records, "latest")).bytes;
      });
    }
  }
  for (const std::string& mine : written) EXPECT_EQ(mine, expected);
}

}  // namespace
}  // namespace qavo
