/*
 * Sends link operations to the agents that own the links' ports and returns their results
 * directly. The port overloads find the agent, fill in a request for one QCU and one link, and
 * send it. The connection overloads do this for X and then for Y and stop at the first error, so a
 * failure at X leaves Y untouched, and a failure at Y does not undo X. No state is kept between
 * calls; the agent is looked up anew each time.
 */
#include "yorn/qcu_link_operations.h"

#include <string>

namespace qavo::qculink {
namespace {

// Calls `call` (agent) on the agent of `port`.
template <typename Call>
auto OnAgent(const Yorn& yorn, const fabric::QcuLinkPort& port, Call call) -> decltype(call(std::declval<Agent&>())) {
  // The declared return type is that of `call`, so a failed lookup converts to whichever Result
  // the callback returns. With a deduced type, the two return statements would have to agree.
  Result<AgentPtr> agent = yorn.GetAgentByID(port.AgentID());
  if (!agent) return Fail(agent.error());
  return call(**agent);
}

// Runs `on_port` on X, then on Y; the first error ends it.
template <typename OnPort>
Result<void> BothEnds(const fabric::QcuLinkConnection& link, OnPort on_port) {
  if (Result<void> x = on_port(link.X); !x) return x;
  return on_port(link.Y);
}

}  // namespace

Result<void> Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port,
                       const yorngrpc::QcuLinkConfig& config, std::uint32_t routing_id, bool retraining) {
  return OnAgent(yorn, port, [&](Agent& agent) {
    yorngrpc::QcuLinkConfigureRequest request;
    request.set_qcu_hw_id(port.QcuHwID);
    // The routing ID travels in the `dnc_id` field. `links` is a repeated field, but this call
    // fills in just one entry.
    request.set_dnc_id(routing_id);
    *request.add_links() = config;
    request.set_retraining(retraining);
    return agent.QcuLinkConfigure(ctx, request);
  });
}

Result<void> StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port) {
  return OnAgent(yorn, port, [&](Agent& agent) {
    yorngrpc::QcuLinkTrainingInitialiseRequest request;
    request.set_qcu_hw_id(port.QcuHwID);
    request.add_link_ids(port.LinkID);
    return agent.QcuLinkTrainingInitialise(ctx, request);
  });
}

Result<void> FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port,
                              std::uint32_t routing_id) {
  return OnAgent(yorn, port, [&](Agent& agent) {
    yorngrpc::QcuLinkTrainingFinaliseRequest request;
    request.set_qcu_hw_id(port.QcuHwID);
    request.add_link_ids(port.LinkID);
    // Finalising sends the port's routing ID again, while StartTraining sends none.
    request.set_dnc_id(routing_id);
    return agent.QcuLinkTrainingFinalise(ctx, request);
  });
}

Result<void> Teardown(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port) {
  return OnAgent(yorn, port, [&](Agent& agent) {
    yorngrpc::QcuLinkTeardownRequest request;
    request.set_qcu_hw_id(port.QcuHwID);
    request.add_link_ids(port.LinkID);
    return agent.QcuLinkTeardown(ctx, request);
  });
}

Result<LinkStatus> Status(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port) {
  return OnAgent(yorn, port, [&](Agent& agent) -> Result<LinkStatus> {
    // The call does not name a port, so the reply is searched for the QCU first and then for the
    // link among that QCU's links. For link 5 of QCU 2, a link 5 on QCU 0 is passed over.
    Result<yorngrpc::QCUStatusReply> reply = agent.GetQCUStatus(ctx);
    if (!reply) return Fail(reply.error());
    for (const yorngrpc::QCUStatus& qcu : reply->qcus()) {
      if (qcu.qcu_hw_id() != port.QcuHwID) continue;
      for (const LinkStatus& link : qcu.links()) {
        if (link.id() == port.LinkID) return link;
      }
    }
    // Reached both when the reply lacks the QCU and when the QCU is there without this link; the
    // error is the same.
    return Fail(Error("invalid link port"));
  });
}

// Written out without BothEnds, because each end has its own config and routing ID.
Result<void> Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
                       const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, bool retraining) {
  if (Result<void> done = Configure(ctx, yorn, link.X, x.config, x.routing_id, retraining); !done) return done;
  return Configure(ctx, yorn, link.Y, y.config, y.routing_id, retraining);
}

Result<void> StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link) {
  return BothEnds(link, [&](const fabric::QcuLinkPort& port) { return StartTraining(ctx, yorn, port); });
}

Result<void> FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
                              std::uint32_t x_routing_id, std::uint32_t y_routing_id) {
  if (Result<void> done = FinaliseTraining(ctx, yorn, link.X, x_routing_id); !done) return done;
  return FinaliseTraining(ctx, yorn, link.Y, y_routing_id);
}

Result<void> Teardown(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link) {
  return BothEnds(link, [&](const fabric::QcuLinkPort& port) { return Teardown(ctx, yorn, port); });
}

// The ends are read by separate calls, X before Y, so the pair is not a snapshot of one moment. If
// either read fails, the error is returned and no half result.
Result<std::pair<LinkStatus, LinkStatus>> Status(const Context& ctx, const Yorn& yorn,
                                                 const fabric::QcuLinkConnection& link) {
  Result<LinkStatus> x = Status(ctx, yorn, link.X);
  if (!x) return Fail(x.error());
  Result<LinkStatus> y = Status(ctx, yorn, link.Y);
  if (!y) return Fail(y.error());
  return std::pair{std::move(*x), std::move(*y)};
}

}  // namespace qavo::qculink
