// The steps that the cluster tests' preparation and clean-up of a test
// partition (prepared_run.h) are made of, over the fabric core's started
// operations, to run in turn (base/async/in_turn.h): the teardown of the
// partition, its configure, and the attach or detach of each machine's QCUs
// one machine after the other.
//
// Each step keeps its own copy of the context and of the QCUs it sends; the
// fabric core and a partition given by reference must outlive the step.
//
// Thread-safety: as the fabric core's started operations; a step runs on
// whichever thread starts it, and ends on the thread that ends its last call.
#pragma once

#include <functional>
#include <vector>

#include "base/async/context.h"
#include "base/async/in_turn.h"
#include "fabric/partition/configure_mode.h"
#include "fabric/partition/partition.h"
#include "model/agent_id.h"
#include "yorn/yorn.h"

namespace qavo {

// Tears the partition down; whatever that gives, the step succeeds.
AsyncStep TeardownPassingOver(Yorn& yorn, const Context& ctx, const fabric::Partition& partition);

// Configures the partition in `mode`.
AsyncStep ConfigureStep(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, fabric::ConfigureMode mode);

// Attaches each agent's QCUs, in the order of `qcus`, the first failure
// ending the step; `attaching` hears of each agent as its attach starts.
AsyncStep AttachEachInTurn(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus,
                           std::function<void(const AgentID&)> attaching);

// Detaches each agent's QCUs, in the order of `qcus`, the first failure
// ending the step.
AsyncStep DetachEachInTurn(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus);

// Detaches the QCUs in `qcus` of each of `agents`, the last agent first;
// every failure is passed over.
AsyncStep DetachEachInReverse(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus,
                              const std::vector<AgentID>& agents);

}  // namespace qavo
