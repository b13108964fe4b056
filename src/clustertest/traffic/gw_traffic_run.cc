#include "clustertest/traffic/gw_traffic_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/async/in_turn.h"
#include "yorn.pb.h"
#include "yorn/partition/traffic_stops.h"

namespace qavo {
namespace {

using Opts = yorngrpc::GwTrafficRunRequest::Opts;
using fabric::GwTrafficStatusPair;

enum class GwTrafficStatusType { GWTSCONFIGURE = 0, GWTSRUN = 1 };

// The seconds each phase's commands give the agent's programs.
constexpr std::uint32_t kDefaultGwTrafficConfigureTimeout = 30;
constexpr std::uint32_t kDefaultGwTrafficRunTimeout = 10;

// The gateway port each machine of the pair sends and receives on.
constexpr std::uint32_t kXPort = 1;
constexpr std::uint32_t kYPort = 2;

Opts Command(std::uint32_t port, Opts::Mode mode, std::uint32_t rx_receive_id, bool master_rx, std::uint32_t timeout) {
  Opts opts;
  opts.set_port(port);
  opts.set_mode(mode);
  opts.set_rx_receive_id(rx_receive_id);
  opts.set_master_rx(master_rx);
  opts.set_timeout(timeout);
  return opts;
}

yorngrpc::GwTrafficRunRequest ConfigureRequest(std::uint32_t port) {
  constexpr std::uint32_t timeout = kDefaultGwTrafficConfigureTimeout;
  yorngrpc::GwTrafficRunRequest request;
  auto& cmds = *request.mutable_cmds();
  cmds[0] = Command(port, Opts::DUMMY, 0, false, timeout);
  cmds[1] = Command(port, Opts::DUMMY, 0, false, timeout);
  // QCU 2 sends to QCU 3, which leads the receiving side.
  cmds[2] = Command(port, Opts::TX, 3, false, timeout);
  cmds[3] = Command(port, Opts::RX, 0, true, timeout);
  return request;
}

yorngrpc::GwTrafficRunRequest RunRequest(std::uint32_t port) {
  yorngrpc::GwTrafficRunRequest request;
  (*request.mutable_cmds())[3] = Command(port, Opts::RUN, 0, false, kDefaultGwTrafficRunTimeout);
  return request;
}

yorngrpc::GwTrafficStatusRequest StatusRequest(std::initializer_list<std::uint32_t> hw_ids) {
  yorngrpc::GwTrafficStatusRequest request;
  for (const std::uint32_t hw_id : hw_ids) (*request.mutable_qcus())[hw_id] = true;
  return request;
}

// The configure phase asks for QCU 4 in place of QCU 3, as the agents have
// always been asked; an agent leaves out ids it has no QCU for.
const yorngrpc::GwTrafficStatusRequest& StatusRequestOf(GwTrafficStatusType type) {
  static const yorngrpc::GwTrafficStatusRequest configure = StatusRequest({0, 1, 2, 4});
  static const yorngrpc::GwTrafficStatusRequest run = StatusRequest({3});
  return type == GwTrafficStatusType::GWTSRUN ? run : configure;
}

// X first; the first error ends the phase's start without asking Y.
void StartOnBoth(const Context& ctx, Agent& x, Agent& y, const yorngrpc::GwTrafficRunRequest& x_request,
                 const yorngrpc::GwTrafficRunRequest& y_request, Completion<void> done) {
  InTurn({[ctx, &x, x_request](Completion<void> sent) { x.AsyncRunGwTraffic(ctx, x_request, std::move(sent)); },
          [ctx, &y, y_request](Completion<void> sent) { y.AsyncRunGwTraffic(ctx, y_request, std::move(sent)); }},
         std::move(done));
}

void StartConfigureGwTraffic(const Context& ctx, Agent& x, Agent& y, Completion<void> done) {
  static const yorngrpc::GwTrafficRunRequest x_request = ConfigureRequest(kXPort);
  static const yorngrpc::GwTrafficRunRequest y_request = ConfigureRequest(kYPort);
  StartOnBoth(ctx, x, y, x_request, y_request, std::move(done));
}

void StartBeginGwTraffic(const Context& ctx, Agent& x, Agent& y, Completion<void> done) {
  static const yorngrpc::GwTrafficRunRequest x_request = RunRequest(kXPort);
  static const yorngrpc::GwTrafficRunRequest y_request = RunRequest(kYPort);
  StartOnBoth(ctx, x, y, x_request, y_request, std::move(done));
}

std::shared_ptr<const fabric::GwTrafficStatus> StatusOf(GwTrafficStatusType type,
                                                        std::shared_ptr<const yorngrpc::GwTrafficStatusReply> reply) {
  if (type == GwTrafficStatusType::GWTSRUN) return std::make_shared<fabric::GwTrafficRunStatus>(std::move(reply));
  return std::make_shared<fabric::GwTrafficConfigureStatus>(std::move(reply));
}

// The status read of both agents at once: the first error cancels the
// other call and is the read's outcome, once both calls have ended.
class GwTrafficStatusRead {
 public:
  GwTrafficStatusRead(const Context& ctx, GwTrafficStatusType type, Completion<GwTrafficStatusPair> done)
      : ctx_(ctx.WithCancel()), type_(type), done_(std::move(done)) {}

  static void Start(const Context& ctx, Agent& x, Agent& y, GwTrafficStatusType type,
                    Completion<GwTrafficStatusPair> done) {
    auto read = std::make_shared<GwTrafficStatusRead>(ctx, type, std::move(done));
    for (const auto& [agent, slot] : {std::pair{&x, 0}, std::pair{&y, 1}}) {
      agent->AsyncGetGwTrafficStatus(
          read->ctx_, StatusRequestOf(type),
          [read, slot](Result<yorngrpc::GwTrafficStatusReply> reply) { read->Ended(slot, std::move(reply)); });
    }
  }

 private:
  void Ended(int slot, Result<yorngrpc::GwTrafficStatusReply> reply) {
    bool last = false;
    {
      std::lock_guard lock(mu_);
      if (reply) {
        replies_[slot] = std::make_shared<const yorngrpc::GwTrafficStatusReply>(std::move(*reply));
      } else if (!first_error_) {
        first_error_ = reply.error();
      }
      last = ++ended_ == replies_.size();
    }
    if (!last) {
      if (!reply) ctx_.Cancel();
      return;
    }
    // The other call has ended: nothing else touches the state now.
    if (first_error_) return done_(Fail(*first_error_));
    done_(GwTrafficStatusPair{.x_agent = StatusOf(type_, replies_[0]), .y_agent = StatusOf(type_, replies_[1])});
  }

  const Context ctx_;
  const GwTrafficStatusType type_;
  const Completion<GwTrafficStatusPair> done_;
  std::mutex mu_;
  std::array<std::shared_ptr<const yorngrpc::GwTrafficStatusReply>, 2> replies_;  // guarded by mu_
  std::optional<Error> first_error_;                                              // guarded by mu_
  std::size_t ended_ = 0;                                                         // guarded by mu_
};

// One pair's run: the configure phase and, when it succeeds, the run
// phase, each polled every poll period until neither agent has a QCU
// running; the traffic is stopped between the phases and at the end. Each
// step is started by the completion of the one before, so its state needs
// no lock; every pending step holds the run.
class GwTrafficPairRun : public std::enable_shared_from_this<GwTrafficPairRun> {
 public:
  GwTrafficPairRun(Context ctx, const Logger& log, Yorn& yorn, fabric::GwTrafficPartition partition, AgentPtr x,
                   AgentPtr y, GwTrafficTimings timings, std::function<void(GwTrafficPairOutcome)> done)
      : ctx_(std::move(ctx)),
        log_(log),
        yorn_(yorn),
        partition_(std::move(partition)),
        x_(std::move(x)),
        y_(std::move(y)),
        timings_(timings),
        done_(std::move(done)) {}

  void Configure() {
    StartConfigureGwTraffic(ctx_, *x_, *y_, [self = shared_from_this()](Result<void> configured) {
      if (!configured) return self->Stop({.status = {}, .error = configured.error()});
      self->Wait(GwTrafficStatusType::GWTSCONFIGURE);
    });
  }

 private:
  std::string Agents() const {
    return fmt::format("agents: {} -- {}", partition_.x_agent.String(), partition_.y_agent.String());
  }

  // The programs of the configure phase end before the run phase starts.
  void Configured(GwTrafficPairOutcome&& configure) {
    if (configure.error) return Stop(std::move(configure));
    StartStopGwTraffic(ctx_, yorn_, partition_.partition,
                       [self = shared_from_this(), configure = std::move(configure)](Result<void>) mutable {
                         self->log_.Notice("gw_traffic_configure_complete", self->Agents(), configure.status.LogMap());
                         if (configure.status.Failure()) return self->Stop(std::move(configure));
                         self->Run(std::move(configure.status));
                       });
  }

  void Run(GwTrafficStatusPair configured) {
    StartBeginGwTraffic(ctx_, *x_, *y_,
                        [self = shared_from_this(), configured = std::move(configured)](Result<void> begun) mutable {
                          if (!begun) return self->Stop({.status = std::move(configured), .error = begun.error()});
                          self->Wait(GwTrafficStatusType::GWTSRUN);
                        });
  }

  void Ran(GwTrafficPairOutcome&& run) {
    if (!run.error) log_.Notice("gw_traffic_run_complete", Agents(), run.status.LogMap());
    Stop(std::move(run));
  }

  // Starts the wait for the phase: its first poll comes a poll period
  // after now, and it gives up at the phase's limit.
  void Wait(GwTrafficStatusType type) {
    type_ = type;
    limit_ = type == GwTrafficStatusType::GWTSRUN ? timings_.run_limit : timings_.configure_limit;
    const auto start = Context::Clock::now();
    deadline_ = start + limit_;
    tick_ = start + timings_.poll_period;
    last_ = {};
    NextTick();
  }

  // Pauses until the next poll, or until the limit when the next poll
  // would come after it.
  void NextTick() {
    const bool timed_out = tick_ > deadline_;
    PauseUntil(timed_out ? deadline_ : tick_, [self = shared_from_this(), timed_out](Result<void> paused) {
      if (!paused) return self->WaitEnded({.status = std::move(self->last_), .error = Error("context is cancelled")});
      if (timed_out) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(self->limit_).count();
        Error timed_out_error(fmt::format("timed out after {}ms", ms));
        return self->WaitEnded({.status = std::move(self->last_), .error = std::move(timed_out_error)});
      }
      self->Poll();
    });
  }

  void PauseUntil(Context::Clock::time_point until, Completion<void> done) {
    x_->AsyncPause(ctx_, std::max(until - Context::Clock::now(), Context::Clock::duration::zero()), std::move(done));
  }

  void Poll() {
    GwTrafficStatusRead::Start(ctx_, *x_, *y_, type_, [self = shared_from_this()](Result<GwTrafficStatusPair> pair) {
      if (!pair) return self->WaitEnded({.status = {}, .error = pair.error()});
      if (pair->Completed()) return self->WaitEnded({.status = std::move(*pair), .error = std::nullopt});
      self->last_ = std::move(*pair);
      // A poll slower than the period is followed by the next one at once.
      const std::chrono::nanoseconds period = self->timings_.poll_period;
      self->tick_ = std::max(self->tick_, Context::Clock::now() - period) + period;
      self->NextTick();
    });
  }

  void WaitEnded(GwTrafficPairOutcome&& outcome) {
    if (type_ == GwTrafficStatusType::GWTSRUN) return Ran(std::move(outcome));
    Configured(std::move(outcome));
  }

  // Stops the traffic of every machine of the partition, whatever the
  // outcome, and ends the run.
  void Stop(GwTrafficPairOutcome outcome) {
    StartStopGwTraffic(ctx_, yorn_, partition_.partition,
                       [self = shared_from_this(), outcome = std::move(outcome)](Result<void>) mutable {
                         std::function<void(GwTrafficPairOutcome)> done = std::move(self->done_);
                         done(std::move(outcome));
                       });
  }

  const Context ctx_;
  const Logger& log_;
  Yorn& yorn_;
  const fabric::GwTrafficPartition partition_;
  const AgentPtr x_;
  const AgentPtr y_;
  const GwTrafficTimings timings_;
  std::function<void(GwTrafficPairOutcome)> done_;
  // The phase being waited for.
  GwTrafficStatusType type_ = GwTrafficStatusType::GWTSCONFIGURE;
  std::chrono::nanoseconds limit_{};
  Context::Clock::time_point deadline_;
  Context::Clock::time_point tick_;  // when the next poll is due
  GwTrafficStatusPair last_;         // the last pair polled in the phase
};

}  // namespace

void StartRunGwTraffic(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::GwTrafficPartition& partition,
                       const GwTrafficTimings& timings, std::function<void(GwTrafficPairOutcome)> done) {
  Result<AgentPtr> x = yorn.GetAgentByID(partition.x_agent);
  if (!x) return done({.status = {}, .error = Error("could not find xAgent " + partition.x_agent.String())});
  Result<AgentPtr> y = yorn.GetAgentByID(partition.y_agent);
  if (!y) return done({.status = {}, .error = Error("could not find yAgent " + partition.y_agent.String())});
  std::make_shared<GwTrafficPairRun>(ctx, log, yorn, partition, std::move(*x), std::move(*y), timings, std::move(done))
      ->Configure();
}

GwTrafficPairOutcome RunGwTraffic(const Context& ctx, const Logger& log, Yorn& yorn,
                                  const fabric::GwTrafficPartition& partition, const GwTrafficTimings& timings) {
  return *Await<GwTrafficPairOutcome>([&](Completion<GwTrafficPairOutcome> done) {
    StartRunGwTraffic(ctx, log, yorn, partition, timings,
                      [done = std::move(done)](GwTrafficPairOutcome outcome) { done(std::move(outcome)); });
  });
}

}  // namespace qavo
