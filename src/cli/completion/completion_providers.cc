/*
 * Makes completion providers out of the controller's listings. A lister fetches identifiers or an
 * error, and IdCompletions() wraps it in a provider that calls the controller afresh at each
 * completion. The public functions pair a lister with a list mode and a directive. NoCompletions()
 * and FirstArgumentOnly() make no call of their own; the latter decides from the arguments already
 * given whether to ask the provider it holds.
 */
#include "cli/completion/completion_providers.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/completion/slice_completion.h"
#include "cli/frame/command.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo::cli {

namespace {

using IdLister = std::function<Result<std::vector<std::string>>(CmdConfigs& config)>;

// The identifiers of `items`, each named by `id`.
template <typename Item>
Result<std::vector<std::string>> Ids(Result<std::vector<Item>> items, const std::string& (Item::*id)() const) {
  if (!items) return Fail(items.error());
  std::vector<std::string> ids;
  // `id` is a pointer to a member function, which lets one template read clusters, partitions and
  // users.
  for (const Item& item : *items) ids.push_back((item.*id)());
  return ids;
}

// Offers the identifiers that `lister` gets from the controller.
CompletionProvider IdCompletions(CmdConfigs& config, IdLister lister, bool list, int directive) {
  // `config` is captured by reference and must outlive the provider. This also means that its
  // client is read when the completion runs, after the pre-run, and not when the command tree is
  // built.
  return [&config, lister = std::move(lister), list, directive](const Command&, Command::Args,
                                                                std::string_view to_complete) -> Completions {
    const Result<std::vector<std::string>> ids = lister(config);
    if (!ids) return {{}, kCompletionError};
    // List mode ignores `directive`: no blank may follow, as another comma and item can. With
    // agents ag1 to ag3, "ag1," offers "ag1,ag2" and "ag1,ag3".
    if (list) return {AutocompleteSliceFlags(to_complete, *ids), kCompletionNoSpace};
    // All identifiers are returned, whatever `to_complete` holds; the bash script keeps those that
    // begin with the word.
    return {*ids, directive};
  };
}

Result<std::vector<std::string>> AgentIds(CmdConfigs& config) {
  Result<std::vector<yorngrpc::ListAgentsReply_Entry>> entries = config.client->ListAgents(config.ctx);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> ids;
  for (const yorngrpc::ListAgentsReply_Entry& entry : *entries) {
    // An entry without an agent would otherwise add an empty identifier, since protobuf returns a
    // default message for an unset field.
    if (entry.has_agent()) ids.push_back(entry.agent().id());
  }
  return ids;
}

Result<std::vector<std::string>> ClusterIds(CmdConfigs& config) {
  return Ids(config.client->ListClusters(config.ctx), &yorngrpc::Cluster::id);
}

Result<std::vector<std::string>> AllocationIds(CmdConfigs& config) {
  // This call returns the whole reply and not a vector of items, so Ids() does not fit and the
  // loop is written out.
  Result<yorngrpc::ListAllocationsReply> reply = config.client->ListAllocations(config.ctx);
  if (!reply) return Fail(reply.error());
  std::vector<std::string> ids;
  for (const yorngrpc::Allocation& allocation : reply->allocations()) ids.push_back(allocation.id());
  return ids;
}

Result<std::vector<std::string>> PartitionIds(CmdConfigs& config) {
  return Ids(config.client->ListPartitions(config.ctx, yorngrpc::ListPartitionsRequest()), &yorngrpc::Partition::id);
}

Result<std::vector<std::string>> UserIds(CmdConfigs& config) {
  return Ids(config.client->ListUsers(config.ctx), &yorngrpc::User::id);
}

}  // namespace

CompletionProvider ListAgentCompletions(CmdConfigs& config, bool list) {
  return IdCompletions(config, AgentIds, list, kCompletionDefault);
}

CompletionProvider ListClusterCompletions(CmdConfigs& config, bool list) {
  return IdCompletions(config, ClusterIds, list, kCompletionDefault);
}

CompletionProvider ListAllocationCompletions(CmdConfigs& config, bool list) {
  return IdCompletions(config, AllocationIds, list, kCompletionDefault);
}

CompletionProvider ListPartitionCompletions(CmdConfigs& config) {
  // The directive keeps the shell from offering file names when no partition fits; agents,
  // clusters and allocations leave that open with the default.
  return IdCompletions(config, PartitionIds, false, kCompletionNoFileComp);
}

CompletionProvider ListUserCompletions(CmdConfigs& config) {
  return IdCompletions(config, UserIds, false, kCompletionNoFileComp);
}

CompletionProvider NoCompletions() {
  return [](const Command&, Command::Args, std::string_view) -> Completions { return {{}, kCompletionNoFileComp}; };
}

CompletionProvider FirstArgumentOnly(CompletionProvider provider) {
  return [provider = std::move(provider)](const Command& command, Command::Args args,
                                          std::string_view to_complete) -> Completions {
    // Options are not counted among `args`, so "-q get agent" still completes its first argument.
    // Once one is given, the wrapped provider is not called, which also spares the request to the
    // controller.
    if (!args.empty()) return {{}, kCompletionNoFileComp};
    return provider(command, args, to_complete);
  };
}

}  // namespace qavo::cli
