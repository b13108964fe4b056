/*
 * Checks the journal through its public methods, with real protocol messages as requests. The
 * tests use very small capacities to force entries out of memory, then look at sequence numbers to
 * see which ones remain. The file test reads the written lines back and parses them as JSON.
 */
#include "yorn-sim/journal.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "yorn.pb.h"

namespace qavo::yornsim {
namespace {

yorngrpc::QcuAttachRequest AttachRequest(std::initializer_list<uint32_t> hw_ids) {
  yorngrpc::QcuAttachRequest request;
  for (uint32_t hw_id : hw_ids) request.add_qcu_hw_ids(hw_id);
  return request;
}

TEST(JournalTest, KeepsTheLatestEntriesAndGoesOnCounting) {
  Journal journal(/*capacity=*/2);
  for (uint32_t i = 0; i < 3; ++i) journal.Record("m0", "QcuService/Attach", AttachRequest({i}));
  // With room for two, the third record pushes out number 1, leaving 2 and 3. Number 3 was made
  // with i = 2, the id expected in its request.
  std::vector<JournalEntry> entries = journal.Entries();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].seq, 2U);
  EXPECT_EQ(Journal::ToJson(entries[1])["request"], nlohmann::json({{"qcu_hw_ids", {2}}}));
  journal.Clear();
  journal.Record("m0", "QcuService/Attach", AttachRequest({}));
  // Three records came before Clear, so the next is number 4 and not 1.
  EXPECT_EQ(journal.Entries()[0].seq, 4U);
}

TEST(JournalTest, FiltersByMachineMethodAndSequence) {
  Journal journal;
  journal.Record("m0", "QcuService/Attach", AttachRequest({0}));
  journal.Record("m1", "QcuService/Attach", AttachRequest({1}));
  journal.Record("m1", "QcuService/Detach", yorngrpc::QcuDetachRequest());
  JournalFilter filter;
  filter.machine = "m1";
  EXPECT_EQ(journal.Entries(filter).size(), 2U);
  // Both conditions must hold: m1 has entries 2 and 3, and only 3 is a Detach.
  filter.method = "QcuService/Detach";
  ASSERT_EQ(journal.Entries(filter).size(), 1U);
  EXPECT_EQ(journal.Entries(filter)[0].seq, 3U);
  JournalFilter after;
  after.after = 2;
  EXPECT_EQ(journal.Entries(after).size(), 1U);
}

TEST(JournalTest, WritesEveryEntryToItsFileAsJsonLines) {
  std::filesystem::path path = testing::TempDir() + "journal_test.jsonl";
  // WriteTo appends, so lines left by an earlier run would break the count below.
  std::filesystem::remove(path);
  {
    // Capacity 1 drops the first entry from memory, which shows that the file does not depend on
    // what memory keeps. The block ends the journal, closing the file before it is read.
    Journal journal(/*capacity=*/1);
    ASSERT_TRUE(journal.WriteTo(path));
    journal.Record("m0", "QcuService/Attach", AttachRequest({3}));
    journal.Record("m1", "QcuService/Attach", AttachRequest({}));
  }
  std::ifstream in(path);
  std::string line;
  std::vector<nlohmann::json> lines;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0]["machine"], "m0");
  EXPECT_EQ(lines[0]["request"], nlohmann::json({{"qcu_hw_ids", {3}}}));
  // The JSON mapping leaves out empty repeated fields, so a request without ids becomes an empty
  // object.
  EXPECT_EQ(lines[1]["request"], nlohmann::json::object());
  EXPECT_EQ(lines[1]["seq"], 2);
  EXPECT_TRUE(lines[1]["time"].get<std::string>().ends_with("Z"));
}

}  // namespace
}  // namespace qavo::yornsim
