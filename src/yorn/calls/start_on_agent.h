// StartOnAgent starts an operation in its asynchronous form on an agent
// that the fan-out names by id: the fan-outs over a partition's machines
// look each agent up as its operation starts, so an agent removed meanwhile
// is no longer asked. StartOnEveryAgentThen is the fan-out over the
// machines of a partition's QCUs, which nobody waits for.
//
// Thread-safety: as the registry lookup and the agent's operations.
#pragma once

#include <utility>
#include <vector>

#include "agent/agent.h"
#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/async/started_map_then.h"
#include "model/agent_id.h"
#include "yorn/yorn.h"

namespace qavo {

// Starts `operation(agent, done)` on the agent registered as `id`, which is
// kept until the operation has ended; fails `done` with the lookup's error
// when there is none.
template <typename Out, typename Operation>
void StartOnAgent(const Yorn& yorn, const AgentID& id, Completion<Out> done, Operation operation) {
  Result<AgentPtr> agent = yorn.GetAgentByID(id);
  if (!agent) return done(Fail(agent.error()));
  Agent& asked = **agent;
  operation(asked, Completion<Out>([agent = std::move(*agent), done = std::move(done)](Result<Out> outcome) {
              done(std::move(outcome));
            }));
}

// One operation per agent of `qcus`, all at once, each started by
// `start(agent id, hw ids, context, done)`; the first failure cancels the
// others. `done` receives it, or success once every agent's operation has
// succeeded, on the thread that ends the last of them. `start` is called
// before this returns; `qcus` must stay alive until `done` has been called.
template <typename Start>
void StartOnEveryAgentThen(const Context& ctx, const QcusByAgent& qcus, Start start, Completion<void> done) {
  std::vector<const QcusByAgent::value_type*> entries;
  entries.reserve(qcus.size());
  for (const auto& entry : qcus) entries.push_back(&entry);
  StartedAllThen<void>(
      ctx, std::move(entries),
      [&start](const Context& call_ctx, const QcusByAgent::value_type* entry, Completion<void> ended) {
        start(entry->first, entry->second, call_ctx, std::move(ended));
      },
      std::move(done));
}

}  // namespace qavo
