/*
 * Brings a set of links to the trained state in a limited number of attempts, built from
 * completions so that waiting holds no thread in the started form. An attempt polls the links and
 * finalises those in training, then retrains what is left and makes a last finalising pass. Each
 * of these stages is a pass: one status snapshot, then a step per link that acts on it and notes
 * the links to keep. The links kept by one stage are the input of the next, and an error ends the
 * attempt, after which the outer loop decides whether to try again.
 */
#include "yorn/links/qcu_link_training.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "agent/agent.h"
#include "base/async/in_turn.h"
#include "base/async/started_loop.h"
#include "base/async/started_map_then.h"
#include "base/error/status_error.h"
#include "schema/enum_text.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/links/qcu_link_operations.h"

namespace qavo {
namespace {

bool IsTraining(const fabric::QcuLinkResult& result) {
  return result.IsState(yorngrpc::QCUStatus::LINK_STATE_TRAINING);
}
bool IsDone(const fabric::QcuLinkResult& result) { return result.IsState(yorngrpc::QCUStatus::LINK_STATE_READY); }

}  // namespace

QcuLinkTrainer::QcuLinkTrainer(Yorn& yorn, const Logger& logger, std::shared_ptr<metrics::CounterVec> retry_counter,
                               QcuLinkTrainingTimings timings)
    : yorn_(yorn), logger_(logger), retry_counter_(std::move(retry_counter)), timings_(timings) {}

Result<void> QcuLinkTrainer::EnableQcuLinkConnections(const Context& ctx,
                                                      const std::vector<fabric::QcuLinkConnection>& links,
                                                      const fabric::AgentQcuConfigureRequests& requests) const {
  // Blocks until the started form completes, which keeps links and requests alive for as long as
  // its callbacks refer to them.
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartEnableQcuLinkConnections(ctx, links, requests, std::move(done)); });
}

// The callbacks hold links, requests and this trainer by reference, so all three must outlive the
// call to done. Each attempt copies the full list of links again, so a link trained in an earlier
// attempt is polled once more and dropped then.
void QcuLinkTrainer::StartEnableQcuLinkConnections(const Context& ctx,
                                                   const std::vector<fabric::QcuLinkConnection>& links,
                                                   const fabric::AgentQcuConfigureRequests& requests,
                                                   Completion<void> done) const {
  // The attempt under way; each attempt starts from the end of the one
  // before.
  struct Attempts {
    // Number of the attempt to run next, counted from 0. It is raised when an attempt ends, so it
    // also equals the number of attempts finished.
    int next = 0;
    Completion<void> done;
  };
  auto attempts = std::make_shared<Attempts>(0, std::move(done));
  StartPause(ctx, links, timings_.pre_wait, [this, ctx, &links, &requests, attempts] {
    StartLoop([this, ctx, &links, &requests, attempts](std::function<void()> again) {
      // The limit is tested before each attempt. With max_attempts 3, attempts 0, 1 and 2 run and
      // the fourth turn ends here; with 0, no link is touched.
      if (attempts->next >= timings_.max_attempts) {
        LogGivingUp(links);
        return attempts->done(Fail(Error("failed to train QCU links")));
      }
      StartAttempt(ctx, links, requests, attempts->next, [this, attempts, again = std::move(again)](PassResult result) {
        const int attempt = attempts->next++;
        // An empty list alone does not mean success: a link whose finalise call failed is not
        // kept, so a failed pass can come back with an error and no links.
        if (!result.error && result.left.empty()) {
          logger_.Debug("all_links_trained", "retry_counter", attempt);
          return attempts->done({});
        }
        // After the last attempt no retry is announced, but again() still runs, and the test at
        // the top of the loop then reports the failure.
        if (attempts->next < timings_.max_attempts) {
          logger_.Error("link_training_failed", "err", result.error ? StatusErrorText(*result.error) : std::string(),
                        " retrying", attempts->next);
        }
        again();
      });
    });
  });
}

void QcuLinkTrainer::LogGivingUp(const std::vector<fabric::QcuLinkConnection>& links) const {
  logger_.Error("max_link_training_retries_reached", "what",
                "giving up link training on failed links. Max number of retries reached", "max_retries",
                timings_.max_attempts);
  for (const fabric::QcuLinkConnection& link : links) logger_.Error("giving_up_training_link", "link", link.String());
}

// Gives done the links still unfinished, or the error that ended the attempt. An empty list
// without an error means that no link needs more work.
void QcuLinkTrainer::StartAttempt(const Context& ctx, std::vector<fabric::QcuLinkConnection> links,
                                  const fabric::AgentQcuConfigureRequests& requests, int attempt, PassDone done) const {
  StartWaitForTraining(
      ctx, std::move(links), requests, attempt, [this, ctx, &requests, attempt, done](PassResult waited) {
        if (waited.error || waited.left.empty()) return done(std::move(waited));
        StartPass(ctx, std::move(waited.left), requests, RetrainStep(attempt),
                  [this, ctx, &requests, done](PassResult retrained) {
                    if (retrained.error) return done(std::move(retrained));
                    // Only links that were not ready are kept by the retrain step, so an empty
                    // list means nothing was retrained and no final pass is needed.
                    if (retrained.left.empty()) return done({});
                    // The list is shared because StartPause reads it to choose an agent, while the
                    // continuation needs to own it and move it into the final pass.
                    auto left = std::make_shared<std::vector<fabric::QcuLinkConnection>>(std::move(retrained.left));
                    // Retraining has only started the training, so the links get one interval
                    // before their state is read again.
                    StartPause(ctx, *left, timings_.status_check_interval, [this, ctx, &requests, left, done] {
                      StartFinalizeTraining(ctx, std::move(*left), requests, done);
                    });
                  });
      });
}

// Ends when no links are left, when a pass fails or at the deadline. In the last case the links
// get one more interval and a finalising pass, so the whole wait can last longer than
// max_training_wait.
void QcuLinkTrainer::StartWaitForTraining(const Context& ctx, std::vector<fabric::QcuLinkConnection> links,
                                          const fabric::AgentQcuConfigureRequests& requests, int attempt,
                                          PassDone done) const {
  // The links still training and the ticker, from one poll to the next.
  struct Wait {
    std::vector<fabric::QcuLinkConnection> links;
    Context::Clock::time_point deadline;
    Context::Clock::time_point next_tick;
    PassDone done;
  };
  const Context::Clock::time_point now = Context::Clock::now();
  // The ticker starts at now and the loop adds an interval before using it, so the first poll
  // comes one interval after the start.
  auto wait = std::make_shared<Wait>(std::move(links), now + timings_.max_training_wait, now, std::move(done));
  StartLoop([this, ctx, &requests, attempt, wait](std::function<void()> again) {
    // A ticker: polls start one interval apart however long a poll takes.
    wait->next_tick += timings_.status_check_interval;
    // A poll that overran gives a wait of zero. Suppose the interval is 2 s and the poll due at 2
    // s ends at 5 s: the next was due at 4 s and starts at once, and the one after it is due at 6
    // s.
    const auto until_tick = std::max(wait->next_tick - Context::Clock::now(), Context::Clock::duration::zero());
    StartPause(ctx, wait->links, until_tick, [this, ctx, &requests, attempt, wait, again = std::move(again)] {
      // The deadline is looked at only between polls, so it does not interrupt a pass under way.
      if (Context::Clock::now() >= wait->deadline) {
        return StartPause(ctx, wait->links, timings_.status_check_interval, [this, ctx, &requests, wait] {
          StartFinalizeTraining(ctx, std::move(wait->links), requests, std::move(wait->done));
        });
      }
      StartPass(ctx, std::move(wait->links), requests, PollStep(attempt), [wait, again](PassResult polled) {
        // The pass took the list over, so the links it kept must be put back before the next turn,
        // which needs them for its pause and its poll.
        wait->links = std::move(polled.left);
        if (polled.error) return wait->done({std::move(wait->links), std::move(polled.error)});
        if (wait->links.empty()) return wait->done({});
        again();
      });
    });
  });
}

void QcuLinkTrainer::StartFinalizeTraining(const Context& ctx, std::vector<fabric::QcuLinkConnection> links,
                                           const fabric::AgentQcuConfigureRequests& requests, PassDone done) const {
  StartPass(ctx, std::move(links), requests, FinalizeStep(), std::move(done));
}

// All links are judged by one snapshot taken at the start. A state that changes while the steps
// run is seen only by the next pass.
void QcuLinkTrainer::StartPass(const Context& ctx, std::vector<fabric::QcuLinkConnection> links,
                               const fabric::AgentQcuConfigureRequests& requests, LinkStep step, PassDone done) const {
  // Kept until the pass ends: the snapshot reads the links, and the steps
  // judge them by it and note the ones they keep.
  struct Pass {
    std::vector<fabric::QcuLinkConnection> links;
    LinkStep step;
    PassDone done;
    PortLinkStatusResult snapshot;
    fabric::RemainingLinks keep;
  };
  auto pass = std::make_shared<Pass>(std::move(links), std::move(step), std::move(done));
  yorn_.StartGetQcuPortLinkStatuses(ctx, pass->links, [ctx, &requests, pass](PortLinkStatusResult snapshot) {
    // Without a snapshot no link has been judged, so the whole list goes back together with the
    // error.
    if (snapshot.error) return pass->done({std::move(pass->links), std::move(snapshot.error)});
    pass->snapshot = std::move(snapshot);
    // The snapshot has finished reading the list, so it can be moved on now. The steps' operations
    // refer to link until link_done has run.
    StartedAllThen<void>(
        ctx, std::move(pass->links),
        [&requests, pass](const Context& pass_ctx, const fabric::QcuLinkConnection& link, Completion<void> link_done) {
          // Both ends are looked up before the step runs, so if either lookup fails, no agent is
          // called for this link.
          Result<fabric::QcuLinkEndConfig> x = fabric::GetQcuLinkConfig(link.x, requests);
          if (!x) return link_done(Fail(x.error()));
          Result<fabric::QcuLinkEndConfig> y = fabric::GetQcuLinkConfig(link.y, requests);
          if (!y) return link_done(Fail(y.error()));
          pass->step(pass_ctx, link, fabric::NewQcuLinkResult(pass->snapshot.statuses, link), *x, *y, pass->keep,
                     std::move(link_done));
        },
        Completion<void>([pass](Result<void> ended) {
          PassResult result{pass->keep.Take(), std::nullopt};
          if (!ended) result.error = ended.error();
          pass->done(std::move(result));
        }));
  });
}

void QcuLinkTrainer::StartPause(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                std::chrono::nanoseconds delay, std::function<void()> then) const {
  // Nothing to wait for: a wait whose time has passed already ends at once.
  if (links.empty() || delay <= std::chrono::nanoseconds::zero()) return then();
  // The list has a first element here, since an empty one returned above. The outcome of the pause
  // is dropped, so then runs even if the agent is unknown or the pause fails; handling such
  // trouble is left to the work that follows.
  StartOnAgent<void>(yorn_, links.front().x.AgentID(),
                     Completion<void>([then = std::move(then)](Result<void>) { then(); }),
                     [&](Agent& agent, Completion<void> paused) { agent.AsyncPause(ctx, delay, std::move(paused)); });
}

// Links that are not ready stay for the next poll. A link in training is finalised and not kept,
// so later polls of this wait no longer look at it.
QcuLinkTrainer::LinkStep QcuLinkTrainer::PollStep(int attempt) const {
  return [this, attempt](const Context& ctx, const fabric::QcuLinkConnection& link, const fabric::QcuLinkResult& result,
                         const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y,
                         fabric::RemainingLinks& keep, Completion<void> done) {
    if (!result.Ready()) {
      keep.Add(link);
      return done({});
    }
    if (IsTraining(result)) return FinaliseLink(ctx, link, result, x, y, attempt, std::move(done));
    done({});
  };
}

QcuLinkTrainer::LinkStep QcuLinkTrainer::RetrainStep(int attempt) const {
  // The number is used only in the log line of FinaliseLink. The first attempt passes none, so no
  // retry count is logged; attempt 2 passes 2.
  const std::optional<int> finalise_attempt = attempt == 0 ? std::nullopt : std::optional(attempt);
  return [this, attempt, finalise_attempt](const Context& ctx, const fabric::QcuLinkConnection& link,
                                           const fabric::QcuLinkResult& result, const fabric::QcuLinkEndConfig& x,
                                           const fabric::QcuLinkEndConfig& y, fabric::RemainingLinks& keep,
                                           Completion<void> done) {
    if (!result.Ready()) {
      // The counter is optional; when it is null, retries are simply not counted.
      if (retry_counter_) retry_counter_->WithLabelValues({result.Label()}).Inc();
      // Kept whatever the retraining brings, because starting it does not finish the link; the
      // attempt's final pass has to look at it again.
      keep.Add(link);
      // Retries are logged counting from one, so attempt 0 appears as retry 1.
      return RetrainLink(ctx, link, result, x, y, attempt + 1, std::move(done));
    }
    if (IsTraining(result)) return FinaliseLink(ctx, link, result, x, y, finalise_attempt, std::move(done));
    // A ready link must be in training or done at this point. Any other state fails the pass, with
    // the states of both ends in the message.
    if (!IsDone(result)) {
      return done(Fail(Error(fmt::format("Link training error: {} ({}, {})", link.String(),
                                         EnumText(result.x.status.state()), EnumText(result.y.status.state())))));
    }
    done({});
  };
}

QcuLinkTrainer::LinkStep QcuLinkTrainer::FinalizeStep() const {
  return [this](const Context& ctx, const fabric::QcuLinkConnection& link, const fabric::QcuLinkResult& result,
                const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, fabric::RemainingLinks& keep,
                Completion<void> done) {
    // Only a ready link in training is finalised and let go; all others are kept for the caller.
    // When this pass follows the wait's deadline, the retrain pass reads the kept links again and
    // drops those that are done.
    if (result.Ready() && IsTraining(result)) {
      return FinaliseLink(ctx, link, result, x, y, std::nullopt, std::move(done));
    }
    keep.Add(link);
    done({});
  };
}

void QcuLinkTrainer::FinaliseLink(const Context& ctx, const fabric::QcuLinkConnection& link,
                                  const fabric::QcuLinkResult& result, const fabric::QcuLinkEndConfig& x,
                                  const fabric::QcuLinkEndConfig& y, std::optional<int> attempt,
                                  Completion<void> done) const {
  if (attempt) {
    logger_.Debug("finalising_link_training", "link", result.String(), "retry count", *attempt);
  } else {
    logger_.Debug("finalising_link_training", "link", result.String());
  }
  qculink::FinaliseTraining(ctx, yorn_, link, x.routing_id, y.routing_id, std::move(done));
}

void QcuLinkTrainer::RetrainLink(const Context& ctx, const fabric::QcuLinkConnection& link,
                                 const fabric::QcuLinkResult& result, const fabric::QcuLinkEndConfig& x,
                                 const fabric::QcuLinkEndConfig& y, int retry, Completion<void> done) const {
  logger_.Debug("retrying_link_configure", "link", result.String(), "retry_counter", retry);
  // Both ends must have accepted their configuration before training starts on either; if
  // configuring fails, training is not started. The configurations are copied because Y's is sent
  // only after X's has been accepted.
  InTurn({[this, ctx, &link, x, y](Completion<void> next) {
            qculink::Configure(ctx, yorn_, link, x, y, true, std::move(next));
          },
          [this, ctx, &link, text = result.String(), retry](Completion<void> next) {
            // The text was made beforehand because result is a temporary of the pass, already gone
            // if the configuration completes after the step has returned.
            logger_.Debug("retrying_link_training", "link", text, "retry_counter", retry);
            qculink::StartTraining(ctx, yorn_, link, std::move(next));
          }},
         std::move(done));
}

}  // namespace qavo
