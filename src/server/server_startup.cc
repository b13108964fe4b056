// The service object's restore from the state file at start-up: every
// stored agent is reopened in the fabric core, the service-discovery file
// is written, and every stored partition is registered with the partition
// controller as it was stored, without touching the machines. The agents'
// self-descriptions that the partitions are resolved with are asked for
// once, and once more from the agents that were not up (StartupInspection).
#include <algorithm>
#include <utility>
#include <vector>

#include "base/parallel_map.h"
#include "controller/partition_cluster_resolver.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "server/server.h"
#include "server/startup_inspection.h"

namespace qavo {
namespace {

// The records of `states` in identifier order: the partitions are logged,
// and the first failure is chosen, the same way from one run to the next.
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

// A stored partition resolved and ready to be registered with the
// controller.
struct StartupRegistration {
  AllocationPartitionID key;
  fabric::Partition partition;
  PartitionControllerOptions options;
};

// The first failure of steps taken side by side, in the order of the steps.
Result<void> FirstFailure(const std::vector<Result<void>>& outcomes) {
  const auto failed = std::ranges::find_if(outcomes, [](const Result<void>& each) { return !each.has_value(); });
  return failed == outcomes.end() ? Result<void>() : *failed;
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
  // One after the other, in identifier order: the agents are listed in the
  // order they were opened.
  for (const auto& [id, agent] : SortedByID(std::move(*agents))) {
    const yorngrpc::AgentSpec& spec = SpecOf(agent.spec);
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
  PartitionClusterResolver clusters(storage_);
  std::vector<StartupRegistration> registrations;
  for (const auto& [key, partition] : SortedByID(std::move(*partitions))) {
    const yorngrpc::PartitionSpec& spec = SpecOf(partition.spec);
    log_->Notice("startup_open_partition", "partition_id", key.String(), "size", spec.qcus_size());
    Result<fabric::Partition> resolved = clusters.Resolve(spec, inspection.Infos());
    // An agent that was down may have come up while the server starts.
    if (inspection.AskAgainFor(resolved)) {
      resolved = clusters.Resolve(spec, inspection.Infos());
    }
    if (!resolved) return Fail(resolved.error());
    resolved->ready_state = partition.ready_state;
    registrations.push_back({.key = key,
                             .partition = std::move(*resolved),
                             .options = {.configure_mode = fabric::ConfigureMode::QCUOF,
                                         .startup = true,
                                         .disable_auto_reset = partition.disable_auto_reset,
                                         .partition_config = std::nullopt,
                                         .relocatable = partition.relocatable}});
  }
  // The controller asks an active partition's agents for its configuration
  // again; the partitions are registered side by side so that those
  // questions do not wait for one another.
  return FirstFailure(ParallelMap(Context::Background(), registrations,
                                  [this](const Context&, const StartupRegistration& registration) {
                                    return controller_.OpenPartition(registration.key, registration.partition,
                                                                     registration.options);
                                  },
                                  yorn_.executor()));
}

}  // namespace qavo
