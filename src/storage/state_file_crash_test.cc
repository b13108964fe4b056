// Kills a process that changes the state file, again and again at random
// moments, and checks after every kill that the file holds exactly one of
// the states that were committed: the last one the process reported, or
// the one it was committing when it died.
//
// The number of kills and the time spent are bounded by the environment
// variables QAVO_STORAGE_CRASH_KILLS (default 200) and
// QAVO_STORAGE_CRASH_SECONDS (default 20); the soak target raises both.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "storage/state_file_writer.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using test::ReadFile;

constexpr std::size_t kHostLength = 512;

long EnvironmentNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

std::string AgentName(std::uint32_t index) { return "a" + std::to_string(index); }
std::string HostOf(std::uint32_t index) { return std::string(kHostLength, 'h') + std::to_string(index); }

// The committed state number `count`: agents a0 to a<count - 1>.
std::string CommittedState(std::uint32_t count) {
  StateDocument document;
  document.version = kStorageVersion;
  for (std::uint32_t i = 0; i < count; ++i) document.agents[AgentID(AgentName(i))] = test::Agent(HostOf(i), i);
  return WriteStateDocument(document).value();
}

// The child: adds agents one by one, after each committed change writing
// the number of agents now stored to `report`. Never returns.
[[noreturn]] void ChangeForever(const std::string& path, int report) {
  Result<StoragePtr> store = NewStorage(path, nullptr);
  if (!store) ::_exit(2);
  Result<AgentStates> agents = (*store)->ListAgents();
  if (!agents) ::_exit(3);
  for (auto next = static_cast<std::uint32_t>(agents->size());; ++next) {
    if (!(*store)->InsertAgent(AgentID(AgentName(next)), test::Agent(HostOf(next), next))) ::_exit(4);
    const std::uint32_t stored = next + 1;
    if (::write(report, &stored, sizeof stored) != sizeof stored) ::_exit(5);
  }
}

class StateFileCrashTest : public test::StoreTest {};

TEST_F(StateFileCrashTest, FileAlwaysHoldsACommittedStateAfterAKill) {
  const long max_kills = EnvironmentNumber("QAVO_STORAGE_CRASH_KILLS", 200);
  const auto budget = std::chrono::seconds(EnvironmentNumber("QAVO_STORAGE_CRASH_SECONDS", 20));
  const auto start = std::chrono::steady_clock::now();
  std::mt19937 random(std::random_device{}());
  std::uint32_t committed = 0;
  long kills = 0;
  long torn_between = 0;  // kills that landed after a commit but before its report

  while (kills < max_kills && std::chrono::steady_clock::now() - start < budget) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      ChangeForever(path_, pipe_ends[1]);
    }
    ::close(pipe_ends[1]);

    // Let a few changes through, then kill at a random moment.
    const int reports_before_kill = std::uniform_int_distribution<int>(0, 3)(random);
    std::uint32_t reported = committed;
    for (int i = 0; i < reports_before_kill; ++i) {
      ASSERT_EQ(::read(pipe_ends[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the changing process ended by itself with " << WEXITSTATUS(status);
    for (std::uint32_t more = 0; ::read(pipe_ends[0], &more, sizeof more) == sizeof more;) reported = more;
    ::close(pipe_ends[0]);
    ++kills;

    const std::string file = ReadFile(path_);
    if (file == CommittedState(reported)) {
      committed = reported;
    } else if (file == CommittedState(reported + 1)) {
      committed = reported + 1;
      ++torn_between;
    } else {
      FAIL() << "after kill " << kills << " the file holds neither state " << reported << " nor the next";
    }
  }
  EXPECT_GT(committed, 0u);
  // A write cut short by a kill leaves its temporary file behind; it never
  // stands in for the state file, and the next store opened on the file
  // removes it.
  const auto temporary = [this] {
    return std::ranges::count_if(folder_.Names(),
                                 [](const std::string& name) { return name.find(".tmp.") != std::string::npos; });
  };
  const auto interrupted = temporary();
  ASSERT_TRUE(NewStorage(path_, nullptr));
  EXPECT_EQ(temporary(), 0);
  RecordProperty("kills", static_cast<int>(kills));
  RecordProperty("interrupted_writes", static_cast<int>(interrupted));
  RecordProperty("changes", static_cast<int>(committed));
  RecordProperty("killed_between_commit_and_report", static_cast<int>(torn_between));
}

}  // namespace
}  // namespace qavo
