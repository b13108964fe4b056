#include "storage/state_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/quote.h"
#include "logging/logger_impl.h"
#include "model/error_kinds.h"
#include "testing/storage_testing.h"

namespace qavo {
namespace {

using test::Agent;
using test::FileMode;
using test::ReadFile;
using test::TestData;
using test::TempFolder;
using test::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class StateFileTest : public test::StoreTest {};

TEST_F(StateFileTest, MissingFileFailsEveryOperationAndLogsNothing) {
  std::filesystem::remove(path_);
  const std::string missing = "file doesn't exist: " + Quote(path_);
  EXPECT_EQ(store().ListAgents().error().message(), "can't list agents: " + missing);
  EXPECT_EQ(store().GetVersion().error().message(), "failed to get version: " + missing);
  EXPECT_EQ(store().InsertAgent(AgentID("a1"), Agent("h", 1)).error().message(),
            "can't insert agent \"a1\": " + missing);
  EXPECT_EQ(store().DeleteUser(UserID("u1")).error().message(), missing);
  EXPECT_EQ(NewStorage(path_, log_.logger()).error().message(), missing);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(LogText(), "");
}

TEST_F(StateFileTest, BrokenFileIsRefusedAndNeverChanged) {
  const std::string golden = TestData("one_of_each.json");
  for (const std::string& broken : {std::string(), golden.substr(0, golden.size() - 2),
                                    std::string("\x00\x01garbage", 9), std::string(R"({"Version": -6})")}) {
    SCOPED_TRACE(broken);
    WriteFile(path_, broken);
    const Result<void> inserted = store().InsertAgent(AgentID("a9"), Agent("h9", 9));
    ASSERT_FALSE(inserted);
    EXPECT_THAT(inserted.error().message(),
                StartsWith("can't insert agent \"a9\": failed to parse " + Quote(path_) + ": json: "));
    EXPECT_THAT(NewStorage(path_, log_.logger()).error().message(), StartsWith("failed to parse " + Quote(path_)));
    EXPECT_EQ(ReadFile(path_), broken);
    EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
  }
  EXPECT_EQ(LogText(), "");
}

TEST_F(StateFileTest, RefusedChangeLeavesTheFileAsItWasAndLogsOneWarning) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  const std::string before = StateBytes();
  const Result<void> again = store().InsertAgent(AgentID("a1"), Agent("h2", 2));
  ASSERT_FALSE(again);
  EXPECT_EQ(StateBytes(), before);
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
  EXPECT_EQ(CountLogged("\"ev\":\"Can't update storage\""), 1);
  // The warning carries the refusal itself, before the operation's own
  // message goes around it.
  EXPECT_THAT(LogText(), HasSubstr(R"("sv":"warn","ev":"Can't update storage","tags":{"component":"storage"},)"
                                   R"("detail":{"error":"agent \"a1\" already exists","filename":")" +
                                   path_ + "\"}}"));
}

TEST_F(StateFileTest, EveryChangeLeavesModeSixHundredAndNoTemporaryFile) {
  ASSERT_EQ(FileMode(path_), 0600u);
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  EXPECT_EQ(FileMode(path_), 0600u);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_TRUE(store().DeleteAgent(AgentID("a1")));
  EXPECT_EQ(FileMode(path_), 0600u);
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
}

TEST_F(StateFileTest, UnchangedDocumentIsWrittenToTheSameBytes) {
  WriteFile(path_, TestData("one_of_each.json"));
  ASSERT_TRUE(store().InsertAgent(AgentID("a9"), Agent("h9", 9)));
  ASSERT_TRUE(store().DeleteAgent(AgentID("a9")));
  EXPECT_EQ(StateBytes(), TestData("one_of_each.json"));
}

TEST_F(StateFileTest, EditFromOutsideIsSeenByTheNextOperation) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  WriteFile(path_, R"({"Version": 6, "Agents": {"edited": {"Spec": {"host": "h2"}}}, "Extra": 1})");
  const Result<AgentStates> agents = store().ListAgents();
  ASSERT_TRUE(agents);
  ASSERT_EQ(agents->size(), 1u);
  EXPECT_EQ(agents->at(AgentID("edited")).Spec->host(), "h2");

  // An edit that keeps the file's length is seen as well.
  WriteFile(path_, R"({"Version": 6, "Agents": {"edited": {"Spec": {"host": "h3"}}}, "Extra": 1})");
  EXPECT_EQ(store().ListAgents()->at(AgentID("edited")).Spec->host(), "h3");

  // The next change writes every table, the missing ones empty, and drops
  // the key that names none.
  ASSERT_TRUE(store().DeleteAgent(AgentID("edited")));
  EXPECT_EQ(StateBytes(), TestData("new_state.json"));
}

TEST_F(StateFileTest, GetVersionReturnsTheStoredNumberUnchanged) {
  for (const std::uint32_t version : {2u, 5u, 6u, 7u, 4294967295u}) {
    WriteFile(path_, "{\"Version\": " + std::to_string(version) + "}");
    const Result<std::uint32_t> stored = store().GetVersion();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, version);
  }
}

// A temporary name longer than a file name may be: the state file itself
// is still readable, only its replacement cannot be made.
TEST(StateFileFaultTest, TemporaryFileThatCannotBeMadeLeavesTheFileAsItWas) {
  TempFolder folder;
  const std::string path = folder / std::string(250, 's');
  ASSERT_TRUE(InitStorage(path));
  StateFile file(path, NewFromLogger(LoggerPtr()));
  const Result<void> updated = file.Update([](StateDocument& document) -> Result<void> {
    document.Version = 7;
    return {};
  });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "createtemp " + path + ".tmp.*: file name too long");
  EXPECT_EQ(ReadFile(path), TestData("new_state.json"));
  EXPECT_EQ(folder.Names().size(), 1u);
}

// Sets a limit on the size of the files the process writes, as a full disk
// would, for the life of the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = nullptr;
};

TEST_F(StateFileTest, WriteThatFailsHalfWayLeavesTheFileAsItWas) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), Agent("h1", 1)));
  const std::string before = StateBytes();
  {
    const FileSizeLimit limit(before.size() + 10);
    const Result<void> inserted = store().InsertAgent(AgentID("a2"), Agent(std::string(4096, 'h'), 2));
    ASSERT_FALSE(inserted);
    EXPECT_THAT(inserted.error().message(), HasSubstr(": file too large"));
    EXPECT_THAT(inserted.error().message(), StartsWith("can't insert agent \"a2\": write " + path_ + ".tmp."));
  }
  EXPECT_EQ(StateBytes(), before);
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
  EXPECT_TRUE(store().InsertAgent(AgentID("a2"), Agent(std::string(4096, 'h'), 2)));
}

TEST_F(StateFileTest, ReadOnlyFolderRefusesTheChangeAndLeavesTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
  const std::string before = StateBytes();
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0500), 0);
  const Result<void> inserted = store().InsertAgent(AgentID("a1"), Agent("h1", 1));
  ::chmod(folder_.path().c_str(), 0700);
  ASSERT_FALSE(inserted);
  EXPECT_THAT(inserted.error().message(), HasSubstr("permission denied"));
  EXPECT_EQ(StateBytes(), before);
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
}

TEST_F(StateFileTest, ConcurrentChangesThroughOneStoreAreNeverLost) {
  constexpr int kThreads = 8;
  constexpr int kAgentsEach = 12;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kAgentsEach; ++i) {
        const std::string id = "a" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store().InsertAgent(AgentID(id), Agent(id, 1)));
        EXPECT_TRUE(store().ListAgents());
      }
    });
  }
  threads.clear();
  const Result<AgentStates> agents = store().ListAgents();
  ASSERT_TRUE(agents);
  EXPECT_EQ(agents->size(), static_cast<std::size_t>(kThreads * kAgentsEach));
  EXPECT_THAT(folder_.Names(), ElementsAre("qavo-server.json"));
}

}  // namespace
}  // namespace qavo
