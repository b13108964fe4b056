// A listing written to the wire is, byte for byte, its ListPartitionsReply.
#include "rpc/partition_listing.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qavouser.pb.h"
#include "rpc/listing_bytes.h"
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
  // A dash leaves the spec unset, while an empty text parses to a spec that is present but empty.
  // The first writes no field, the second a field of length zero.
  PartitionState state;
  if (spec_text != "-") state.spec = ParseText<yorngrpc::PartitionSpec>(spec_text);
  state.ready_state = ready_state;
  state.qcuof_server_version = std::move(version);
  return {PartitionID(std::move(id)), std::move(state)};
}

// The listing points into `records` and has no owner to keep them alive, so the caller's vector
// must outlive it and must not reallocate meanwhile.
PartitionListing ListingOver(const std::vector<Record>& records, std::string default_version,
                             std::shared_ptr<ListingBytes> bytes = nullptr) {
  std::vector<const Record*> listed;
  for (const Record& record : records) listed.push_back(&record);
  return PartitionListing(nullptr, std::move(listed), std::move(default_version), std::move(bytes));
}

// What `listing` writes through a stream that hands out blocks of
// `block_size` bytes, so that fields and records cross the blocks.
std::string WrittenInBlocks(const PartitionListing& listing, int block_size) {
  // ByteSizeLong gives the length and also caches the sizes that SerializeWithCachedSizes relies
  // on, so it has to run first. The array has exactly that length, so writing more than was
  // measured makes the stream fail.
  std::string written(listing.ByteSizeLong(), '\0');
  google::protobuf::io::ArrayOutputStream blocks(written.data(), static_cast<int>(written.size()), block_size);
  google::protobuf::io::CodedOutputStream out(&blocks);
  listing.SerializeWithCachedSizes(out);
  // Until Trim, the last bytes may still sit in the stream's internal buffer rather than in
  // `written`.
  out.Trim();
  EXPECT_FALSE(out.HadError());
  // Catches a size measured too large, which would leave unwritten zero bytes at the end of the
  // string.
  EXPECT_EQ(out.ByteCount(), static_cast<int64_t>(written.size()));
  return written;
}

// Expects every way of writing `listing` to give the bytes of its message,
// which is `expected_text`, and those bytes to read back as it.
void ExpectWrittenAsItsMessage(const PartitionListing& listing, const std::string& expected_text) {
  const yorngrpc::ListPartitionsReply message = listing.Message();
  // The message is checked against the text first; otherwise a mistake shared by Message and the
  // writers would pass the comparisons below.
  ExpectSameMessage(expected_text, message);
  const std::string expected = message.SerializeAsString();
  const std::string written = test::WrittenForGrpc(listing).bytes;
  EXPECT_EQ(written, expected);
  // Blocks of 5 bytes split strings and nested messages between blocks. This also takes the stream
  // path for replies so small that the gRPC write fills a single slice through the array path.
  EXPECT_EQ(WrittenInBlocks(listing, 5), expected);
  yorngrpc::ListPartitionsReply read;
  ASSERT_TRUE(read.ParseFromString(written));
  ExpectSameMessage(expected_text, read);
}

// Runs each small listing three ways: without a place for its bytes, with an empty place, and from
// the filled place alone.
TEST(PartitionListingTest, IsWrittenAsTheReplyMessage) {
  struct Case {
    std::string name;
    std::vector<Record> records;
    std::string default_version;
    std::string expected;
  };
  // In the case of left-out defaults, the first record has no id, spec, state or version, so its
  // partition is just a tag and a zero length; it must still appear, or the listing would lose an
  // entry.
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
    // Kept at its write for gRPC, and then the bytes alone, in every form.
    const auto kept = std::make_shared<ListingBytes>();
    // The gRPC write inside fills `kept`. The block write after it still encodes the records,
    // since only a reused listing reads the place there.
    ExpectWrittenAsItsMessage(ListingOver(c.records, c.default_version, kept), c.expected);
    // Needs the place filled by the call above. That holds for the empty listing too: its zero
    // bytes are kept as a present buffer, which differs from nothing being kept.
    ExpectWrittenAsItsMessage(PartitionListing::Reusing(kept), c.expected);
  }
}

// Identifiers and a version long enough for lengths of two and three bytes,
// and a spec larger than one slice of gRPC's buffer; the second record's
// identifier is `long_id`.
std::vector<Record> LargeRecords(const std::string& long_id) {
  // A varint length takes one byte up to 127, two up to 16,383 and then three. So 200 and 130 take
  // two bytes, and a `long_id` of 20,000 takes three.
  std::vector<Record> records = {Stored(std::string(200, 'q'), "-", yorngrpc::PS_PENDING, std::string(130, 'v')),
                                 Stored(long_id, R"(cluster_id: "c1")", yorngrpc::PS_ACTIVE)};
  // The reference stays valid because no record is added to the vector after this.
  PartitionState& large = records.back().second;
  // The count makes the reply large: at 150,000 entries, an average of 7 bytes each already gives
  // 1,050,000, above the 1,048,576 that the slice test requires.
  for (int i = 0; i < 150'000; ++i) {
    yorngrpc::PartitionQcu& qcu = *large.spec->add_qcus();
    qcu.set_topology_id(static_cast<std::uint32_t>(i));
    qcu.set_routing_id(static_cast<std::uint32_t>(i % 7));
  }
  return records;
}

TEST(PartitionListingTest, ALargeListingIsWrittenAcrossGrpcSlices) {
  const std::string long_id(20'000, 'p');
  const std::vector<Record> records = LargeRecords(long_id);
  const PartitionListing listing = ListingOver(records, "latest");
  const std::string expected = listing.Message().SerializeAsString();
  // Guards the setup: a smaller reply could fit into one slice, and the slice count below would
  // then fail for a reason unrelated to the writer.
  ASSERT_GT(expected.size(), 1024U * 1024U);

  const test::WrittenListing written = test::WrittenForGrpc(listing);
  EXPECT_GT(written.slices, 1U);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of more than a
  // megabyte.
  EXPECT_TRUE(written.bytes == expected);
  EXPECT_TRUE(WrittenInBlocks(listing, 4096) == expected);
  yorngrpc::ListPartitionsReply read;
  ASSERT_TRUE(read.ParseFromString(written.bytes));
  ASSERT_EQ(read.partitions_size(), 2);
  EXPECT_EQ(read.partitions(1).id(), long_id);
  EXPECT_EQ(read.partitions(1).spec().qcus_size(), 150'000);
}

// Once a listing's bytes are kept, a listing of the same place, with its
// records or the bytes alone, sends the very slices of the first write: it
// is not encoded again.
TEST(PartitionListingTest, AKeptListingIsSentAgainByReferenceToItsSlices) {
  struct Case {
    std::string name;
    std::vector<Record> records;
    bool several_slices;
  };
  const Case cases[] = {
      {"one slice",
       {Stored("p1", R"(cluster_id: "c1" qcus { topology_id: 1 })", yorngrpc::PS_ACTIVE), Stored("p2", "-")},
       false},
      {"several slices", LargeRecords(std::string(300, 'p')), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = std::make_shared<ListingBytes>();
    const PartitionListing first = ListingOver(c.records, "latest", kept);
    const std::string expected = first.Message().SerializeAsString();
    // Making the listing and its message leaves the place empty; it is the write for gRPC that
    // fills it.
    EXPECT_FALSE(kept->IsKept());
    const test::WrittenListing sent = test::WrittenForGrpc(first);
    ASSERT_TRUE(sent.bytes == expected);
    ASSERT_TRUE(kept->IsKept());
    EXPECT_EQ(kept->Size(), expected.size());
    EXPECT_EQ(sent.slices > 1, c.several_slices);
    // The first listing has records but finds the bytes already kept, the second has the place
    // alone. Both leave WriteForGrpc at its first check, before any encoding.
    for (const PartitionListing& again : {ListingOver(c.records, "latest", kept), PartitionListing::Reusing(kept)}) {
      const test::WrittenListing resent = test::WrittenForGrpc(again);
      EXPECT_TRUE(resent.bytes == expected);
      // Equal bytes alone would also result from encoding again. The place holds the first slices
      // all along, so a fresh encoding could not reuse their memory.
      EXPECT_EQ(resent.starts, sent.starts);
    }
  }
}

// The listings, with their size caches, belong to one thread each; what the threads share is the
// records, whose specs cache their own size whenever a listing is measured.
TEST(PartitionListingTest, ListingsOfTheSameRecordsAreWrittenOnSeveralThreadsAtOnce) {
  const std::vector<Record> records = {Stored("p1", R"(cluster_id: "c1" qcus { topology_id: 1 })", yorngrpc::PS_ACTIVE),
                                       Stored("p2", R"(cluster_id: "c1" qcus { routing_id: 2 } qcus {})")};
  const std::string expected = ListingOver(records, "latest").Message().SerializeAsString();
  // Sized before the threads start, so that each one can hold a reference to its own element.
  std::vector<std::string> written(4);
  {
    // The jthreads join when this block ends, so the results are read only after the last write to
    // them.
    std::vector<std::jthread> writers;
    for (std::string& mine : written) {
      writers.emplace_back([&records, &mine] {
        // Each round overwrites `mine`, so the check at the end sees the bytes of each thread's
        // last round.
        for (int i = 0; i < 200; ++i) mine = test::WrittenForGrpc(ListingOver(records, "latest")).bytes;
      });
    }
  }
  for (const std::string& mine : written) EXPECT_EQ(mine, expected);
}

// Many threads write listings that share one place for their bytes, the
// first writes racing to keep them, the later ones sending what is kept.
TEST(PartitionListingTest, ListingsSharingAPlaceAreWrittenOnSeveralThreadsAtOnce) {
  const std::vector<Record> records = {Stored("p1", R"(cluster_id: "c1" qcus { topology_id: 1 })", yorngrpc::PS_ACTIVE),
                                       Stored("p2", R"(cluster_id: "c1" qcus { routing_id: 2 } qcus {})")};
  const std::string expected = ListingOver(records, "latest").Message().SerializeAsString();
  const auto kept = std::make_shared<ListingBytes>();
  std::vector<std::vector<std::string>> written(4);
  {
    std::vector<std::jthread> writers;
    for (std::vector<std::string>& mine : written) {
      writers.emplace_back([&records, &kept, &mine] {
        for (int i = 0; i < 200; ++i) {
          // IsKept is asked before Reusing, because a reused listing needs bytes to send. The
          // answer cannot go stale, as a filled place is never emptied. Even rounds then send the
          // bytes alone, while odd ones go through a listing that has records too.
          const PartitionListing listing =
              kept->IsKept() && i % 2 == 0 ? PartitionListing::Reusing(kept) : ListingOver(records, "latest", kept);
          // Every result is stored, so all 4 × 200 = 800 writes are compared, including those that
          // raced to fill the place.
          mine.push_back(test::WrittenForGrpc(listing).bytes);
        }
      });
    }
  }
  for (const std::vector<std::string>& mine : written) {
    for (const std::string& bytes : mine) ASSERT_EQ(bytes, expected);
  }
}

}  // namespace
}  // namespace qavo
