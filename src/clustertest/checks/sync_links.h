// The check of a sync cable through the agents: each of the four bit
// patterns is driven on one end's sync port (the gateway's override of its
// outputs, which the agents accept only in OVERRIDE sync mode) and read
// back at once on the other end's input, X to Y and then Y to X. The
// sync link test of a cluster puts every gateway into OVERRIDE mode first;
// the forced outputs stay set afterwards.
//
// A pattern read back wrong is no error: the check reports false, and the
// caller lists the cable as failed. Agent errors, an agent the fabric core
// does not hold, and a port missing from a gateway status are errors.
//
// Every step is started on the agents' asynchronous forms and driven by
// their completions: the checks of many cables run at once without a
// thread each. The Start functions call `done` once, on whichever thread
// ends their last call; `yorn` must outlive them. TestLinkWithPattern and
// TestLinkOK wait for their started forms.
//
// Thread-safety: every function may be called from any thread; checks of
// cables that share a port must not overlap.
#pragma once

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/links/sync_link.h"
#include "yorn.pb.h"
#include "yorn/yorn.h"

namespace qavo {

// Drives `bits` on the port's outputs.
void StartSetSyncOutput(const Context& ctx, const Yorn& yorn, const fabric::SyncLinkPort& port,
                        const fabric::SyncBitPattern& bits, Completion<void> done);
// The port's state from its agent's gateway status; "could not find sync
// port ID %s in gateway status" when the status lacks the port.
void StartSyncPortStatus(const Context& ctx, const Yorn& yorn, const fabric::SyncLinkPort& port,
                         Completion<yorngrpc::GatewaySyncPortState> done);
// The bits the port reads on its inputs.
void StartReadSyncInput(const Context& ctx, const Yorn& yorn, const fabric::SyncLinkPort& port,
                        Completion<yorngrpc::GatewaySyncPortBitState> done);

// Whether `pattern` passes X to Y and then Y to X; the second direction is
// not tried when the first fails.
void StartLinkWithPattern(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link,
                          const fabric::SyncBitPattern& pattern, Completion<bool> done);
Result<bool> TestLinkWithPattern(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link,
                                 const fabric::SyncBitPattern& pattern);
// Whether every pattern of kSyncTestPatterns passes, in order; the first
// pattern that fails or errs ends the check.
void StartLinkCheck(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link, Completion<bool> done);
Result<bool> TestLinkOK(const Context& ctx, const Yorn& yorn, const fabric::SyncLink& link);

}  // namespace qavo
