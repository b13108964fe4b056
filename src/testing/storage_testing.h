// Test support of the state store: a temporary folder, file helpers, golden
// files and builders of the records the tests store.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/logger_impl.h"
#include "base/error.h"
#include "model/records.h"
#include "storage/storage.h"
#include "storage/storage_init.h"

namespace qavo::storage_testing {

// A new folder below the system's temporary folder, removed with all its
// content when the object goes.
class TestFolder {
 public:
  TestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qavo-storage-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string File(std::string_view name) const { return (path_ / name).string(); }

  // The names in the folder, in ascending order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

inline void WriteBytes(const std::string& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  ASSERT_TRUE(file.good()) << path;
}

inline unsigned FileMode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// testdata/`name` beside the tests, without its final line break.
inline std::string TestData(std::string_view name) {
  std::filesystem::path file = std::filesystem::path("testdata") / name;
  if (!std::filesystem::exists(file)) file = std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
  std::string text = ReadBytes(file.string());
  if (text.empty()) ADD_FAILURE() << "missing or empty " << file;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

inline AgentState Agent(std::string host, std::uint32_t port) {
  AgentState agent;
  agent.Spec.emplace();
  agent.Spec->set_host(std::move(host));
  agent.Spec->set_port(port);
  return agent;
}

// A cluster of one QCU-link domain with one QCU on each of `agents`.
inline ClusterState Cluster(std::initializer_list<std::string_view> agents) {
  ClusterState cluster;
  cluster.Spec.emplace();
  auto* domain = cluster.Spec->add_qcu_link_domains();
  for (std::string_view agent : agents) domain->add_qcus()->set_agent_id(std::string(agent));
  return cluster;
}

inline AllocationState Allocation(std::initializer_list<std::string_view> agents, std::string cluster = {}) {
  AllocationState allocation;
  allocation.Spec.emplace();
  allocation.Spec->set_cluster_id(std::move(cluster));
  for (std::string_view agent : agents) allocation.Spec->add_agent_ids(std::string(agent));
  return allocation;
}

inline PartitionState Partition(std::string cluster, yorngrpc::PartitionReadyState ready = yorngrpc::PS_PENDING) {
  PartitionState partition;
  partition.Spec.emplace();
  partition.Spec->set_cluster_id(cluster);
  partition.Spec->set_allocation_id(std::move(cluster));
  partition.ReadyState = ready;
  return partition;
}

inline UserState User(yorngrpc::UserRole role, std::initializer_list<std::string_view> allocations = {},
                      std::string hash = {}) {
  UserState user;
  user.Spec.emplace();
  user.Spec->set_user_role(role);
  for (std::string_view allocation : allocations) user.Spec->add_allocation_ids(std::string(allocation));
  user.AccessKeyHash = std::move(hash);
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
    Result<StoragePtr> store = NewStorage(path_, logger_);
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
  }

  Storage& store() { return *store_; }
  // Replaces the file's content, as an edit from outside would.
  void SetState(std::string_view json) { WriteBytes(path_, json); }
  std::string StateBytes() const { return ReadBytes(path_); }
  std::string LogText() const { return log_.str(); }
  int CountLogged(std::string_view text) const {
    int count = 0;
    const std::string log = log_.str();
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  TestFolder folder_;
  const std::string path_ = folder_.File("qavo-server.json");
  std::ostringstream log_;
  const LoggerPtr logger_ = NewLogger(log_);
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

}  // namespace qavo::storage_testing
