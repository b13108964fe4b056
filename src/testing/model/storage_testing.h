// Test support of the state store: builders of the records the tests
// store, and fixtures of a store on a state file of its own.
//
// Thread-safety: test code; the fixtures are used by their test's thread,
// the store itself may be called from any.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/error/error.h"
#include "model/records.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "storage/storage.h"
#include "storage/storage_init.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo::test {

inline AgentState Agent(std::string host, std::uint32_t port) {
  AgentState agent;
  agent.spec.emplace();
  agent.spec->set_host(std::move(host));
  agent.spec->set_port(port);
  return agent;
}

// A cluster of one QCU-link domain with one QCU on each of `agents`.
inline ClusterState Cluster(std::initializer_list<std::string_view> agents) {
  ClusterState cluster;
  cluster.spec.emplace();
  auto* domain = cluster.spec->add_qcu_link_domains();
  for (std::string_view agent : agents) domain->add_qcus()->set_agent_id(std::string(agent));
  return cluster;
}

inline AllocationState Allocation(std::initializer_list<std::string_view> agents, std::string cluster = {}) {
  AllocationState allocation;
  allocation.spec.emplace();
  allocation.spec->set_cluster_id(std::move(cluster));
  for (std::string_view agent : agents) allocation.spec->add_agent_ids(std::string(agent));
  return allocation;
}

inline PartitionState Partition(std::string cluster, yorngrpc::PartitionReadyState ready = yorngrpc::PS_PENDING) {
  PartitionState partition;
  partition.spec.emplace();
  partition.spec->set_cluster_id(cluster);
  partition.spec->set_allocation_id(std::move(cluster));
  partition.ready_state = ready;
  return partition;
}

inline UserState User(yorngrpc::UserRole role, std::initializer_list<std::string_view> allocations = {},
                      std::string hash = {}) {
  UserState user;
  user.spec.emplace();
  user.spec->set_user_role(role);
  for (std::string_view allocation : allocations) user.spec->add_allocation_ids(std::string(allocation));
  user.access_key_hash = std::move(hash);
  return user;
}

// Whether `error` or an error it wraps is of any kind at all.
inline bool HasAnyKind(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->kind() != nullptr) return true;
  }
  return false;
}

// A store on a new state file in a folder of its own, logging to a text.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitStorage(path_));
    Result<StoragePtr> store = NewStorage(path_, log_.logger());
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
  }

  Storage& store() { return *store_; }
  // Replaces the file's content, as an edit from outside would.
  void SetState(std::string_view json) { WriteFile(path_, json); }
  std::string StateBytes() const { return ReadFile(path_); }
  std::string LogText() const { return log_.Text(); }
  int CountLogged(std::string_view text) const {
    int count = 0;
    const std::string log = log_.Text();
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  TempFolder folder_;
  const std::string path_ = folder_ / "qavo-server.json";
  RecordingLogger log_;
  StoragePtr store_;
};

// A change that the store must refuse: `message` is the whole error text,
// `kind` the kind the error is of, or null for an error of no kind.
struct Refusal {
  std::string operation;
  std::function<Result<void>(Storage&)> change;
  std::string message;
  const ErrorKind* kind;
};

// A store whose file holds testdata/records_world.json: agents a1 to a5;
// cluster c1 of a1 and a2, c2 of a3 and a4; allocation al1 of a1 (in c1)
// with partition p1, al2 of a3 (in c2) without partitions; the
// administrator "admin" and the user u1 of al2.
class RecordsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    SetState(world_);
  }

  // Runs each change on the world: each fails as given, logs one warning
  // and leaves the file byte for byte as it was.
  void ExpectRefused(const std::vector<Refusal>& refusals) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(refusal.operation);
      const int warnings = CountLogged("Can't update storage");
      const Result<void> changed = refusal.change(store());
      ASSERT_FALSE(changed);
      EXPECT_EQ(changed.error().message(), refusal.message);
      if (refusal.kind != nullptr) {
        EXPECT_TRUE(Is(changed.error(), *refusal.kind));
      } else {
        EXPECT_FALSE(HasAnyKind(changed.error()));
      }
      EXPECT_EQ(StateBytes(), world_);
      EXPECT_EQ(CountLogged("Can't update storage"), warnings + 1);
    }
  }

  const std::string world_ = TestData("records_world.json");
};

}  // namespace qavo::test
