// Benchmark support: a state file of a realistic size for the benchmarks of
// the store and of the service layer: 100 agents of four QCUs in clusters
// of ten, one allocation per cluster, a number of partitions of four QCUs
// spread over the allocations, and a user per allocation.
//
// The file lives in the folder named by QAVO_BENCH_DIR, else in the system's
// temporary folder.
//
// Thread-safety: benchmark code; one thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "storage/state_document.h"
#include "storage/state_file_writer.h"
#include "storage/storage.h"

namespace qavo::bench {

inline constexpr int kAgents = 100;
inline constexpr int kAgentsPerCluster = 10;
inline constexpr int kQcusPerAgent = 4;

inline std::string AgentName(int i) { return "agent-" + std::to_string(i); }
inline std::string ClusterName(int i) { return "cluster-" + std::to_string(i); }

// 100 agents of four QCUs in clusters of ten, one allocation per cluster,
// `partitions` partitions of four QCUs spread over the allocations, and a
// user per allocation.
inline StateDocument BenchDocument(int partitions) {
  StateDocument document;
  document.version = kStorageVersion;
  for (int a = 0; a < kAgents; ++a) {
    AgentState& agent = document.agents[AgentID(AgentName(a))];
    agent.spec.emplace();
    agent.spec->set_host("qcum-" + std::to_string(a) + ".fabric.example");
    agent.spec->set_port(50051);
    agent.spec->mutable_exporter()->set_port(2112);
    agent.spec->mutable_exporter()->set_metrics_path("/metrics");
  }
  const int clusters = kAgents / kAgentsPerCluster;
  for (int c = 0; c < clusters; ++c) {
    ClusterState& cluster = document.clusters[ClusterID(ClusterName(c))];
    cluster.spec.emplace();
    cluster.spec->set_topology(yorngrpc::GWLD_TT_LOOPED);
    cluster.spec->set_platform(yorngrpc::PT_QCUM_P2);
    auto* domain = cluster.spec->add_qcu_link_domains();
    AllocationState& allocation = document.allocations[AllocationID(ClusterName(c))];
    allocation.spec.emplace();
    allocation.spec->set_cluster_id(ClusterName(c));
    for (int a = c * kAgentsPerCluster; a < (c + 1) * kAgentsPerCluster; ++a) {
      allocation.spec->add_agent_ids(AgentName(a));
      for (int q = 0; q < kQcusPerAgent; ++q) {
        auto* qcu = domain->add_qcus();
        qcu->set_agent_id(AgentName(a));
        qcu->set_qcu_hw_id(q);
        qcu->set_topology_id((a % kAgentsPerCluster) * kQcusPerAgent + q);
      }
    }
    document.partitions[AllocationID(ClusterName(c))];
    UserState& user = document.users[UserID("user-" + std::to_string(c))];
    user.spec.emplace();
    user.spec->set_user_role(yorngrpc::UR_USER);
    user.spec->add_allocation_ids(ClusterName(c));
    user.access_key_hash = "$2a$10$XajjQvNhvvRt5GSeFk1xFeyqRrsxkhBkUiQeg0dt.wU1qD4aFDcga";
  }
  for (int p = 0; p < partitions; ++p) {
    const std::string allocation = ClusterName(p % clusters);
    PartitionState& partition =
        document.partitions[AllocationID(allocation)][PartitionID("partition-" + std::to_string(p))];
    partition.spec.emplace();
    partition.spec->set_cluster_id(allocation);
    partition.spec->set_allocation_id(allocation);
    partition.spec->set_num_kxds(1);
    for (int q = 0; q < kQcusPerAgent; ++q) partition.spec->add_qcus()->set_topology_id(q);
    partition.ready_state = yorngrpc::PS_ACTIVE;
    partition.qcuof_server_version = "1.18.0";
  }
  return document;
}

// A state file holding BenchDocument(partitions), or another document,
// removed at the end.
class BenchStateFile {
 public:
  explicit BenchStateFile(int partitions) : BenchStateFile(BenchDocument(partitions)) {}
  explicit BenchStateFile(const StateDocument& document) {
    const char* folder = std::getenv("QAVO_BENCH_DIR");
    std::string pattern =
        ((folder != nullptr ? std::filesystem::path(folder) : std::filesystem::temp_directory_path()) /
         "qavo-storage-bench-XXXXXX")
            .string();
    folder_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    path_ = (std::filesystem::path(folder_) / "qavo-server.json").string();
    const std::string content = WriteStateDocument(document).value();
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file != nullptr) {
      std::fwrite(content.data(), 1, content.size(), file);
      std::fclose(file);
    }
    bytes_ = content.size();
  }
  ~BenchStateFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::string& path() const { return path_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::string folder_;
  std::string path_;
  std::size_t bytes_ = 0;
};

}  // namespace qavo::bench
