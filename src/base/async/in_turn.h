// InTurn runs asynchronous steps one after the other: each step starts once
// the one before it has succeeded, from the thread that ended that one, and
// the first failure ends the run. It is the asynchronous form of
//
//   if (Result<void> x = StepX(); !x) return x;
//   return StepY();
//
// for steps that end through a Completion (completion.h), such as agent
// calls in gRPC's asynchronous form.
//
// Thread-safety: the steps run on whichever threads end their predecessors;
// each must be safe to run there and must not block.
#pragma once

#include <functional>
#include <vector>

#include "base/async/completion.h"

namespace qavo {

// One step: starts its work and calls the completion once with its outcome.
using AsyncStep = std::function<void(Completion<void>)>;

// Starts the first of `steps`; `done` gets the first failure, or success
// once the last step has succeeded (at once when there are none).
void InTurn(std::vector<AsyncStep> steps, Completion<void> done);

}  // namespace qavo
