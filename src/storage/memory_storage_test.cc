// The store on a document in memory that other components' tests use.
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model/error_kinds.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using ::testing::SizeIs;

class MemoryStorageTest : public ::testing::Test {
 protected:
  // Declared before the store, so the logger is built first and outlives it.
  test::RecordingLogger log_;
  const StoragePtr store_ = test::NewMemoryStorage(log_.logger());
};

TEST_F(MemoryStorageTest, KeepsTheRecordRulesOfTheStore) {
  EXPECT_EQ(store_->GetVersion().value(), kStorageVersion);
  ASSERT_TRUE(store_->InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
  // The identifier is new but the agent's content is that of a1, so the refusal comes from the
  // content and not from the key.
  const Result<void> refused = store_->InsertAgent(AgentID("a2"), test::Agent("h1", 1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrEntityAlreadyExists));
  const Result<AgentStates> agents = store_->ListAgents();
  ASSERT_TRUE(agents);
  // The refused insert must leave no record behind.
  EXPECT_THAT(*agents, SizeIs(1));
  EXPECT_EQ(agents->at(AgentID("a1")).spec->host(), "h1");
}

TEST_F(MemoryStorageTest, ChangesFromManyThreadsAllLand) {
  constexpr int kThreads = 8;
  {
    // The jthreads join when the vector is destroyed at the end of this block, so every insert is
    // over before the listing below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([this, i] {
        // The identifier also serves as the host, so no two inserts clash as the ones in the test
        // above do.
        const std::string id = "a" + std::to_string(i);
        EXPECT_TRUE(store_->InsertAgent(AgentID(id), test::Agent(id, 1)));
      });
    }
  }
  const Result<AgentStates> agents = store_->ListAgents();
  ASSERT_TRUE(agents);
  EXPECT_THAT(*agents, SizeIs(kThreads));
}

}  // namespace
}  // namespace qavo
