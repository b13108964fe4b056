/*
 * Registers the create, get, list, remove and rename commands for clusters and carries them out
 * through the controller client held in the shared CmdConfigs. An action that takes names checks
 * them before it calls the controller, then prints a table, JSON or a success line. A failure that
 * ends a command goes back as a Result, while trouble with a cluster's allocation during removal
 * is written to the error stream at once and the command goes on. The actions keep a reference to
 * the configuration, so it must outlive the registered commands.
 */
#include "cli/cluster/cluster_commands.h"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/support/status_code_enum.h>

#include "cli/client/client_lookups.h"
#include "cli/cluster/cluster_tables.h"
#include "cli/cluster/create_cluster_by_agents.h"
#include "cli/completion/completion_providers.h"
#include "cli/completion/fixed_name_completions.h"
#include "cli/frame/admin_command_helpers.h"
#include "cli/output/cli_messages.h"
#include "cli/output/json_output.h"
#include "cli/output/reply_json_output.h"
#include "qavoadmin.pb.h"

namespace qavo::cli {

namespace {

// `vars` is a copy, so the cluster name set here does not reach the options object that the
// registered flags write to. Only the number of arguments is checked at this level; the agent list
// and the topology names are left to CreateClusterByAgents, whose error is wrapped below.
Result<void> CreateCluster(const CmdConfigs& config, CreateClusterOptions vars, Command::Args args) {
  if (args.empty()) {
    return Fail(FormatCliErrorf("create cluster", "",
                                "Cluster name must be provided. Use \"--help\" to get the command syntax"));
  }
  if (args.size() > 1) {
    return Fail(
        FormatCliErrorf("create cluster", "", "Too many arguments provided. Use \"--help\" to get the command syntax"));
  }
  vars.cluster_name = args[0];
  if (const Result<void> created = CreateClusterByAgents(config, vars); !created) {
    return Fail(FormatCliError("create cluster", vars.cluster_name, created.error()));
  }
  return {};
}

Result<void> GetCluster(const CmdConfigs& config, Command::Args args) {
  if (args.size() != 1) {
    return Fail(FormatCliErrorf("get cluster", "", "exactly one cluster name should be provided on the command line"));
  }
  const Result<yorngrpc::Cluster> cluster = GetClusterByID(*config.client, config.ctx, args[0]);
  if (!cluster) return Fail(FormatCliError("get cluster", args[0], cluster.error()));
  if (config.show_json) return PrintJson(config, RecordJson(*cluster));
  ClusterDetailsTable(*cluster).Fprint(config.Out());
  return {};
}

Result<void> ListClusters(const CmdConfigs& config) {
  const Result<std::vector<yorngrpc::Cluster>> clusters = config.client->ListClusters(config.ctx);
  if (!clusters) return Fail(FormatCliError("list clusters", "", clusters.error()));
  // JSON is handled before the check for an empty list: with no clusters it prints a reply without
  // entries, while the table form fails with a hint to create one.
  if (config.show_json) {
    // The client returns a plain vector, so the reply message is rebuilt around it to give ToJSON
    // the `clusters` field.
    yorngrpc::ListClustersReply reply;
    reply.mutable_clusters()->Assign(clusters->begin(), clusters->end());
    return PrintJson(config, ToJSON(reply));
  }
  if (clusters->empty()) {
    return Fail(FormatCliErrorf("list clusters", "",
                                "No cluster has been added yet! Use \"create cluster\" command to add clusters"));
  }
  ClusterListTable(*clusters).Fprint(config.Out());
  return {};
}

// Writes the failure instead of returning it, because a returned error would end the removal of
// the remaining clusters.
void ReportAllocationFailure(const CmdConfigs& config, const std::string& name, const Error& err) {
  config.Err() << FormatCliError("remove allocation", name, err).message() << "\n";
}

// The cluster's default allocation, the one of the cluster's name over that
// cluster, is optional: its absence is silent, and other failures are
// reported without stopping the removal. An allocation of that name over
// another cluster is not the default one and stays.
void RemoveClusterAllocation(const CmdConfigs& config, const std::string& name) {
  yorngrpc::GetAllocationRequest lookup;
  lookup.set_allocation_id(name);
  const Result<yorngrpc::GetAllocationReply> found = config.client->GetAllocation(config.ctx, lookup);
  if (!found) {
    if (found.error().code() != grpc::StatusCode::NOT_FOUND) ReportAllocationFailure(config, name, found.error());
    return;
  }
  // Matching the id alone is not enough: for cluster c5, an allocation c5 whose spec names cluster
  // c1 is left in place.
  if (found->allocation().spec().cluster_id() != name) return;
  yorngrpc::RemoveAllocationRequest request;
  request.set_allocation_id(name);
  const Result<void> removed = config.client->RemoveAllocation(config.ctx, request);
  // The allocation can disappear between the lookup and this call, so NOT_FOUND is silent here as
  // well.
  if (removed) {
    PrintSuccess(config, "remove allocation", name);
  } else if (removed.error().code() != grpc::StatusCode::NOT_FOUND) {
    ReportAllocationFailure(config, name, removed.error());
  }
}

// Works through the names in order and stops at the first cluster that cannot be removed. Clusters
// before it stay removed and names after it are not tried, so the success lines printed so far
// tell how far the command came.
Result<void> RemoveClusters(const CmdConfigs& config, Command::Args args) {
  if (args.empty()) return Fail(FormatCliErrorf("remove cluster", "", "No cluster specified"));
  for (const std::string& name : args) {
    RemoveClusterAllocation(config, name);
    // The allocation goes before its cluster, so when this call fails the allocation may already
    // be gone; it is not created again.
    if (const Result<void> removed = config.client->RemoveCluster(config.ctx, name); !removed) {
      return Fail(FormatCliError("remove cluster", name, removed.error()));
    }
    PrintSuccess(config, "remove cluster", name);
  }
  return {};
}

Result<void> RenameCluster(const CmdConfigs& config, Command::Args args) {
  // This must pass before the two arguments are indexed below, as it refuses a missing old or new
  // name. It also refuses extra arguments and two equal names.
  if (const Result<void> checked = CheckRenameArgs("rename cluster", "cluster", args); !checked) return checked;
  yorngrpc::RenameClusterRequest request;
  request.set_old_cluster_id(args[0]);
  request.set_new_cluster_id(args[1]);
  const Result<yorngrpc::RenameClusterReply> renamed = config.client->RenameCluster(config.ctx, request);
  if (!renamed) return Fail(FormatCliError("rename cluster", "", renamed.error()));
  // The new name shown is the one the controller replied with, not the one typed.
  PrintSuccess(config, "rename cluster", fmt::format("{} --> renamed to --> {}", args[0], renamed->new_cluster_id()));
  return {};
}

}  // namespace

void AddClusterCommands(const CommandGroups& groups, CmdConfigs& config) {
  const CompletionProvider cluster_ids = FirstArgumentOnly(ListClusterCompletions(config, false));

  // The flags below write into this object through raw pointers, and the action of the create
  // command holds a share of it. That share keeps the object alive after this function returns,
  // when the flags are parsed and the action reads them.
  auto create_vars = std::make_shared<CreateClusterOptions>();
  Command& create = AddEntityCommand(*groups.create, "cluster CLUSTER_NAME", "Create a cluster",
                                     "Add/create a cluster on the QAVO Controller.");
  create.SetArgumentCompletion(NoArgumentCompletions).SetAction([&config, create_vars](Command&, Command::Args args) {
    return CreateCluster(config, *create_vars, args);
  });
  // The list grows with each use of the flag: `--agents b,a --agents c` gives b, a, c in that
  // order.
  create.Options()
      .AddTextList("agents", '\0', &create_vars->agent_list, "Specify a comma separated list of agents")
      .SetCompletion(ListAgentCompletions(config, true));
  create.Options()
      .AddText("topology", 't', &create_vars->qcu_link_domain_topology, "Specify the QCU-Link topology")
      .SetCompletion(ListQcuLinkDomainTopologyCompletions());
  create.Options()
      .AddText("cluster-topology", '\0', &create_vars->cluster_topology, "Specify the GW-Link topology")
      .SetCompletion(ListGatewayLinkDomainTopologyCompletions());
  create.Options().AddInt("num-qculinkdomains", '\0', &create_vars->num_qcu_link_domains,
                          "Specify number of QCU-Link domains when creating cluster by agents");
  create.Options().AddBool("create-default-allocation", '\0', &create_vars->create_default_allocation,
                           "Create a default allocation upon successful creation of the cluster");

  AddEntityCommand(*groups.get, "cluster CLUSTER_NAME", "Get info for a cluster",
                   "Get information for an existing cluster on the QAVO Controller.")
      .SetArgumentCompletion(cluster_ids)
      .SetAction([&config](Command&, Command::Args args) { return GetCluster(config, args); });

  AddEntityCommand(*groups.list, "cluster", "List available clusters",
                   "List available clusters on the QAVO Controller.")
      .SetAliases({"clusters"})
      .SetArgumentCompletion(NoArgumentCompletions)
      .SetAction([&config](Command&, Command::Args) { return ListClusters(config); });

  AddEntityCommand(*groups.remove, "cluster CLUSTER_NAME", "Remove a cluster",
                   "Remove a cluster from the QAVO Controller.")
      .SetArgumentCompletion(cluster_ids)
      .SetAction([&config](Command&, Command::Args args) { return RemoveClusters(config, args); });

  AddEntityCommand(*groups.rename, "cluster OLD_CLUSTER NEW_CLUSTER", "Rename available clusters",
                   "Rename available clusters on the QAVO Controller.")
      .SetAliases({"clusters"})
      .SetArgumentCompletion(cluster_ids)
      .SetAction([&config](Command&, Command::Args args) { return RenameCluster(config, args); });
}

}  // namespace qavo::cli
