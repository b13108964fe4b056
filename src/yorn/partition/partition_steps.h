// The steps that the configure and teardown sequences of a partition are
// built from (fabric_core_configure.cc, fabric_core_teardown.cc), each over
// the fabric core's agents:
//   - per-agent fan-outs over the partition's QCUs by agent: attach,
//     detach, one reset stage, teardown; one task per agent in a task group
//     that stops at the first failure, which comes back as the text
//     "agent <id>: error <doing> QCUs <agent's error>" (its kind dropped);
//   - the gateway-link soft reset of every machine, in two phases: no
//     machine is released before every machine has acknowledged its assert;
//   - the start of the QCU training, one agent after the other;
//   - the QCU-link training with the ready requests and the one-pass
//     readiness check, which asks one agent after the other; the bring-up
//     or take-down of the gateway links between segments;
//   - the QCUoF services: teardown, configuration and their check.
//
// Nothing here is retried; every step returns the first failure it meets.
//
// Each step has a started form (Start..., ending through `done`): it starts
// its calls and returns; `done` gets the same outcome as the synchronous
// form (for the steps that have one), on the thread that ends the step's
// last call, so that a sequence can go on from there without a thread
// waiting. What a started form takes
// by reference must stay alive until its `done` has been called.
//
// Thread-safety: the steps take no lock of their own; any number may run at
// once, also on the same agents.
#pragma once

#include <cstdint>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/partition/partition.h"
#include "fabric/requests/qcu_link_config_lookup.h"
#include "model/agent_id.h"
#include "yorn/fabric_core.h"
#include "yorn/yorn.h"

namespace qavo::partition_steps {

Result<void> AttachToQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus);
void StartAttachToQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done);
Result<void> DetachFromQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus);
void StartDetachFromQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done);
// One stage of the staged reset, all five resets on every QCU; whether any
// agent has more stages to run.
Result<bool> ResetQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, std::uint32_t stage);
void StartResetQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, std::uint32_t stage,
                    Completion<bool> done);
Result<void> TeardownQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus);
void StartTeardownQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done);
// Asserts and then releases the soft reset of gateway links L0 and L1 on
// every one of `agents` (an agent listed twice is asked twice).
Result<void> SoftResetQcuGwLinks(Yorn& yorn, const Context& ctx, const AgentIDs& agents);
void StartSoftResetQcuGwLinks(Yorn& yorn, const Context& ctx, const AgentIDs& agents, Completion<void> done);
// Starts the training of every agent's QCUs, one agent after the other:
// the next is asked once the one before has answered, and the first
// failure, as the agent reported it, ends the step.
void StartQcuTraining(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done);

// Trains every QCU-link of the partition, sends each segment's ready
// requests (segment after segment) and checks once that every QCU reports
// ready: "QCUs did not become ready: [<agent>:<hw id> (configState: <s>,
// attachState: <s>) ...]" otherwise.
Result<void> ConfigureQcuLinks(FabricCore& core, const Context& ctx, const fabric::Partition& partition,
                               const fabric::AgentQcuConfigureRequests& requests);
void StartConfigureQcuLinks(FabricCore& core, const Context& ctx, const fabric::Partition& partition,
                            const fabric::AgentQcuConfigureRequests& requests, Completion<void> done);
// One status query per agent, one agent after the other, the first failure
// ending the check: every QCU of the partition must report
// CONFIGURE_STATE_READY.
Result<void> IsPartitionReady(Yorn& yorn, const Context& ctx, const fabric::Partition& partition);
void StartIsPartitionReady(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, Completion<void> done);
// Brings up (`enable`) or disables the gateway links between the segments;
// a partition of one segment has none. "%d gateway link(s) couldn't be
// brought up" when links stay down.
Result<void> ConfigureQcuGwLinks(FabricCore& core, const Context& ctx, bool enable, const fabric::Partition& partition);
void StartConfigureQcuGwLinks(FabricCore& core, const Context& ctx, bool enable, const fabric::Partition& partition,
                              Completion<void> done);

// Tears the services down (whatever that gives) and configures every QCU's
// service with its ports and the partition's QCUoF server version.
Result<void> ConfigureService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition);
void StartConfigureService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, Completion<void> done);
Result<void> TeardownService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition);
void StartTeardownService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, Completion<void> done);
// Every QCU of the partition must be listed by its agent's service status
// ("<agent>-qcu<hw id> is not configured") and run its service ("service is
// not running for <agent>-qcu<hw id>"). Only the partition's own QCUs are
// judged: a neighbour partition's QCU on the same machine does not count.
Result<void> CheckServiceStatus(Yorn& yorn, const Context& ctx, const fabric::Partition& partition);

}  // namespace qavo::partition_steps
