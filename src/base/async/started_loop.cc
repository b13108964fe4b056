#include "base/async/started_loop.h"

#include <atomic>
#include <memory>
#include <utility>

namespace qavo {
namespace {

struct LoopState {
  // Where the round under way stands: started, asked for the next round
  // before its start returned, or left to end on another thread.
  enum Phase { kStarting, kAgainWhileStarting, kStarted };

  LoopRound round;
  std::atomic<Phase> phase{kStarting};
};

// Holds the loop by value: the completion that calls it may be let go of
// while the rounds it runs are under way.
void RunRounds(std::shared_ptr<LoopState> loop) {
  while (true) {
    loop->phase.store(LoopState::kStarting, std::memory_order_relaxed);
    loop->round([loop] {
      LoopState::Phase starting = LoopState::kStarting;
      // The round's start has not returned yet: its frame runs the next one.
      if (loop->phase.compare_exchange_strong(starting, LoopState::kAgainWhileStarting, std::memory_order_acq_rel)) {
        return;
      }
      RunRounds(loop);
    });
    LoopState::Phase starting = LoopState::kStarting;
    // The round goes on elsewhere; whoever ends it starts the next one.
    if (loop->phase.compare_exchange_strong(starting, LoopState::kStarted, std::memory_order_acq_rel)) return;
  }
}

}  // namespace

void StartLoop(LoopRound round) {
  auto loop = std::make_shared<LoopState>();
  loop->round = std::move(round);
  RunRounds(loop);
}

}  // namespace qavo
