/*
 * Exercises the journal through its public methods with real protobuf requests: the memory limit,
 * filtered reads, the JSON file and its failures. Tests of the file let the journal go out of
 * scope before they read the file back with FileLines. Sequence numbers serve as the main
 * evidence, since they show which entries were kept, dropped or continued.
 */
#include "yorn-sim/control/journal.h"

#include <filesystem>
#include <fstream>

#include <google/protobuf/util/message_differencer.h>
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

// A configuration of four QCUs with ten tuned links each, the largest
// request a controller sends.
yorngrpc::QcuConfigureRequest LargeRequest() {
  // Built to be well over 1000 bytes in wire form, which the memory test asserts before it relies
  // on it.
  yorngrpc::QcuConfigureRequest request;
  for (uint32_t hw = 0; hw < 4; ++hw) {
    yorngrpc::QcuConfig& config = *request.add_qcus();
    config.set_qcu_hw_id(hw);
    for (const char* id : {"0B", "0C", "1B", "1C", "2A", "2B", "2C", "3A", "3B", "3C"}) {
      yorngrpc::QcuLinkConfig& link = *config.add_links();
      link.set_id(id);
      link.set_enabled(true);
      for (const char* parameter : {"txeq.main", "txeq.pre", "txeq.post"}) {
        yorngrpc::QcuLinkTuning& tuning = *link.add_tuning();
        tuning.set_parameter(parameter);
        tuning.set_value("20");
      }
    }
    // Indexing the map is enough to create each group with default contents.
    for (uint32_t group : {1U, 2U, 3U, 4U}) (*config.mutable_sync()->mutable_groups())[group];
  }
  return request;
}

// A line that is not valid JSON becomes a discarded value instead of an exception, so a test can
// check for a broken line at its place.
std::vector<nlohmann::json> FileLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<nlohmann::json> lines;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

// Removes what an earlier run left behind; WriteTo would otherwise go on with that file's sequence
// and the expected numbers would be off.
std::filesystem::path FreshFile(const std::string& name) {
  std::filesystem::path path = testing::TempDir() + name;
  std::filesystem::remove(path);
  return path;
}

TEST(JournalTest, KeepsTheLatestEntriesThatFitItsMemoryAndGoesOnCounting) {
  // Measures what one entry costs, so the limit below does not depend on the platform's object
  // sizes.
  Journal probe;
  probe.Record("m0", "QcuService/Attach", AttachRequest({0}));
  size_t entry_bytes = probe.Status().bytes;
  ASSERT_GT(entry_bytes, 0U);

  // Room for two and a half entries: the third brings the total over the limit and pushes out
  // entry 1, leaving 2 and 3.
  Journal journal(2 * entry_bytes + entry_bytes / 2);
  for (uint32_t i = 0; i < 3; ++i) journal.Record("m0", "QcuService/Attach", AttachRequest({i}));
  std::vector<JournalEntry> entries = journal.Entries();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].seq, 2U);
  EXPECT_EQ(Journal::ToJson(entries[1])["request"], nlohmann::json({{"qcu_hw_ids", {2}}}));
  EXPECT_EQ(journal.Status().last_seq, 3U);
  journal.Clear();
  EXPECT_EQ(journal.Status().bytes, 0U);
  journal.Record("m0", "QcuService/Attach", AttachRequest({}));
  // Clear empties the memory but not the counter, so the fourth request gets number 4 rather than
  // 1.
  EXPECT_EQ(journal.Entries()[0].seq, 4U);
}

TEST(JournalTest, StaysWithinItsMemoryLimitWhileLargeRequestsArrive) {
  constexpr size_t kLimit = size_t{1} << 20;
  constexpr uint64_t kRequests = 100000;
  Journal journal(kLimit);
  const yorngrpc::QcuConfigureRequest request = LargeRequest();
  ASSERT_GT(request.ByteSizeLong(), 1000U);
  for (uint64_t i = 0; i < kRequests; ++i) {
    journal.Record("d0-m0", "QcuService/Configure", request);
    // Checked after each request, not only at the end, because the limit must hold whenever Record
    // has returned.
    ASSERT_LE(journal.Status().bytes, kLimit) << "after request " << i + 1;
  }
  JournalStatus status = journal.Status();
  EXPECT_EQ(status.last_seq, kRequests);
  EXPECT_GT(status.entries, 0U);
  // Each entry is charged for its object and texts on top of the wire bytes, so fewer fit than the
  // request size alone would allow.
  EXPECT_LT(status.entries, kLimit / request.ByteSizeLong());
  // Only the entry numbered 100000 comes after 99999, and comparing it shows that a request
  // survives being stored and decoded.
  std::vector<JournalEntry> last = journal.Entries({.machine = "", .method = "", .after = kRequests - 1, .limit = 0});
  ASSERT_EQ(last.size(), 1U);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*last[0].request, request));
}

TEST(JournalTest, ReadsAfterASequenceNumberAtMostALimit) {
  Journal journal;
  // Numbers are i + 1, so m0 gets the odd ones from 1 to 9 and m1 the even ones from 2 to 10. The
  // Detach request below becomes entry 11.
  for (uint32_t i = 0; i < 10; ++i) {
    journal.Record(i % 2 == 0 ? "m0" : "m1", "QcuService/Attach", AttachRequest({i}));
  }
  journal.Record("m1", "QcuService/Detach", yorngrpc::QcuDetachRequest());
  struct Case {
    JournalFilter filter;
    std::vector<uint64_t> seqs;
  };
  // The case for m0 after 2 with limit 2 expects 3 and 5: entry 4 belongs to m1 and does not use
  // up the limit. The last two cases start at and far beyond the newest entry and expect nothing.
  const Case kCases[] = {
      {{.machine = "m1", .method = "", .after = 0, .limit = 0}, {2, 4, 6, 8, 10, 11}},
      {{.machine = "m1", .method = "QcuService/Detach", .after = 0, .limit = 0}, {11}},
      {{.machine = "", .method = "", .after = 7, .limit = 0}, {8, 9, 10, 11}},
      {{.machine = "", .method = "", .after = 7, .limit = 2}, {8, 9}},
      {{.machine = "m0", .method = "", .after = 2, .limit = 2}, {3, 5}},
      {{.machine = "", .method = "", .after = 11, .limit = 0}, {}},
      {{.machine = "", .method = "", .after = 500, .limit = 0}, {}},
  };
  for (const Case& c : kCases) {
    std::vector<uint64_t> seqs;
    for (const JournalEntry& entry : journal.Entries(c.filter)) seqs.push_back(entry.seq);
    EXPECT_EQ(seqs, c.seqs) << c.filter.machine << " " << c.filter.method << " after " << c.filter.after << " limit "
                            << c.filter.limit;
  }
}

TEST(JournalTest, WritesEveryEntryToItsFileAsJsonLines) {
  std::filesystem::path path = FreshFile("journal_test.jsonl");
  {
    // A limit of one byte drops each entry from memory at once, so the lines found below can only
    // come from the file.
    Journal journal(/*memory_limit=*/1);
    ASSERT_TRUE(journal.WriteTo(path));
    journal.Record("m0", "QcuService/Attach", AttachRequest({3}));
    journal.Record("m1", "QcuService/Attach", AttachRequest({}));
  }
  std::vector<nlohmann::json> lines = FileLines(path);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0]["machine"], "m0");
  EXPECT_EQ(lines[0]["request"], nlohmann::json({{"qcu_hw_ids", {3}}}));
  // A request with no fields set is written as an empty object, not as null.
  EXPECT_EQ(lines[1]["request"], nlohmann::json::object());
  EXPECT_EQ(lines[1]["seq"], 2);
  EXPECT_TRUE(lines[1]["time"].get<std::string>().ends_with("Z"));
}

TEST(JournalTest, FileGoesOnWithItsSequenceAcrossRestarts) {
  std::filesystem::path path = FreshFile("journal_restart_test.jsonl");
  // Each run opens the same file with a new journal: the first writes entries 1 and 2, the second
  // goes on with 3 and 4.
  for (int run = 0; run < 2; ++run) {
    Journal journal;
    ASSERT_TRUE(journal.WriteTo(path));
    journal.Record("m0", "QcuService/Attach", AttachRequest({0}));
    journal.Record("m0", "QcuService/Attach", AttachRequest({1}));
  }
  // A run that ended in the middle of a line.
  std::ofstream(path, std::ios::app) << R"({"seq": 99, "time": "2026-)";
  {
    Journal journal;
    ASSERT_TRUE(journal.WriteTo(path));
    journal.Record("m0", "QcuService/Attach", AttachRequest({2}));
    // The number 99 stands in a line without a line break at its end and is ignored; the last
    // whole line is entry 4, so 5 follows.
    EXPECT_EQ(journal.Entries()[0].seq, 5U);
  }
  std::vector<nlohmann::json> lines = FileLines(path);
  // Four entries, the broken line that WriteTo closed with a line break, and entry 5 on its own
  // line.
  ASSERT_EQ(lines.size(), 6U);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i]["seq"], i + 1);
  EXPECT_TRUE(lines[4].is_discarded());
  EXPECT_EQ(lines[5]["seq"], 5);
}

TEST(JournalTest, RefusesAFileThatHoldsNoJournal) {
  std::filesystem::path path = FreshFile("journal_not_a_journal.txt");
  // Both lines are complete but neither is a JSON object with a sequence number, and the first
  // window already covers the whole file, so the search ends in an error.
  std::ofstream(path) << "not a journal\nat all\n";
  Journal journal;
  auto opened = journal.WriteTo(path);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message().find("holds no journal entry"), std::string::npos);
}

TEST(JournalTest, ReportsAWriteThatFails) {
  // On Linux this device can be opened but fails writes as if the disk were full, so WriteTo
  // succeeds and the first Record meets the error.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  Journal journal;
  std::vector<std::string> reported;
  ASSERT_TRUE(journal.WriteTo("/dev/full", [&](const Error& error) { reported.push_back(error.message()); }));
  journal.Record("m0", "QcuService/Attach", AttachRequest({0}));
  journal.Record("m0", "QcuService/Attach", AttachRequest({1}));
  // The failed write closed the file, so the second Record does not try again and reports nothing.
  ASSERT_EQ(reported.size(), 1U);
  EXPECT_EQ(reported[0], "journal file /dev/full: a write failed; entries from 1 on are not in it");
  JournalStatus status = journal.Status();
  ASSERT_TRUE(status.file_error);
  EXPECT_EQ(status.file_error->message(), reported[0]);
  // Memory keeps every entry all the same.
  EXPECT_EQ(journal.Entries().size(), 2U);
}

}  // namespace
}  // namespace qavo::yornsim
