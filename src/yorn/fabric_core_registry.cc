// The fabric core object's life and its registry operations: opening,
// adding, closing, renaming and looking up agent connections, and the
// platform check of a new agent.

#include "yorn/fabric_core.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/async/parallel_map.h"
#include "base/error/status_error.h"
#include "base/os/host_port.h"
#include "model/error_builders.h"
#include "model/platform.h"
#include "qavoadmin.pb.h"
#include "yorn/yorn_metrics.h"

namespace qavo {

// Looks after the agent connections that the rest of the core works with. A connection is made by
// the agent factory, or handed in ready-made, then dialled, and enters the registry only if the
// dial succeeded; lookups, renames and closes then go through the registry. The platform check
// uses a temporary connection that stays out of it. Metrics are not set up by construction but by
// a separate call to InitMetrics.
FabricCore::FabricCore(LoggerPtr logger, metrics::ExporterPtr exporter, AgentFactory agent_factory, Executor& executor,
                       FabricCoreTimings timings)
    : logger_(std::move(logger)),
      exporter_(std::move(exporter)),
      agent_factory_(std::move(agent_factory)),
      executor_(executor),
      timings_(timings) {}

// Does not call Close; shutting the agents down in an orderly way, with failures logged, is a call
// of its own.
FabricCore::~FabricCore() = default;

void FabricCore::InitMetrics() {
  if (exporter_) InitYornMetrics(*exporter_, *logger_);
}

Result<void> FabricCore::OpenAgent(const AgentID& id, const std::string& host, std::uint32_t port,
                                   const std::string& server_version, bool ignore_version) {
  Result<AgentPtr> agent = DialNewAgent({id, host, port}, server_version, ignore_version);
  if (!agent) return Fail(agent.error());
  registry_.Append(std::move(*agent));
  return {};
}

// Dials side by side but registers in the order given, up to the first failure. If A and C succeed
// while B and D fail, A is registered, C is closed and B's error is returned; D's error is
// dropped.
Result<void> FabricCore::OpenAgents(const std::vector<AgentAddress>& agents, const std::string& server_version,
                                    bool ignore_version) {
  std::vector<Result<AgentPtr>> dialled = ParallelMap(
      Context::Background(), agents,
      [&](const Context&, const AgentAddress& agent) { return DialNewAgent(agent, server_version, ignore_version); },
      executor_);
  // Equal to end() when all dials succeeded. The loop below moves the pointers out but leaves the
  // vector's elements in place, so this iterator stays valid.
  const auto failed = std::ranges::find_if(dialled, [](const Result<AgentPtr>& agent) { return !agent.has_value(); });
  for (auto agent = dialled.begin(); agent != failed; ++agent) registry_.Append(std::move(**agent));
  if (failed == dialled.end()) return {};
  // The agents set up after the first failure are not registered.
  for (auto agent = std::next(failed); agent != dialled.end(); ++agent) {
    // Entries that failed hold no agent to close.
    if (*agent) (void)(**agent)->Close();
  }
  return Fail(failed->error());
}

Result<void> FabricCore::AddAgent(AgentPtr agent) {
  // Dialled through a reference first; the pointer is given away only once the dial has succeeded.
  if (Result<void> dialled = DialForRegistry(*agent); !dialled) return dialled;
  registry_.Append(std::move(agent));
  return {};
}

Result<AgentPtr> FabricCore::DialNewAgent(const AgentAddress& address, const std::string& server_version,
                                          bool ignore_version) const {
  Result<AgentPtr> agent = agent_factory_(
      {address.id, JoinHostPort(address.host, std::to_string(address.port)), server_version, ignore_version});
  if (!agent) return Fail(agent.error());
  if (Result<void> dialled = DialForRegistry(**agent); !dialled) return Fail(dialled.error());
  return agent;
}

// Validity is asked only after a failed dial, to choose the error: an invalid agent is reported
// with that reason in place of the dial's. The text is new, but the original error is wrapped
// inside.
Result<void> FabricCore::DialForRegistry(Agent& agent) {
  if (Result<void> dialled = agent.Dial(); !dialled) {
    if (Result<void> valid = agent.IsValid(); !valid) {
      return Fail(Error::Wrap(fmt::format("agent not valid: {}", StatusErrorText(valid.error())), valid.error()));
    }
    return Fail(Error::Wrap(fmt::format("unable to add agent {}: {}", agent.ID(), StatusErrorText(dialled.error())),
                            dialled.error()));
  }
  return {};
}

Result<void> FabricCore::CloseAgent(const AgentID& id) { return registry_.CloseAndRemove(id); }

void FabricCore::RenameAgent(const AgentID& current, const AgentID& renamed) { registry_.Rename(current, renamed); }

AgentIDs FabricCore::ListAgents() const { return registry_.ListIDs(); }

std::map<AgentID, AgentPtr> FabricCore::Agents() const {
  std::map<AgentID, AgentPtr> agents;
  // The snapshot's pointers are this method's own, so moving them leaves the registry as it is.
  // Should two agents share an id, the later one wins.
  for (AgentPtr& agent : registry_.Snapshot()) agents.insert_or_assign(agent->ID(), std::move(agent));
  return agents;
}

// Turns the registry's null into an error, so a caller that checked the result can use the pointer
// without a null check.
Result<AgentPtr> FabricCore::GetAgentByID(const AgentID& id) const {
  AgentPtr agent = registry_.Find(id);
  if (!agent) return Fail(ErrAgentNotFound(id));
  return agent;
}

// Checks an agent before it is registered: it opens a temporary connection, asks for the agent's
// description and refuses a platform that cannot be used. Success leaves nothing behind in the
// registry.
Result<void> FabricCore::ValidateAgentPlatformType(const Context& ctx, const yorngrpc::CreateAgentRequest& request,
                                                   const std::string& server_version, bool ignore_version) {
  const AgentID id(request.agent().id());
  const yorngrpc::AgentSpec& spec = request.agent().spec();
  // The address is formed as OpenAgent forms it, so that an IPv6 host is
  // reached here as it will be once the agent is registered.
  Result<AgentPtr> agent =
      agent_factory_({id, JoinHostPort(spec.host(), std::to_string(spec.port())), server_version, ignore_version});
  if (!agent) return Fail(agent.error());
  const AgentPtr& temporary = *agent;
  // Closes the temporary connection on each return below, a failed dial included. Declared after
  // `agent`, it is destroyed first, while the connection object still exists.
  struct CloseOnExit {
    Agent& agent;
    ~CloseOnExit() { (void)agent.Close(); }
  } close_on_exit{*temporary};

  if (Result<void> dialled = temporary->Dial(); !dialled) {
    return Fail(
        Error::Wrap(fmt::format("unable to dial agent {}: {}", id, StatusErrorText(dialled.error())), dialled.error()));
  }
  Result<yorngrpc::InfoReply> info = temporary->GetInfo(ctx);
  if (!info) return Fail(info.error());
  Result<Platform> platform = ToPlatform(info->platform());
  if (!platform) return Fail(platform.error());
  // A platform can be refused in two ways: the conversion above fails, or it succeeds and gives
  // UNSUPPORTED.
  if (*platform == Platform::UNSUPPORTED) return Fail(Error(fmt::format("unsupported agent platform: {}", id)));
  return {};
}

void FabricCore::Close() {
  // The registry is emptied before the first agent is closed, so lookups stop finding agents at
  // once and a second Close has none of these left to close.
  const std::vector<AgentPtr> agents = registry_.TakeAll();
  // Closing is local (it ends the calls still running); one task per agent
  // keeps a long list from closing one by one.
  const auto closed = ParallelMap(
      Context::Background(), agents, [](const Context&, const AgentPtr& agent) { return agent->Close(); }, executor_);
  // One agent's failure does not keep the others from closing, and as the method returns nothing,
  // the log is where it shows.
  for (const Result<void>& result : closed) {
    if (!result) logger_->Error("failed_to_close_agent", "what", StatusErrorText(result.error()));
  }
}

}  // namespace qavo
