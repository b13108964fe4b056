// The service object's restore from the state file at start-up: every
// stored agent is reopened in the fabric core, the service-discovery file
// is written, and every stored partition is registered with the partition
// controller as it was stored, without touching the machines. The agents'
// self-descriptions that the partitions are resolved with are asked for
// once, and once more from the agents that were not up (StartupInspection).
// The QCUoF configurations of the active partitions are asked for all at
// once and waited for in one place before the partitions are registered.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/async/started_map.h"
#include "controller/placement/partition_cluster_resolver.h"
#include "controller/records/partition_config.h"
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

// Asks the agents of every active partition among `registrations` for its
// QCUoF configuration, every question at once, and waits once for all the
// answers. A partition gets its configuration; one whose agents cannot
// describe it is registered in error (the store keeps it active), for the
// health and retry loops to take over.
void AskStartupConfigs(Yorn& yorn, std::chrono::nanoseconds timeout, std::vector<StartupRegistration>& registrations) {
  std::vector<StartupRegistration*> active;
  for (StartupRegistration& registration : registrations) {
    if (registration.partition.ready_state == yorngrpc::PS_ACTIVE) active.push_back(&registration);
  }
  // Every question starts now, so one deadline is each one's own.
  const Context deadline = Context::Background().WithTimeout(timeout);
  std::vector<Result<yorngrpc::PartitionConfig>> configs = StartedMap<yorngrpc::PartitionConfig>(
      active, [&](StartupRegistration* registration, Completion<yorngrpc::PartitionConfig> done) {
        StartGetPartitionConfig(deadline, yorn, registration->partition, std::move(done));
      });
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (configs[i]) {
      active[i]->options.partition_config = std::move(*configs[i]);
    } else {
      active[i]->partition.ready_state = yorngrpc::PS_ERROR;
    }
  }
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
  AskStartupConfigs(yorn_, partition_config_timeout_, registrations);
  for (StartupRegistration& registration : registrations) {
    if (auto opened =
            controller_.OpenPartition(registration.key, std::move(registration.partition), registration.options);
        !opened) {
      return opened;
    }
  }
  return {};
}

}  // namespace qavo
