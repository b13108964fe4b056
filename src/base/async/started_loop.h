// StartLoop runs a loop whose rounds end through completions (completion.h):
// each round starts its work and, once that has ended, either asks for the
// next round or ends the loop by going on elsewhere. A poll that repeats
// until its answer is good, or until a time has passed, is such a loop.
//
// A round that ends before its start has returned (a fake agent answers on
// the calling thread, a zero pause ends at once) does not start the next
// round from inside itself: the frame that started it runs the next one, so
// a loop bounded only by time never grows the stack, however many rounds
// end that way. A round that ends later starts the next one from the thread
// that ended it.
//
// Thread-safety: rounds run one at a time, each on the thread that ended
// the one before it (or the caller's); what one round writes, the next one
// sees.
#pragma once

#include <functional>

namespace qavo {

// One round: starts its work and, when the loop is to go on, calls `again`
// exactly once, after that work has ended; a round that ends the loop never
// calls it.
using LoopRound = std::function<void(std::function<void()> again)>;

// Starts the first round of `round`.
void StartLoop(LoopRound round);

}  // namespace qavo
