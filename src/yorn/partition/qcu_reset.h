// One stage of a staged QCU reset on one agent: the configure sequence
// sends every stage to every agent of a partition while any of them still
// has stages to run.
//
// Thread-safety: as the agent's operations.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/agent.h"
#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"

namespace qavo {

// What a reset stage resets on each QCU.
struct QcuResetFlags {
  bool qcu_reset = false;
  bool soc_reset = false;
  bool gsp_reset = false;
  bool parity_reset = false;
  bool pelkin_reset = false;
};

// Starts one reset request to `agent` for `hw_ids`, each with `flags` and
// `stage`; `done` receives whether the agent has more stages to run.
void StartQcuReset(const Context& ctx, Agent& agent, const std::vector<std::uint32_t>& hw_ids,
                   const QcuResetFlags& flags, std::uint32_t stage, Completion<bool> done);

}  // namespace qavo
