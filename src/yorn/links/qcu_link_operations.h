// The agent operations of one QCU-link end (QcuLinkPort) and of one QCU-link
// (QcuLinkConnection): configure it again, start and finalise its training,
// tear it down and read its status. Each end is reached through its agent in
// the fabric core's registry; an agent that is not registered gives the
// registry's not-found error, an agent call its own error, both unchanged.
//
// A connection's operation acts on X, then on Y; when X fails, Y is not
// touched.
//
// Configure, StartTraining and FinaliseTraining also come started: given a
// Completion, they start the operation through the agents' asynchronous
// forms and return; the completion gets the outcome the synchronous form
// returns, on the thread that ended the operation (agent.h). The port or
// connection must live until then.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <utility>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/links/qcu_link.h"
#include "fabric/requests/qcu_link_config_lookup.h"
#include "yorn.pb.h"
#include "yorn/yorn.h"

namespace qavo::qculink {

using LinkStatus = yorngrpc::QCUStatus::QCULinkStatus;

// Sends the end's link configuration again, with its QCU's routing id.
Result<void> Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port,
                       const yorngrpc::QcuLinkConfig& config, std::uint32_t routing_id, bool retraining);
Result<void> StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port);
Result<void> FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port,
                              std::uint32_t routing_id);
Result<void> Teardown(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port);
// The end's status as its agent reports it; "invalid link port" when the
// report has no such QCU or link.
Result<LinkStatus> Status(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port);

Result<void> Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
                       const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, bool retraining);
Result<void> StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link);
Result<void> FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
                              std::uint32_t x_routing_id, std::uint32_t y_routing_id);
Result<void> Teardown(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link);
// X's status, then Y's.
Result<std::pair<LinkStatus, LinkStatus>> Status(const Context& ctx, const Yorn& yorn,
                                                 const fabric::QcuLinkConnection& link);

// ---- Started ----

void Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port,
               const yorngrpc::QcuLinkConfig& config, std::uint32_t routing_id, bool retraining, Completion<void> done);
void StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port, Completion<void> done);
void FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkPort& port, std::uint32_t routing_id,
                      Completion<void> done);

void Configure(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
               const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, bool retraining,
               Completion<void> done);
void StartTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link, Completion<void> done);
void FinaliseTraining(const Context& ctx, const Yorn& yorn, const fabric::QcuLinkConnection& link,
                      std::uint32_t x_routing_id, std::uint32_t y_routing_id, Completion<void> done);

}  // namespace qavo::qculink
