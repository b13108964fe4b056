/*
 * Checks white space trimming, the validity rules of the identifiers, and how partition keys print
 * and behave in a hash map. An AgentID of nothing but white space is invalid, while the other
 * identifiers are invalid only when empty, so blank input gives opposite answers in the two groups
 * of tests.
 */
#include "model/identifiers.h"

#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text/white_space.h"
#include "model/agent_id.h"

namespace qavo {
namespace {

TEST(WhiteSpaceTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // The fourth row mixes lengths: in UTF-8, U+00A0 and U+0085 take two bytes, U+3000 and U+2028
  // three, so trimming has to step over whole characters from either end.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u3000a\u2028\u0085", "a"},
      {"\u2000\u200a", ""},
      {"\u200b", "\u200b"},       // zero width space is not white space
      {" \xff ", "\xff"},         // an invalid byte is kept
      {"\xe2\x80 ", "\xe2\x80"},  // a cut-off sequence too
  };
  for (const Case& c : cases) EXPECT_EQ(TrimWhiteSpace(c.text), c.trimmed) << c.text;
}

TEST(AgentIDTest, ValidWhenMoreThanWhiteSpace) {
  EXPECT_FALSE(AgentID("").IsValid());
  EXPECT_TRUE(AgentID(" \t ").IsInvalid());
  EXPECT_TRUE(AgentID("\u00a0").IsInvalid());
  // White space is ignored only when judging validity. The text itself is kept as given, so " a1 "
  // and "a1" name two different agents.
  const AgentID padded(" a1 ");
  EXPECT_TRUE(padded.IsValid());
  EXPECT_EQ(padded.String(), " a1 ");
  EXPECT_NE(padded, AgentID("a1"));
}

TEST(AgentIDTest, ListConversionsKeepOrder) {
  const std::vector<std::string> texts = {"b", "a", "b"};
  // The second "b" survives: the conversions neither sort nor drop duplicates.
  const AgentIDs ids = FromStringIDs(texts);
  EXPECT_EQ(ids, (AgentIDs{AgentID("b"), AgentID("a"), AgentID("b")}));
  EXPECT_EQ(GetStringIDs(ids), texts);
  EXPECT_TRUE(GetStringIDs({}).empty());
}

TEST(IdentifiersTest, ValidWhenNotEmptyBlanksIncluded) {
  EXPECT_TRUE(ClusterID(" ").IsValid());
  EXPECT_TRUE(ClusterID().IsInvalid());
  EXPECT_TRUE(PartitionID("\t").IsValid());
  EXPECT_TRUE(UserID("").IsInvalid());
  EXPECT_TRUE(AllocationID(" ").IsSpecified());
  EXPECT_TRUE(AllocationID().IsUnspecified());
  EXPECT_TRUE(AllocationID().IsInvalid());
}

TEST(IdentifiersTest, NewUserIDTrims) {
  EXPECT_EQ(NewUserID(" \tadmin \n"), UserID("admin"));
  // Trimming leaves nothing here, so the result is invalid, although a UserID made directly from
  // the three blanks would be valid.
  EXPECT_TRUE(NewUserID("   ").IsInvalid());
}

TEST(IdentifiersTest, PrintAsTheirText) {
  EXPECT_EQ(fmt::format("{}/{}/{}", AgentID("a1"), ClusterID("c 1"), UserID("")), "a1/c 1/");
}

TEST(AllocationPartitionIDTest, Text) {
  EXPECT_EQ((AllocationPartitionID{AllocationID("a1"), PartitionID("p1")}).String(), "p1(a1)");
  EXPECT_EQ((AllocationPartitionID{AllocationID(), PartitionID("p1")}).String(), "p1");
  EXPECT_EQ(InvalidAllocationPartitionID.String(), "");
  EXPECT_EQ(fmt::format("{}", AllocationPartitionID{AllocationID("a1"), PartitionID("p1")}), "p1(a1)");
}

TEST(AllocationPartitionIDTest, KeysAHashMapByBothParts) {
  std::unordered_map<AllocationPartitionID, int> partitions;
  partitions[{AllocationID("a1"), PartitionID("p1")}] = 1;
  // The same two texts with the parts swapped must be a separate entry.
  partitions[{AllocationID("p1"), PartitionID("a1")}] = 2;
  partitions[{AllocationID(), PartitionID("p1")}] = 3;
  // Finds the first entry again through an equal key, so its value becomes 1 + 10 = 11 and the
  // size stays 3.
  partitions[{AllocationID("a1"), PartitionID("p1")}] += 10;
  EXPECT_EQ(partitions.size(), 3u);
  EXPECT_EQ((partitions[{AllocationID("a1"), PartitionID("p1")}]), 11);
  EXPECT_EQ((partitions[{AllocationID("p1"), PartitionID("a1")}]), 2);
  // count leaves the map as it is, whereas operator[] would add the missing key.
  EXPECT_EQ(partitions.count(InvalidAllocationPartitionID), 0u);
}

}  // namespace
}  // namespace qavo
