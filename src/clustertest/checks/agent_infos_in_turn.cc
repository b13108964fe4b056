#include "clustertest/checks/agent_infos_in_turn.h"

#include <cstddef>
#include <memory>
#include <utility>

#include "agent/agent.h"
#include "base/async/completion.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/calls/start_on_agent.h"

namespace qavo {
namespace {

// The read under way, held by the completion of its current call. The
// context is its own copy: the thread that starts a call may still be
// inside it when a later answer ends the read and the caller returns. The
// rest is the waiting caller's, used only until `done` has been called.
struct InfosInTurn {
  const Context ctx;
  const Yorn& yorn;
  const AgentIDs& ids;
  const AgentInfoReader& read;
  Completion<void> done;
};

void AskFrom(std::shared_ptr<InfosInTurn> run, std::size_t next) {
  if (next == run->ids.size()) return run->done({});
  // Held while the call is being started, however soon it ends.
  const std::shared_ptr<const InfosInTurn> asking = run;
  StartOnAgent<yorngrpc::InfoReply>(
      asking->yorn, asking->ids[next],
      [run = std::move(run), next](Result<yorngrpc::InfoReply> info) mutable {
        if (!info) return run->done(Fail(info.error()));
        Result<ReadOn> judged = run->read(run->ids[next], *info);
        if (!judged) return run->done(Fail(judged.error()));
        if (*judged == ReadOn::kStop) return run->done({});
        AskFrom(std::move(run), next + 1);
      },
      [&ctx = asking->ctx](Agent& agent, Completion<yorngrpc::InfoReply> answered) {
        agent.AsyncGetInfo(ctx, std::move(answered));
      });
}

}  // namespace

Result<void> ReadAgentInfosInTurn(const Context& ctx, const Yorn& yorn, const AgentIDs& ids,
                                  const AgentInfoReader& read) {
  return AwaitReleasingSlot<void>([&](Completion<void> done) {
    AskFrom(std::make_shared<InfosInTurn>(InfosInTurn{ctx, yorn, ids, read, std::move(done)}), 0);
  });
}

}  // namespace qavo
