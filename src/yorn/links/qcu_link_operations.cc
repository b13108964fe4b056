/*
 * Carries out link operations by looking up a port's agent and sending it a request for that one
 * link. The connection forms chain the port forms, X before Y. The blocking configure, start and
 * finalise forms wait on their started counterparts, so both take the same path, while teardown
 * and status call the agent synchronously. Started connection operations keep references to the
 * link and to yorn until the completion runs, but copy the context and the end configurations.
 */
#include "yorn/links/qcu_link_operations.h"

#include <string>
#include <utility>

#include "base/async/in_turn.h"

namespace qavo::qculink {
namespace {

// Calls `call` (agent) on the agent of `port`.
template <typename Call>
auto OnAgent(const Yorn& yorn, const fabric::QcuLinkPort& port, Call call) -> decltype(call(std::declval<Agent&>())) {
  // This local pointer holds the agent for the whole of the synchronous call, so the callee can
  // work with a plain reference.
  Result<AgentPtr> agent = yorn.GetAgentByID(port.AgentID());
  if (!agent) return Fail(agent.error());
  return call(**agent);
}

// Starts `start(agent, done)` on the agent of `port`; the completion holds
// the agent until it has run.
template <typename Start>
void StartOnAgent(const Yorn& yorn, const fabric::QcuLinkPort& port, Completion<void> done, Start start) {
  Result<AgentPtr> agent = yorn.GetAgentByID(port.AgentID());
  // A failed lookup completes done on the calling thread before this function returns, so callers
  // must cope with a completion that runs inside their own call.
  if (!agent) return done(Fail(agent.error()));
  // The reference is taken first because the next line moves the pointer into the completion.
  // Argument evaluation order is not fixed, so dereferencing it within that call could read a
  // pointer already moved from.
  Agent& target = **agent;
  start(target, [agent = std::move(*agent), done = std::move(done)](Result<void> result) { done(std::move(result)); });
}

// Runs `on_port` on X, then on Y; the first error ends it.
template <typename OnPort>
Result<void> BothEnds(const fabric::QcuLinkConnection& link, OnPort on_port) {
  if (Result<void> x = on_port(link.x); !x) return x;
  // When Y fails, what was done on X stays done; nothing here rolls it back.
  return on_port(link.y);
}

// Starts `on_port(port, done)` on X, then on Y; the first error ends it.
template <typename OnPort>
void StartBothEnds(const fabric::QcuLinkConnection& link, OnPort on_port, Completion<void> done) {
  // The second step runs after X's operation has ended, possibly long after this function
  // returned. Each step therefore has its own copy of on_port, while link is only referenced and
  // must still exist.
  InTurn({[&link, on_port](Completion<void> next) { on_port(link.x, std::move(next)); },
          [&link, on_port](Completion<void> next) { on_port(link.y, std::move(next)); }},
         std::move(done));
}

}  // namespace

void Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port,
               const yorngrpc::QcuLinkConfig& config, std::uint32_t routing_id, bool retraining,
               Completion<void> done) {
  // Capturing by reference works because StartOnAgent calls this lambda before it returns. The
  // configuration is copied into the request, so config is not read here once the request has been
  // handed over.
  StartOnAgent(yorn, port, std::move(done), [&](Agent& agent, Completion<void> sent) {
    yorngrpc::QcuLinkConfigureRequest request;
    request.set_qcu_hw_id(port.qcu_hw_id);
    request.set_dnc_id(routing_id);
    *request.add_links() = config;
    request.set_retraining(retraining);
    agent.AsyncQcuLinkConfigure(ctx, std::move(request), std::move(sent));
  });
}

void StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port, Completion<void> done) {
  StartOnAgent(yorn, port, std::move(done), [&](Agent& agent, Completion<void> sent) {
    // Unlike configure and finalise, this request carries no routing id; the port alone is enough
    // to start training.
    yorngrpc::QcuLinkTrainingInitialiseRequest request;
    request.set_qcu_hw_id(port.qcu_hw_id);
    request.add_link_ids(port.link_id);
    agent.AsyncQcuLinkTrainingInitialise(ctx, std::move(request), std::move(sent));
  });
}

void FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port, std::uint32_t routing_id,
                      Completion<void> done) {
  StartOnAgent(yorn, port, std::move(done), [&](Agent& agent, Completion<void> sent) {
    yorngrpc::QcuLinkTrainingFinaliseRequest request;
    request.set_qcu_hw_id(port.qcu_hw_id);
    request.add_link_ids(port.link_id);
    request.set_dnc_id(routing_id);
    agent.AsyncQcuLinkTrainingFinalise(ctx, std::move(request), std::move(sent));
  });
}

void Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
               const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, bool retraining,
               Completion<void> done) {
  // The end configurations are captured by value, because Y's step starts only after X's has
  // succeeded, when the caller's objects may be gone.
  InTurn({[ctx, &yorn, &link, x, retraining](Completion<void> next) {
            Configure(ctx, yorn, link.x, x.config, x.routing_id, retraining, std::move(next));
          },
          [ctx, &yorn, &link, y, retraining](Completion<void> next) {
            Configure(ctx, yorn, link.y, y.config, y.routing_id, retraining, std::move(next));
          }},
         std::move(done));
}

void StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link, Completion<void> done) {
  StartBothEnds(
      link,
      [ctx, &yorn](const fabric::QcuLinkPort& port, Completion<void> next) {
        StartTraining(ctx, yorn, port, std::move(next));
      },
      std::move(done));
}

void FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
                      std::uint32_t x_routing_id, std::uint32_t y_routing_id, Completion<void> done) {
  // Each end is finalised with its own routing id. Both are plain integers, so the compiler would
  // not notice if a caller swapped them.
  InTurn({[ctx, &yorn, &link, x_routing_id](Completion<void> next) {
            FinaliseTraining(ctx, yorn, link.x, x_routing_id, std::move(next));
          },
          [ctx, &yorn, &link, y_routing_id](Completion<void> next) {
            FinaliseTraining(ctx, yorn, link.y, y_routing_id, std::move(next));
          }},
         std::move(done));
}

Result<void> Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port,
                       const yorngrpc::QcuLinkConfig& config, std::uint32_t routing_id, bool retraining) {
  // The call blocks until done has run, so capturing by reference is enough and the arguments need
  // only live as long as this call.
  return Await<void>(
      [&](Completion<void> done) { Configure(ctx, yorn, port, config, routing_id, retraining, std::move(done)); });
}

Result<void> StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port) {
  return Await<void>([&](Completion<void> done) { StartTraining(ctx, yorn, port, std::move(done)); });
}

Result<void> FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port,
                              std::uint32_t routing_id) {
  return Await<void>([&](Completion<void> done) { FinaliseTraining(ctx, yorn, port, routing_id, std::move(done)); });
}

Result<void> Teardown(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port) {
  // There is no started form of teardown: the calling thread waits here for the agent's answer.
  return OnAgent(yorn, port, [&](Agent& agent) {
    yorngrpc::QcuLinkTeardownRequest request;
    request.set_qcu_hw_id(port.qcu_hw_id);
    request.add_link_ids(port.link_id);
    return agent.QcuLinkTeardown(ctx, request);
  });
}

Result<LinkStatus> Status(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port) {
  // The return type is spelled out because the lambda returns both failures and a LinkStatus, from
  // which no single type could be deduced.
  return OnAgent(yorn, port, [&](Agent& agent) -> Result<LinkStatus> {
    // The call names no port, so the reply is searched for the QCU and then for the link. With
    // port QCU 7 and a reply listing QCUs 0 and 1, both are skipped and the search ends in the
    // error below.
    Result<yorngrpc::QCUStatusReply> reply = agent.GetQCUStatus(ctx);
    if (!reply) return Fail(reply.error());
    for (const yorngrpc::QCUStatus& qcu : reply->qcus()) {
      if (qcu.qcu_hw_id() != port.qcu_hw_id) continue;
      for (const LinkStatus& link : qcu.links()) {
        if (link.id() == port.link_id) return link;
      }
    }
    // Reached both when the QCU is missing and when it is listed without this link, so the caller
    // cannot tell the two cases apart.
    return Fail(Error("invalid link port"));
  });
}

Result<void> Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
                       const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, bool retraining) {
  return Await<void>([&](Completion<void> done) { Configure(ctx, yorn, link, x, y, retraining, std::move(done)); });
}

Result<void> StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link) {
  return Await<void>([&](Completion<void> done) { StartTraining(ctx, yorn, link, std::move(done)); });
}

Result<void> FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
                              std::uint32_t x_routing_id, std::uint32_t y_routing_id) {
  return Await<void>(
      [&](Completion<void> done) { FinaliseTraining(ctx, yorn, link, x_routing_id, y_routing_id, std::move(done)); });
}

Result<void> Teardown(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link) {
  // X's teardown has finished before Y's begins, so an error from Y means that X is already torn
  // down.
  return BothEnds(link, [&](const fabric::QcuLinkPort& port) { return Teardown(ctx, yorn, port); });
}

Result<std::pair<LinkStatus, LinkStatus>> Status(const Context& ctx, const Yorn& yorn,
                                                 const fabric::QcuLinkConnection& link) {
  // Y is asked only after X has answered, so the two statuses are not from one instant and the
  // link may change state in between.
  Result<LinkStatus> x = Status(ctx, yorn, link.x);
  if (!x) return Fail(x.error());
  Result<LinkStatus> y = Status(ctx, yorn, link.y);
  if (!y) return Fail(y.error());
  return std::pair{std::move(*x), std::move(*y)};
}

}  // namespace qavo::qculink
