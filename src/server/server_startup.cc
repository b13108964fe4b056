// The service object's restore from the state file at start-up: every
// stored agent is reopened in the fabric core, the service-discovery file
// is written, and every stored partition is registered with the partition
// controller as it was stored, without touching the machines. The agents'
// self-descriptions that the partitions are resolved with are asked for
// once, and once more from the agents that were not up (StartupInspection).
#include <algorithm>
#include <utility>
#include <vector>

#include "controller/placement_lookups.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "server/server.h"
#include "server/startup_inspection.h"

namespace qavo {
namespace {

// The records of `states` in identifier order: the log of a start-up reads
// the same from one run to the next.
template <typename States>
std::vector<std::pair<typename States::key_type, typename States::mapped_type>> SortedByID(States states) {
  std::vector<std::pair<typename States::key_type, typename States::mapped_type>> sorted(
      std::make_move_iterator(states.begin()), std::make_move_iterator(states.end()));
  std::ranges::sort(sorted, {}, &decltype(sorted)::value_type::first);
  return sorted;
}

// A stored record without definition reads as an empty one.
template <typename Spec>
const Spec& SpecOf(const OptionalMessage<Spec>& spec) {
  return spec ? *spec : Spec::default_instance();
}

}  // namespace

Result<void> Server::Startup() {
  if (auto opened = OpenStoredAgents(); !opened) return opened;
  if (auto written = WritePrometheusSDConfigFile(); !written) return written;
  return OpenStoredPartitions();
}

Result<void> Server::OpenStoredAgents() {
  Result<AgentStates> agents = storage_.ListAgents();
  if (!agents) return Fail(agents.error());
  for (const auto& [id, agent] : SortedByID(std::move(*agents))) {
    const yorngrpc::AgentSpec& spec = SpecOf(agent.Spec);
    log_->Notice("startup_open_agent", "agent_id", id.String(), "host", spec.host(), "port", spec.port());
    if (auto opened = yorn_.OpenAgent(id, spec.host(), spec.port(), version_, ignore_agent_version_); !opened) {
      return opened;
    }
  }
  return {};
}

Result<void> Server::OpenStoredPartitions() {
  Result<AllocatedPartitionStates> partitions = storage_.ListAllPartitions();
  if (!partitions) return Fail(partitions.error());
  StartupInspection inspection(yorn_);
  for (const auto& [key, partition] : SortedByID(std::move(*partitions))) {
    const yorngrpc::PartitionSpec& spec = SpecOf(partition.Spec);
    log_->Notice("startup_open_partition", "partition_id", key.String(), "size", spec.qcus_size());
    Result<fabric::Partition> resolved = LookupPartitionCluster(spec, storage_, inspection.Infos());
    // An agent that was down may have come up while the server starts.
    if (inspection.AskAgainFor(resolved)) {
      resolved = LookupPartitionCluster(spec, storage_, inspection.Infos());
    }
    if (!resolved) return Fail(resolved.error());
    resolved->ReadyState = partition.ReadyState;
    const PartitionControllerOptions options{.ConfigureMode = fabric::ConfigureMode::QCUOF,
                                             .Startup = true,
                                             .DisableAutoReset = partition.DisableAutoReset,
                                             .PartitionConfig = std::nullopt,
                                             .Relocatable = partition.Relocatable};
    if (auto opened = controller_.OpenPartition(key, std::move(*resolved), options); !opened) return opened;
  }
  return {};
}

}  // namespace qavo
