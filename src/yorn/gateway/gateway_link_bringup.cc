// The bring-up of one gateway link end or one connection: attempts of
// disable, configure and enable, each followed by status reads every poll
// period until the link comes up or the attempt's time-out passes, until it
// does or the attempts run out. It runs on completions: between two steps
// no thread waits for it.

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/async/in_turn.h"
#include "yorn/gateway/gateway_links.h"

namespace qavo {

// What one bring-up works on: a port or a connection, with the names its
// events and its counter label use, and its steps in their started forms.
struct GatewayLinks::BringUpSubject {
  std::string text;           // the port's or connection's text form
  std::string counter_label;  // the retry counter's "link" label
  std::string_view kind;      // "gwport" or "gwlink": event names and keys
  std::chrono::nanoseconds up_timeout;
  std::function<void(const Context&, Completion<void>)> cycle;  // disable, configure, enable
  std::function<void(const Context&, Completion<bool>)> is_up;
  std::function<void(const Context&, Completion<void>)> pause;    // between two status reads
  std::function<void(const Context&, Completion<void>)> once_up;  // may be empty
};

// One bring-up under way. Its steps follow one another, each started by
// the completion of the one before, so its state needs no lock; every
// pending step holds the run.
class GatewayLinks::BringUpRun : public std::enable_shared_from_this<BringUpRun> {
 public:
  BringUpRun(const GatewayLinks& links, Context ctx, BringUpSubject subject, Receiver<GatewayLinkBringUp> done)
      : links_(links), ctx_(std::move(ctx)), subject_(std::move(subject)), done_(std::move(done)) {}

  // Starts the next attempt, or ends the run when none is left.
  void Attempt() {
    if (attempts_ >= links_.timings_.max_bringup_attempts) {
      links_.logger_.Debug(fmt::format("{}_bringup_failed", subject_.kind), "what",
                           fmt::format("{} bringup max number of retries ({}) reached", subject_.kind, attempts_),
                           subject_.kind, subject_.text);
      return End({false, attempts_, std::nullopt});
    }
    subject_.cycle(ctx_, [self = shared_from_this()](Result<void> cycled) {
      if (!cycled) return self->End({false, self->attempts_, cycled.error()});
      self->wait_start_ = std::chrono::steady_clock::now();
      self->Poll();
    });
  }

 private:
  bool TimedOut() const { return std::chrono::steady_clock::now() - wait_start_ >= subject_.up_timeout; }

  // Reads the status unless the attempt's time-out has passed; a link
  // still down is read again after a pause.
  void Poll() {
    if (TimedOut()) return Waited(false);
    subject_.is_up(ctx_, [self = shared_from_this()](Result<bool> up) {
      if (!up || *up) return self->Waited(std::move(up));
      if (self->TimedOut()) return self->Waited(false);
      // A context that ends cuts the pause short; the next status read
      // then fails with the agent's own error, as any call under it.
      self->subject_.pause(self->ctx_, [self](Result<void>) { self->Poll(); });
    });
  }

  // The end of an attempt's wait: up, down after its time-out, or an error.
  void Waited(Result<bool> came_up) {
    if (!came_up) return End({false, attempts_, came_up.error()});
    ++attempts_;
    if (!*came_up) {
      if (links_.bringup_retry_count_) {
        links_.bringup_retry_count_->WithLabelValues({subject_.counter_label}).Inc();
      }
      return Attempt();
    }
    if (!subject_.once_up) return Succeeded();
    subject_.once_up(ctx_, [self = shared_from_this()](Result<void> done) {
      if (!done) return self->End({false, self->attempts_, done.error()});
      self->Succeeded();
    });
  }

  void Succeeded() {
    if (attempts_ > 1) {
      links_.logger_.Warn(fmt::format("{}_bringup_success_with_retries", subject_.kind), "retries_count", attempts_,
                          subject_.kind, subject_.text);
    }
    End({true, attempts_, std::nullopt});
  }

  void End(GatewayLinkBringUp outcome) {
    Receiver<GatewayLinkBringUp> done = std::move(done_);
    done(std::move(outcome));
  }

  const GatewayLinks& links_;
  const Context ctx_;
  const BringUpSubject subject_;
  Receiver<GatewayLinkBringUp> done_;
  std::uint32_t attempts_ = 0;                        // the attempts ended so far
  std::chrono::steady_clock::time_point wait_start_;  // when the current attempt began to wait
};

void GatewayLinks::StartBringUp(const Context& ctx, BringUpSubject subject, Receiver<GatewayLinkBringUp> done) const {
  std::make_shared<BringUpRun>(*this, ctx, std::move(subject), std::move(done))->Attempt();
}

template <typename Item>
void GatewayLinks::StartCycle(const Context& ctx, const Item& item, Completion<void> done) const {
  InTurn({[this, ctx, item](Completion<void> step) { StartDisable(ctx, item, std::move(step)); },
          [this, ctx, item](Completion<void> step) { StartConfigure(ctx, item, std::move(step)); },
          [this, ctx, item](Completion<void> step) { StartEnable(ctx, item, std::move(step)); }},
         std::move(done));
}

void GatewayLinks::StartResetAndBringUp(const Context& ctx, const fabric::GatewayLinkPort& port,
                                        Receiver<GatewayLinkBringUp> done) const {
  StartBringUp(
      ctx,
      {
          .text = port.String(),
          .counter_label = port.String(),
          .kind = "gwport",
          .up_timeout = timings_.port_up_timeout,
          .cycle = [this, port](const Context& c, Completion<void> cycled) { StartCycle(c, port, std::move(cycled)); },
          .is_up = [this, port](const Context& c, Completion<bool> up) { StartIsUp(c, port, std::move(up)); },
          .pause = [this, port](const Context& c, Completion<void> paused) { StartPause(c, port, std::move(paused)); },
          .once_up = {},
      },
      std::move(done));
}

void GatewayLinks::StartResetAndBringUp(const Context& ctx, const fabric::GatewayLinkConnection& link,
                                        Receiver<GatewayLinkBringUp> done) const {
  StartBringUp(
      ctx,
      {
          .text = link.String(),
          .counter_label = link.PairLabel(),
          .kind = "gwlink",
          .up_timeout = timings_.connection_up_timeout,
          .cycle = [this, link](const Context& c, Completion<void> cycled) { StartCycle(c, link, std::move(cycled)); },
          .is_up = [this, link](const Context& c, Completion<bool> up) { StartIsUp(c, link, std::move(up)); },
          .pause = [this, x = link.x](const Context& c,
                                      Completion<void> paused) { StartPause(c, x, std::move(paused)); },
          .once_up = [this, link](const Context& c,
                                  Completion<void> reset) { StartSoftReset(c, link, std::move(reset)); },
      },
      std::move(done));
}

namespace {

// Waits for the bring-up that `start(done)` starts.
GatewayLinkBringUp AwaitBringUp(const std::function<void(std::function<void(GatewayLinkBringUp)>)>& start) {
  return *Await<GatewayLinkBringUp>([&](Completion<GatewayLinkBringUp> done) {
    start([done = std::move(done)](GatewayLinkBringUp outcome) { done(std::move(outcome)); });
  });
}

}  // namespace

GatewayLinkBringUp GatewayLinks::ResetAndBringUp(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  return AwaitBringUp([&](Receiver<GatewayLinkBringUp> done) { StartResetAndBringUp(ctx, port, std::move(done)); });
}

GatewayLinkBringUp GatewayLinks::ResetAndBringUp(const Context& ctx, const fabric::GatewayLinkConnection& link) const {
  return AwaitBringUp([&](Receiver<GatewayLinkBringUp> done) { StartResetAndBringUp(ctx, link, std::move(done)); });
}

}  // namespace qavo
