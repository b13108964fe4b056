/*
 * Upgrades a stored document one version at a time, with functions looked up by source and target
 * version. Each step checks the stored version, takes listings from `store`, changes copies of the
 * records, writes them back and sets the new version last. The steps up to version 5 put records
 * straight into the document through `state`; the step to 6 uses store operations for its records,
 * and their checks make the order of its deletions and insertions matter. An error returns at once
 * and undoes nothing here, so restoring the document is up to the caller.
 */
#include "storage/state_migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/text/quote.h"
#include "model/agent_exporter_defaults.h"
#include "storage/record_views.h"
#include "storage/storage_errors.h"

namespace qavo {
namespace {

// The gateway-link topology number that the schema no longer names.
constexpr int kRetiredGatewayTopology = 1;

using Warnings = std::vector<std::string>;

// Keeps a step from being applied twice: after a successful step from 2 to 3 the store reports 3,
// so a second run fails here before it changes a record.
Result<void> ExpectStoredVersion(Storage& store, std::uint32_t from) {
  const Result<std::uint32_t> stored = store.GetVersion();
  if (!stored) return Fail(stored.error());
  if (*stored != from) return Fail(ErrMigrationStepMismatch(from, *stored));
  return {};
}

// Steps call this after their record changes, so a document that carries the new version has been
// converted completely.
Result<void> SetStoredVersion(StateSource& state, std::uint32_t version) {
  return state.Update([version](StateDocument& document) -> Result<void> {
    document.version = version;
    return {};
  });
}

// The entries of a listing in ascending key order, so that a step changes
// records and reports them in a fixed order.
template <typename Listing>
std::vector<const typename Listing::value_type*> InKeyOrder(const Listing& listing) {
  // The pointers lead into `listing`, which must outlive them and stay unchanged; callers pass a
  // named local result, not a temporary.
  std::vector<const typename Listing::value_type*> entries;
  entries.reserve(listing.size());
  for (const auto& entry : listing) entries.push_back(&entry);
  std::ranges::sort(entries, {}, [](const auto* entry) { return entry->first; });
  return entries;
}

Result<Warnings> MigrateFrom2To3(Storage& store, StateSource& state) {
  if (auto checked = ExpectStoredVersion(store, 2); !checked) return Fail(checked.error());
  const Result<AgentStates> agents = store.ListAgents();
  if (!agents) return Fail(agents.error());
  for (const auto& [id, listed] : *agents) {
    AgentState agent = listed;
    // An agent without a spec gets one here, since the exporter settings live inside it. Values
    // already set for port and path are overwritten.
    if (!agent.spec) agent.spec.emplace();
    agent.spec->mutable_exporter()->set_port(kDefaultAgentExporterPort);
    agent.spec->mutable_exporter()->set_metrics_path(std::string(kDefaultAgentExporterMetricsPath));
    auto stored = state.Update([&](StateDocument& document) -> Result<void> {
      document.agents.insert_or_assign(id, agent);
      return {};
    });
    if (!stored) return Fail(stored.error());
  }
  if (auto set = SetStoredVersion(state, 3); !set) return Fail(set.error());
  return Warnings{};
}

Result<Warnings> MigrateFrom3To4(Storage& store, StateSource& state) {
  if (auto checked = ExpectStoredVersion(store, 3); !checked) return Fail(checked.error());
  const Result<AllocatedPartitionStates> partitions = store.ListAllPartitions();
  if (!partitions) return Fail(partitions.error());
  for (const auto& [id, listed] : *partitions) {
    PartitionState partition = listed;
    partition.ready_state = yorngrpc::PS_ACTIVE;
    auto stored = state.Update([&](StateDocument& document) -> Result<void> {
      // The listing is flat, keyed by allocation and partition together, while the document nests
      // partitions under their allocation, so the two halves of the key are used separately.
      document.partitions[id.allocation_id].insert_or_assign(id.partition_id, partition);
      return {};
    });
    if (!stored) return Fail(stored.error());
  }
  if (auto set = SetStoredVersion(state, 4); !set) return Fail(set.error());
  return Warnings{};
}

Result<Warnings> MigrateFrom4To5(Storage& store, StateSource& state) {
  if (auto checked = ExpectStoredVersion(store, 4); !checked) return Fail(checked.error());
  const Result<ClusterStates> clusters = store.ListClusters();
  if (!clusters) return Fail(clusters.error());
  for (const auto& [id, listed] : *clusters) {
    ClusterState cluster = listed;
    if (!cluster.spec) cluster.spec.emplace();
    // Set whatever the cluster had before; a cluster without a spec has just been given an empty
    // one to hold it.
    cluster.spec->set_platform(yorngrpc::PT_QCUM_P1);
    auto stored = state.Update([&](StateDocument& document) -> Result<void> {
      document.clusters.insert_or_assign(id, cluster);
      return {};
    });
    if (!stored) return Fail(stored.error());
  }
  if (auto set = SetStoredVersion(state, 5); !set) return Fail(set.error());
  return Warnings{};
}

// The allocation that the step from 5 to 6 gives a cluster: named like it,
// holding all its agents.
AllocationState AllocationOfWholeCluster(const ClusterID& id, const ClusterState& cluster) {
  AllocationState allocation;
  allocation.spec.emplace();
  allocation.spec->set_cluster_id(id.String());
  const AgentIDs agents = AgentsOfCluster(cluster);
  for (const AgentID& agent : agents) allocation.spec->add_agent_ids(agent.String());
  // An empty repeated field looks the same as one never set, so the name is noted to keep the list
  // as explicitly empty.
  if (agents.empty()) allocation.spec_empty_lists.Add("agent_ids");
  return allocation;
}

// Both conditions must hold: one link domain with topology 1 matches, while two domains with
// topology 1, or a cluster without a spec, do not.
bool HasRetiredGatewayTopology(const ClusterState& cluster) {
  return cluster.spec && cluster.spec->qcu_link_domains_size() == 1 &&
         cluster.spec->topology() == kRetiredGatewayTopology;
}

// The listings are read before the first change. Users are released first, then partitions are
// taken out, then named allocations are deleted, so no user or partition record still names an
// allocation when it goes. Clusters are rewritten next, and the new allocations must exist before
// the kept partitions are inserted into them.
Result<Warnings> MigrateFrom5To6(Storage& store, StateSource& state) {
  if (auto checked = ExpectStoredVersion(store, 5); !checked) return Fail(checked.error());
  const Result<ClusterStates> listed_clusters = store.ListClusters();
  if (!listed_clusters) return Fail(listed_clusters.error());
  const Result<AllocatedPartitionStates> partitions = store.ListAllPartitions();
  if (!partitions) return Fail(partitions.error());
  const Result<AllocationStates> allocations = store.ListAllocations();
  if (!allocations) return Fail(allocations.error());
  const Result<UserStates> users = store.ListUsers();
  if (!users) return Fail(users.error());

  // A changeable copy, as the listing is const: the topology loop edits it and the allocation loop
  // reads the result. The map also fixes the order in which clusters are handled.
  std::map<ClusterID, ClusterState> clusters(listed_clusters->begin(), listed_clusters->end());

  Warnings warnings;
  for (const auto* entry : InKeyOrder(*users)) {
    if (!entry->second.spec || entry->second.spec->allocation_ids().empty()) continue;
    UserState user = entry->second;
    user.spec->clear_allocation_ids();
    user.spec_empty_lists.Add("allocation_ids");
    if (auto updated = store.UpdateUser(entry->first, user); !updated) return Fail(updated.error());
    warnings.push_back(fmt::format("remove user {} from existing allocations", Quote(entry->first.String())));
  }

  for (const auto* entry : InKeyOrder(*partitions)) {
    const AllocationPartitionID& id = entry->first;
    if (id.allocation_id.IsUnspecified()) continue;
    if (auto deleted = store.DeletePartition(id); !deleted) return Fail(deleted.error());
    warnings.push_back(fmt::format("existing partition {} in allocation {} has been deleted",
                                   Quote(id.partition_id.String()), Quote(id.allocation_id.String())));
  }

  // What is left belongs to the unnamed allocation: kept aside, to move
  // into the allocations of their clusters.
  const Result<AllocatedPartitionStates> unnamed = store.ListAllPartitions();
  if (!unnamed) return Fail(unnamed.error());
  // `kept` points into `unnamed`, a local listing, so the records can still be read for
  // reinsertion after the store has deleted them.
  const auto kept = InKeyOrder(*unnamed);
  for (const auto* entry : kept) {
    if (auto deleted = store.DeletePartition(entry->first); !deleted) return Fail(deleted.error());
  }

  for (const auto* entry : InKeyOrder(*allocations)) {
    // The unnamed allocation stays until the end of the step, where it is deleted without a
    // warning.
    if (entry->first.IsUnspecified()) continue;
    if (auto deleted = store.DeleteAllocation(entry->first); !deleted) return Fail(deleted.error());
    warnings.push_back(fmt::format("existing allocation {} has been deleted", Quote(entry->first.String())));
  }

  for (auto& [id, cluster] : clusters) {
    if (!HasRetiredGatewayTopology(cluster)) continue;
    // The cluster is replaced by deleting and inserting it. The store refuses the deletion while
    // an allocation holds one of its agents, so this comes before the new allocations are made.
    if (auto deleted = store.DeleteCluster(id); !deleted) return Fail(deleted.error());
    cluster.spec->set_topology(yorngrpc::GWLD_TT_LOOPED);
    if (auto inserted = store.InsertCluster(id, cluster); !inserted) return Fail(inserted.error());
  }

  for (const auto& [id, cluster] : clusters) {
    auto inserted = store.InsertAllocation(AllocationID(id.String()), AllocationOfWholeCluster(id, cluster));
    if (!inserted) return Fail(inserted.error());
  }

  for (const auto* entry : kept) {
    PartitionState partition = entry->second;
    if (!partition.spec) partition.spec.emplace();
    partition.spec->set_allocation_id(partition.spec->cluster_id());
    // For example, partition p1 of cluster c1 moves from the unnamed allocation to allocation c1
    // and keeps its own identifier. A cluster identifier with no allocation of that name makes the
    // insertion fail, and the step with it.
    const AllocationPartitionID moved{AllocationID(partition.spec->cluster_id()), entry->first.partition_id};
    if (auto inserted = store.InsertPartition(moved, partition); !inserted) return Fail(inserted.error());
  }

  // The listing from the start of the step still answers this, because the loop above passed over
  // the unnamed allocation.
  if (allocations->contains(AllocationID())) {
    if (auto deleted = store.DeleteAllocation(AllocationID()); !deleted) return Fail(deleted.error());
  }
  if (auto set = SetStoredVersion(state, 6); !set) return Fail(set.error());
  return warnings;
}

}  // namespace

// The table is built on the first call and shared by later ones. A new step needs an entry here to
// be found.
const MigrationPaths& StateMigrationPaths() {
  static const MigrationPaths kPaths = {
      {2, {{3, MigrateFrom2To3}}},
      {3, {{4, MigrateFrom3To4}}},
      {4, {{5, MigrateFrom4To5}}},
      {5, {{6, MigrateFrom5To6}}},
  };
  return kPaths;
}

}  // namespace qavo
