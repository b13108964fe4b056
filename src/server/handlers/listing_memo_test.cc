// The memo of the last listing: which keys find its bytes, and that it
// remembers one listing only.
#include "server/handlers/listing_memo.h"

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rpc/listing_bytes.h"

namespace qavo {
namespace {

// Takes the allocations in the order given and does not sort them, so callers write them in
// ascending order, as ListingKey asks.
ListingKey Key(StateRevision revision, std::vector<std::string> allocations, std::string default_version = "latest") {
  ListingKey key{.revision = revision, .allocations = {}, .default_version = std::move(default_version)};
  for (std::string& allocation : allocations) key.allocations.emplace_back(std::move(allocation));
  return key;
}

// Keeps some bytes in `bytes`, as the first write of its listing does.
void Write(ListingBytes& bytes) {
  // The content is arbitrary: the tests compare the place that holds the bytes, not the bytes
  // themselves.
  grpc::Slice slice(std::string(40, 'x'));
  bytes.Keep(grpc::ByteBuffer(&slice, 1));
}

TEST(ListingMemoTest, OnlyTheKeyOfTheWrittenListingFindsItsBytes) {
  ListingMemo memo;
  const ListingKey key = Key(7, {"al1", "al2"});
  EXPECT_EQ(memo.Written(key), nullptr);
  const std::shared_ptr<ListingBytes> bytes = memo.PlaceFor(key);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(memo.Written(key), nullptr) << "not written yet";
  EXPECT_EQ(memo.PlaceFor(key), bytes) << "a listing of the same key shares the place";
  Write(*bytes);
  EXPECT_EQ(memo.Written(key), bytes);

  struct Case {
    std::string name;
    ListingKey key;
  };
  // Each key differs from the written one in a single part, so a comparison that left out the
  // revision, the allocations or the default version would fail on a case here.
  const Case others[] = {
      {"another revision", Key(8, {"al1", "al2"})},
      {"fewer allocations", Key(7, {"al1"})},
      {"more allocations", Key(7, {"al1", "al2", "al3"})},
      {"other allocations", Key(7, {"al1", "al3"})},
      {"another default version", Key(7, {"al1", "al2"}, "")},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(memo.Written(c.key), nullptr);
  }
}

TEST(ListingMemoTest, RemembersTheLastListingAlone) {
  ListingMemo memo;
  const ListingKey first = Key(7, {"al1"});
  const ListingKey second = Key(7, {"al2"});
  Write(*memo.PlaceFor(first));
  // Forgets the bytes written for `first` at once, before `second` has any of its own, so neither
  // key finds bytes until the next write.
  const std::shared_ptr<ListingBytes> replacing = memo.PlaceFor(second);
  EXPECT_EQ(memo.Written(first), nullptr);
  EXPECT_EQ(memo.Written(second), nullptr);
  Write(*replacing);
  EXPECT_EQ(memo.Written(second), replacing);
  EXPECT_EQ(memo.Written(first), nullptr);
}

// A store that tells no revision never has its listings remembered.
TEST(ListingMemoTest, AKeyWithoutRevisionIsNeverRemembered) {
  ListingMemo memo;
  // The allocations are filled in as usual, so the missing revision alone accounts for the null
  // place.
  const ListingKey unrevised = Key(kNoRevision, {"al1"});
  EXPECT_EQ(memo.PlaceFor(unrevised), nullptr);
  EXPECT_EQ(memo.Written(unrevised), nullptr);
}

}  // namespace
}  // namespace qavo
