/*
 * Runs traffic between the two machines of a partition in two phases, configure and run. Each
 * phase sends its commands to X and then Y, and polls both agents together until both are done,
 * the phase's limit passes or the context ends. The traffic is stopped between the phases and
 * again at the end, once both agents have been found. An outcome holds a status pair and, apart
 * from it, an optional error: a failure reported by the QCUs shows in the status alone, so callers
 * have to look at both.
 */
#include "yorn/gw_traffic_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/task_group.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using Opts = yorngrpc::GwTrafficRunRequest::Opts;
using fabric::GwTrafficStatusPair;

// Selects three things that must agree for a phase: the QCUs asked about, the polling limit and
// the class that interprets the reply.
enum class GwTrafficStatusType { GWTSCONFIGURE = 0, GWTSRUN = 1 };

// The seconds each phase's commands give the agent's programs.
constexpr std::uint32_t kDefaultGwTrafficConfigureTimeout = 30;
// These two values travel inside the commands. How long the polling here waits is set separately,
// by GwTrafficTimings.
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

// The map is keyed by QCU id. Both machines get the same four commands and differ in the port
// number alone.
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

// QCU 3 is the one that gets a command in this phase, which matches the run status request asking
// for QCU 3 alone.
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
  // Built on first use and kept for the life of the program, so the returned reference stays valid
  // while status calls are still using it.
  static const yorngrpc::GwTrafficStatusRequest configure = StatusRequest({0, 1, 2, 4});
  static const yorngrpc::GwTrafficStatusRequest run = StatusRequest({3});
  return type == GwTrafficStatusType::GWTSRUN ? run : configure;
}

// X first; the first error ends the phase's start without asking Y.
Result<void> SendToBoth(const Context& ctx, Agent& x, Agent& y, const yorngrpc::GwTrafficRunRequest& x_request,
                        const yorngrpc::GwTrafficRunRequest& y_request) {
  // If Y fails after X has accepted, X's commands are not withdrawn here; the final stop in
  // RunGwTraffic follows.
  if (Result<void> sent = x.RunGwTraffic(ctx, x_request); !sent) return sent;
  return y.RunGwTraffic(ctx, y_request);
}

Result<void> ConfigureGwTraffic(const Context& ctx, Agent& x, Agent& y) {
  static const yorngrpc::GwTrafficRunRequest x_request = ConfigureRequest(kXPort);
  static const yorngrpc::GwTrafficRunRequest y_request = ConfigureRequest(kYPort);
  return SendToBoth(ctx, x, y, x_request, y_request);
}

Result<void> BeginGwTraffic(const Context& ctx, Agent& x, Agent& y) {
  static const yorngrpc::GwTrafficRunRequest x_request = RunRequest(kXPort);
  static const yorngrpc::GwTrafficRunRequest y_request = RunRequest(kYPort);
  return SendToBoth(ctx, x, y, x_request, y_request);
}

// The class chosen here decides what Completed and Failure mean for the phase. It shares the reply
// instead of copying it.
std::shared_ptr<const fabric::GwTrafficStatus> StatusOf(GwTrafficStatusType type,
                                                        std::shared_ptr<const yorngrpc::GwTrafficStatusReply> reply) {
  if (type == GwTrafficStatusType::GWTSRUN) return std::make_shared<fabric::GwTrafficRunStatus>(std::move(reply));
  return std::make_shared<fabric::GwTrafficConfigureStatus>(std::move(reply));
}

// Both agents asked at once; the first error cancels the other call.
Result<GwTrafficStatusPair> GetGwTrafficStatus(const Context& ctx, Executor& executor, Agent& x, Agent& y,
                                               GwTrafficStatusType type) {
  const yorngrpc::GwTrafficStatusRequest& request = StatusRequestOf(type);
  // Each task writes its own slot, and the slots are read after the wait, so they need no lock.
  std::array<std::shared_ptr<const yorngrpc::GwTrafficStatusReply>, 2> replies;
  TaskGroup group(ctx, executor);
  for (const auto& [agent, slot] : {std::pair{&x, &replies[0]}, std::pair{&y, &replies[1]}}) {
    // The call runs under the group's context, not the caller's, which is how an error from one
    // agent reaches the other call.
    group.Start([agent, slot, &request](const Context& call_ctx) -> Result<void> {
      Result<yorngrpc::GwTrafficStatusReply> reply = agent->GetGwTrafficStatus(call_ctx, request);
      if (!reply) return Fail(reply.error());
      *slot = std::make_shared<const yorngrpc::GwTrafficStatusReply>(std::move(*reply));
      return {};
    });
  }
  // Has to return before the slots are used, since a failed call leaves its slot null.
  if (Result<void> asked = group.Wait(); !asked) return Fail(asked.error());
  return GwTrafficStatusPair{.x_agent = StatusOf(type, replies[0]), .y_agent = StatusOf(type, replies[1])};
}

// Polls both agents every poll period until neither has a QCU running; the
// last pair polled comes back with a time-out or an ended context.
GwTrafficPairOutcome WaitForGwTrafficCompletion(const Context& ctx, Executor& executor, Agent& x, Agent& y,
                                                GwTrafficStatusType type, const GwTrafficTimings& timings) {
  const std::chrono::nanoseconds limit =
      type == GwTrafficStatusType::GWTSRUN ? timings.run_limit : timings.configure_limit;
  const auto start = Context::Clock::now();
  const auto deadline = start + limit;
  // A time already past becomes a wait of zero. A false result means that the context has ended,
  // and the loops below then break out to the cancellation error.
  const auto sleep_until = [&ctx](Context::Clock::time_point until) {
    return Sleep(ctx, std::max(until - Context::Clock::now(), Context::Clock::duration::zero()));
  };
  // Empty until a first poll has succeeded, so a time-out or cancellation before that returns an
  // empty pair.
  GwTrafficStatusPair last;
  // The first poll comes one period after the start. With a period of 2 s and a limit of 10 s,
  // polls fall at 2, 4, 6, 8 and 10 s. If the poll begun at 2 s ends at 7 s, the tick is moved to
  // 5 s and the step makes it 7 s: one poll follows at once, the missed ones are dropped, and the
  // next is at 9 s.
  for (auto tick = start + timings.poll_period;; tick += timings.poll_period) {
    // The next tick would fall after the deadline, so the remaining time is slept through without
    // another poll. A tick exactly on the deadline is still polled.
    if (tick > deadline) {
      if (!sleep_until(deadline)) break;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
      return {.status = std::move(last), .error = Error(fmt::format("timed out after {}ms", ms))};
    }
    if (!sleep_until(tick)) break;
    Result<GwTrafficStatusPair> pair = GetGwTrafficStatus(ctx, executor, x, y, type);
    // An error from either agent ends the wait at once and drops the last pair.
    if (!pair) return {.status = {}, .error = pair.error()};
    if (pair->Completed()) return {.status = std::move(*pair), .error = std::nullopt};
    last = std::move(*pair);
    // A poll slower than the period is followed by the next one at once.
    tick = std::max(tick, Context::Clock::now() - timings.poll_period);
  }
  return {.status = std::move(last), .error = Error("context is cancelled")};
}

// The configure phase and, when it succeeds, the run phase; the traffic is
// stopped between them.
GwTrafficPairOutcome BothPhases(const Context& ctx, const Logger& log, Yorn& yorn,
                                const fabric::GwTrafficPartition& partition, Agent& x, Agent& y,
                                const GwTrafficTimings& timings) {
  const std::string agents = fmt::format("agents: {} -- {}", partition.x_agent.String(), partition.y_agent.String());
  if (Result<void> configured = ConfigureGwTraffic(ctx, x, y); !configured) {
    return {.status = {}, .error = configured.error()};
  }
  GwTrafficPairOutcome configure =
      WaitForGwTrafficCompletion(ctx, yorn.executor(), x, y, GwTrafficStatusType::GWTSCONFIGURE, timings);
  // Covers a time-out, a failed poll and an ended context. The stop is then left to RunGwTraffic.
  if (configure.error) return configure;
  // The programs of the configure phase end before the run phase starts.
  (void)yorn.StopGwTraffic(ctx, partition.partition);
  log.Notice("gw_traffic_configure_complete", agents, configure.status.LogMap());
  // Comes after the stop and the log entry, so a failed configure phase gets both. The outcome has
  // no error set; its status carries the failure.
  if (configure.status.Failure()) return configure;

  if (Result<void> begun = BeginGwTraffic(ctx, x, y); !begun) {
    // No run status exists yet, so the configure status goes back with the error.
    return {.status = std::move(configure.status), .error = begun.error()};
  }
  GwTrafficPairOutcome run =
      WaitForGwTrafficCompletion(ctx, yorn.executor(), x, y, GwTrafficStatusType::GWTSRUN, timings);
  if (!run.error) log.Notice("gw_traffic_run_complete", agents, run.status.LogMap());
  // From here on the status is the run phase's own, possibly empty, and no longer the configure
  // phase's.
  return run;
}

}  // namespace

// Both agents are looked up before any command is sent, so an unknown agent returns with nothing
// to stop.
GwTrafficPairOutcome RunGwTraffic(const Context& ctx, const Logger& log, Yorn& yorn,
                                  const fabric::GwTrafficPartition& partition, const GwTrafficTimings& timings) {
  Result<AgentPtr> x = yorn.GetAgentByID(partition.x_agent);
  if (!x) return {.status = {}, .error = Error("could not find xAgent " + partition.x_agent.String())};
  Result<AgentPtr> y = yorn.GetAgentByID(partition.y_agent);
  if (!y) return {.status = {}, .error = Error("could not find yAgent " + partition.y_agent.String())};
  // The outcome is held while the traffic is stopped. The stop's own result is ignored, so it
  // can't replace what the phases reported.
  GwTrafficPairOutcome outcome = BothPhases(ctx, log, yorn, partition, **x, **y, timings);
  (void)yorn.StopGwTraffic(ctx, partition.partition);
  return outcome;
}

}  // namespace qavo
