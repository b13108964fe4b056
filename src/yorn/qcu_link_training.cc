/*
 * Brings links through training by polling their state and retrying for a bounded number of
 * attempts. EnableQcuLinkConnections runs the attempts; each one polls and finalises links as they
 * become ready, retrains those that do not, waits an interval and makes a last finalising pass.
 * These passes all go through RunPass, which takes one status snapshot, runs a step per link and
 * returns the links still left plus any error. Links travel from pass to pass in that result and
 * not in the trainer.
 */
#include "yorn/qcu_link_training.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "base/in_turn.h"
#include "base/status_error.h"
#include "base/started_map.h"
#include "schema/enum_text.h"
#include "yorn/qcu_link_operations.h"

namespace qavo {
namespace {

bool IsTraining(const fabric::QcuLinkResult& result) {
  return result.IsState(yorngrpc::QCUStatus::LINK_STATE_TRAINING);
}
// Not the same as result.Ready(): the passes test Ready() first and then tell links in TRAINING,
// which are to be finalised, from those in READY, which need no further call.
bool IsDone(const fabric::QcuLinkResult& result) { return result.IsState(yorngrpc::QCUStatus::LINK_STATE_READY); }

}  // namespace

QcuLinkTrainer::PassResult QcuLinkTrainer::RunPass(const Context& ctx,
                                                   const std::vector<fabric::QcuLinkConnection>& links,
                                                   const fabric::AgentQcuConfigureRequests& requests,
                                                   const LinkStep& step) const {
  // One snapshot serves all links of the pass, so the steps decide on the state from before any of
  // them acted. If it cannot be read, all links come back as left.
  PortLinkStatusResult snapshot = yorn_.GetQcuPortLinkStatuses(ctx, links);
  if (snapshot.error) return {links, std::move(snapshot.error)};
  // Shared by reference among the steps of all links, so StartedAll must not return before the
  // last step has completed.
  fabric::RemainingLinks keep;
  Result<void> done = StartedAll<void>(
      ctx, links,
      [&](const Context& pass_ctx, const fabric::QcuLinkConnection& link, Completion<void> link_done) {
        Result<fabric::QcuLinkEndConfig> x = fabric::GetQcuLinkConfig(link.x, requests);
        if (!x) return link_done(Fail(x.error()));
        Result<fabric::QcuLinkEndConfig> y = fabric::GetQcuLinkConfig(link.y, requests);
        if (!y) return link_done(Fail(y.error()));
        step(pass_ctx, link, fabric::NewQcuLinkResult(snapshot.statuses, link), *x, *y, keep, std::move(link_done));
      });
  // Callers must look at `error` as well as `left`. A link without a config at one end fails
  // before its step runs and so is never added to `keep`; an empty list alone does not mean
  // success.
  PassResult result{keep.Take(), std::nullopt};
  if (!done) result.error = done.error();
  return result;
}

// `retry_counter` may be null; the retrain pass then counts nothing.
QcuLinkTrainer::QcuLinkTrainer(Yorn& yorn, const Logger& logger, std::shared_ptr<metrics::CounterVec> retry_counter,
                               QcuLinkTrainingTimings timings)
    : yorn_(yorn), logger_(logger), retry_counter_(std::move(retry_counter)), timings_(timings) {}

Result<void> QcuLinkTrainer::EnableQcuLinkConnections(const Context& ctx,
                                                      const std::vector<fabric::QcuLinkConnection>& links,
                                                      const fabric::AgentQcuConfigureRequests& requests) const {
  Sleep(ctx, timings_.pre_wait);
  // With max_attempts 3 the attempts are 0, 1 and 2, and the log announces retries 1 and 2. With 0
  // the loop does not run and the call fails after the first wait.
  const int last = timings_.max_attempts - 1;
  for (int attempt = 0; attempt <= last; ++attempt) {
    // Each attempt gets the full list and not just what was left. A link that is ready and no
    // longer training drops out at the first poll without a further call.
    PassResult result = TrainQcuLinkConnections(ctx, links, requests, attempt);
    if (!result.error && result.left.empty()) {
      logger_.Debug("all_links_trained", "retry_counter", attempt);
      return {};
    }
    if (attempt < last) {
      logger_.Error("link_training_failed", "err", result.error ? StatusErrorText(*result.error) : std::string(),
                    " retrying", attempt + 1);
    }
  }
  logger_.Error("max_link_training_retries_reached", "what",
                "giving up link training on failed links. Max number of retries reached", "max_retries",
                timings_.max_attempts);
  for (const fabric::QcuLinkConnection& link : links) logger_.Error("giving_up_training_link", "link", link.String());
  return Fail(Error("failed to train QCU links"));
}

QcuLinkTrainer::PassResult QcuLinkTrainer::TrainQcuLinkConnections(const Context& ctx,
                                                                   const std::vector<fabric::QcuLinkConnection>& links,
                                                                   const fabric::AgentQcuConfigureRequests& requests,
                                                                   int attempt) const {
  PassResult waited = WaitForTrainingQcuLinkConnections(ctx, links, requests, attempt);
  if (waited.error || waited.left.empty()) return waited;

  // Only changes the log line of FinaliseLink: the first attempt is logged without a retry count.
  const std::optional<int> finalise_attempt = attempt == 0 ? std::nullopt : std::optional(attempt);
  PassResult retrained = RunPass(
      ctx, waited.left, requests,
      [&](const Context& pass_ctx, const fabric::QcuLinkConnection& link, const fabric::QcuLinkResult& result,
          const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, fabric::RemainingLinks& keep,
          Completion<void> done) {
        if (!result.Ready()) {
          if (retry_counter_) retry_counter_->WithLabelValues({result.Label()}).Inc();
          // A retrained link has to be looked at again, so it stays in the list for the finalising
          // pass below; a link finalised here or found READY does not.
          keep.Add(link);
          RetrainLink(pass_ctx, link, result, x, y, attempt + 1, std::move(done));
          return;
        }
        if (IsTraining(result)) return FinaliseLink(pass_ctx, link, result, x, y, finalise_attempt, std::move(done));
        // Ready() holds but the state is neither TRAINING nor READY, so there is nothing to
        // finalise: the link fails with both ends' states in the error.
        if (!IsDone(result)) {
          return done(Fail(Error(fmt::format("Link training error: {} ({}, {})", link.String(),
                                             EnumText(result.x.status.state()), EnumText(result.y.status.state())))));
        }
        done({});
      });
  if (retrained.error) return retrained;
  if (retrained.left.empty()) return {};
  // Gives the retrained links one interval before their only check in this attempt. Those not
  // finalised then are returned as left, which leads to another attempt if one remains.
  Sleep(ctx, timings_.status_check_interval);
  return FinalizeTrainingQcuLinkConnections(ctx, retrained.left, requests);
}

QcuLinkTrainer::PassResult QcuLinkTrainer::WaitForTrainingQcuLinkConnections(
    const Context& ctx, std::vector<fabric::QcuLinkConnection> links, const fabric::AgentQcuConfigureRequests& requests,
    int attempt) const {
  const Context::Clock::time_point deadline = Context::Clock::now() + timings_.max_training_wait;
  Context::Clock::time_point next_tick = Context::Clock::now();
  while (true) {
    // A ticker: polls start one interval apart however long a poll takes.
    next_tick += timings_.status_check_interval;
    // A poll that overruns the interval makes the difference negative, hence the clamp to zero.
    // With a 10 ms interval, a poll from 10 to 25 ms misses the tick at 20, so the next starts at
    // once at 25 and the one after aims for 30.
    Sleep(ctx, std::max(next_tick - Context::Clock::now(), Context::Clock::duration::zero()));
    // Tested between sleep and poll, so a poll begun just before the deadline may still end after
    // it.
    if (Context::Clock::now() >= deadline) break;
    PassResult polled =
        RunPass(ctx, links, requests,
                [&](const Context& pass_ctx, const fabric::QcuLinkConnection& link, const fabric::QcuLinkResult& result,
                    const fabric::QcuLinkEndConfig& x, const fabric::QcuLinkEndConfig& y, fabric::RemainingLinks& keep,
                    Completion<void> done) {
                  if (!result.Ready()) {
                    keep.Add(link);
                    return done({});
                  }
                  if (IsTraining(result)) {
                    return FinaliseLink(pass_ctx, link, result, x, y, attempt, std::move(done));
                  }
                  done({});
                });
    // The list only shrinks: links finalised or found past training are not polled again.
    links = std::move(polled.left);
    if (polled.error) return {std::move(links), std::move(polled.error)};
    if (links.empty()) return {};
  }
  // Past the deadline, the remaining links get one more interval and one last look before
  // TrainQcuLinkConnections retrains them.
  Sleep(ctx, timings_.status_check_interval);
  return FinalizeTrainingQcuLinkConnections(ctx, links, requests);
}

QcuLinkTrainer::PassResult QcuLinkTrainer::FinalizeTrainingQcuLinkConnections(
    const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
    const fabric::AgentQcuConfigureRequests& requests) const {
  return RunPass(ctx, links, requests,
                 [&](const Context& pass_ctx, const fabric::QcuLinkConnection& link,
                     const fabric::QcuLinkResult& result, const fabric::QcuLinkEndConfig& x,
                     const fabric::QcuLinkEndConfig& y, fabric::RemainingLinks& keep, Completion<void> done) {
                   if (result.Ready() && IsTraining(result)) {
                     return FinaliseLink(pass_ctx, link, result, x, y, std::nullopt, std::move(done));
                   }
                   // Whatever this pass does not finalise is kept, even a link already in READY;
                   // the retrain pass completes such a link without a call.
                   keep.Add(link);
                   done({});
                 });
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
  // The link is configured with `retraining` set before its training starts. `x`, `y` and the
  // result's text are copied because their originals belong to the RunPass callback, which may
  // have returned when a step runs. `link` is only referenced, so it must outlive both steps, as
  // must the trainer.
  InTurn({[this, ctx, &link, x, y](Completion<void> next) {
            qculink::Configure(ctx, yorn_, link, x, y, true, std::move(next));
          },
          [this, ctx, &link, text = result.String(), retry](Completion<void> next) {
            logger_.Debug("retrying_link_training", "link", text, "retry_counter", retry);
            qculink::StartTraining(ctx, yorn_, link, std::move(next));
          }},
         std::move(done));
}

}  // namespace qavo
