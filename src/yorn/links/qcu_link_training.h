// QcuLinkTrainer brings the QCU-links of a partition (or of a cluster's link
// test) to the ready state once their QCUs have been configured and have
// started training. Every decision comes from the agents' link statuses at
// the moment of a snapshot; nothing is kept between calls.
//
// One run makes up to `max_attempts` attempts, each over the whole list:
//   1. wait: poll every `status_check_interval` for up to
//      `max_training_wait`; links that have trained (both ends 8 lanes at
//      the accepted speed) and are still training are finalised and drop
//      out, links that are ready in other states drop out as done;
//   2. retrain: every link still not ready is configured again with the
//      retraining flag and restarted (and counted in the retry counter);
//      a ready link in training is finalised; a ready link whose ends are
//      in other states than training or ready is an error;
//   3. finalise: after one more interval the retrained links that are
//      training are finalised; those that are not are left for the next
//      attempt.
// An attempt that ends without error and without links left ends the run;
// after the last one the run fails with "failed to train QCU links". Links
// are never torn down here: the caller decides.
//
// The run watches its context: every wait ends early when it is cancelled
// (or its deadline passes), so the agent calls of the remaining attempts
// fail at once and the run ends promptly with the same events and error as
// one that ran out of attempts.
//
// No thread waits during a run: each pass starts the agent calls of every
// link in their asynchronous form (agent.h) and the next step starts from
// the thread that ends the pass's last call; the waits are timers of the
// agent at the X end of the first link at hand (without links, or when
// that agent is gone, a run goes on without waiting: its next status
// snapshot reports the missing agent).
//
// Thread-safety: a trainer may run any number of trainings at once; it must
// outlive every started run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/links/qcu_link.h"
#include "fabric/links/qcu_link_result.h"
#include "fabric/links/remaining_links.h"
#include "fabric/requests/qcu_link_config_lookup.h"
#include "logging/logger.h"
#include "metrics/counter_vec.h"
#include "yorn/yorn.h"

namespace qavo {

// The waits and the attempt count of a training run.
struct QcuLinkTrainingTimings {
  // Before the first attempt.
  std::chrono::nanoseconds pre_wait = std::chrono::seconds(1);
  // How long one attempt waits for its links to train.
  std::chrono::nanoseconds max_training_wait = std::chrono::seconds(25);
  // Between two status polls, and before each finalising pass.
  std::chrono::nanoseconds status_check_interval = std::chrono::seconds(1);
  int max_attempts = 15;
};

class QcuLinkTrainer {
 public:
  // `retry_counter` is null when the process exports no metrics.
  QcuLinkTrainer(Yorn& yorn, const Logger& logger, std::shared_ptr<metrics::CounterVec> retry_counter,
                 QcuLinkTrainingTimings timings = {});

  // Trains `links`, whose ends take their configuration and routing ids
  // from `requests` (what the configure step sent each agent).
  Result<void> EnableQcuLinkConnections(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                        const fabric::AgentQcuConfigureRequests& requests) const;
  // The same started: `done` receives the outcome on the thread that ends
  // the run's last call or wait; `links` and `requests` must stay alive
  // until then.
  void StartEnableQcuLinkConnections(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                     const fabric::AgentQcuConfigureRequests& requests, Completion<void> done) const;

 private:
  // The links a pass kept for later and the first error of its tasks.
  struct PassResult {
    std::vector<fabric::QcuLinkConnection> left;
    std::optional<Error> error;
  };
  using PassDone = std::function<void(PassResult)>;
  // What one pass does with one link, given its judgement and both ends'
  // configurations: it starts the link's agent calls, if any, and `done`
  // gets their outcome. A link the pass keeps for later goes into `keep`.
  using LinkStep =
      std::function<void(const Context& ctx, const fabric::QcuLinkConnection& link, const fabric::QcuLinkResult& result,
                         const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y,
                         fabric::RemainingLinks& keep, Completion<void> done)>;

  // Takes one status snapshot of `links` and runs `step` on each, the
  // links' calls all in flight at once; the first error cancels the rest.
  // A failed snapshot keeps every link. `requests` must stay alive until
  // `done` has been called (so must everything the passes below take by
  // reference).
  void StartPass(const Context& ctx, std::vector<fabric::QcuLinkConnection> links,
                 const fabric::AgentQcuConfigureRequests& requests, LinkStep step, PassDone done) const;

  // One attempt: the wait, then the retraining and its finalising pass.
  void StartAttempt(const Context& ctx, std::vector<fabric::QcuLinkConnection> links,
                    const fabric::AgentQcuConfigureRequests& requests, int attempt, PassDone done) const;
  void StartWaitForTraining(const Context& ctx, std::vector<fabric::QcuLinkConnection> links,
                            const fabric::AgentQcuConfigureRequests& requests, int attempt, PassDone done) const;
  void StartFinalizeTraining(const Context& ctx, std::vector<fabric::QcuLinkConnection> links,
                             const fabric::AgentQcuConfigureRequests& requests, PassDone done) const;
  // Waits `delay` on the agent of the X end of the first of `links`, then
  // calls `then`, also when the wait ends early or cannot start.
  void StartPause(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                  std::chrono::nanoseconds delay, std::function<void()> then) const;
  // What the passes do with each link: while waiting, after retraining
  // (with the retry counter), and in the finalising pass.
  LinkStep PollStep(int attempt) const;
  LinkStep RetrainStep(int attempt) const;
  LinkStep FinalizeStep() const;
  // Logs that the run gives up on `links`.
  void LogGivingUp(const std::vector<fabric::QcuLinkConnection>& links) const;
  // Logs and starts the finalising of one link; `attempt` is left out of
  // the event when absent.
  void FinaliseLink(const Context& ctx, const fabric::QcuLinkConnection& link, const fabric::QcuLinkResult& result,
                    const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, std::optional<int> attempt,
                    Completion<void> done) const;
  // Logs and starts the retraining of one link: its ends configured again
  // with the retraining flag, then their training started. `retry` is the
  // number the events carry.
  void RetrainLink(const Context& ctx, const fabric::QcuLinkConnection& link, const fabric::QcuLinkResult& result,
                   const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, int retry,
                   Completion<void> done) const;

  Yorn& yorn_;
  const Logger& logger_;
  const std::shared_ptr<metrics::CounterVec> retry_counter_;  // null without metrics
  const QcuLinkTrainingTimings timings_;
};

}  // namespace qavo
