// The bring-up of one gateway link end or one connection: attempts of
// disable, configure and enable, each followed by a wait for the link to
// come up, until it does or the attempts run out.

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>

#include "yorn/gateway_links.h"

namespace qavo {

// What one bring-up works on: a port or a connection, with the names its
// events and its counter label use.
struct GatewayLinks::BringUpSubject {
  std::string text;           // the port's or connection's text form
  std::string counter_label;  // the retry counter's "link" label
  std::string_view kind;      // "gwport" or "gwlink": event names and keys
  std::chrono::nanoseconds up_timeout;
  std::function<Result<void>(const Context&)> cycle;  // disable, configure, enable
  std::function<Result<bool>(const Context&)> is_up;
  std::function<Result<void>(const Context&)> once_up;  // may be empty
};

Result<bool> GatewayLinks::WaitUntilUp(const Context& ctx, const BringUpSubject& subject) const {
  const auto start = std::chrono::steady_clock::now();
  const auto timed_out = [&] { return std::chrono::steady_clock::now() - start >= subject.up_timeout; };
  while (!timed_out()) {
    Result<bool> up = subject.is_up(ctx);
    if (!up || *up) return up;
    // A cancelled context ends the pause; the next status read then fails.
    if (!timed_out()) Sleep(ctx, timings_.poll_period);
  }
  return false;
}

GatewayLinkBringUp GatewayLinks::BringUp(const Context& ctx, const BringUpSubject& subject) const {
  std::uint32_t attempts = 0;
  for (bool up = false; !up; ++attempts) {
    if (attempts >= timings_.max_bringup_attempts) {
      logger_.Debug(fmt::format("{}_bringup_failed", subject.kind), "what",
                    fmt::format("{} bringup max number of retries ({}) reached", subject.kind, attempts),
                    subject.kind, subject.text);
      return {false, attempts, std::nullopt};
    }
    if (Result<void> cycled = subject.cycle(ctx); !cycled) return {false, attempts, cycled.error()};
    Result<bool> came_up = WaitUntilUp(ctx, subject);
    if (!came_up) return {false, attempts, came_up.error()};
    up = *came_up;
    if (!up && bringup_retry_count_) bringup_retry_count_->WithLabelValues({subject.counter_label}).Inc();
  }
  if (subject.once_up) {
    if (Result<void> done = subject.once_up(ctx); !done) return {false, attempts, done.error()};
  }
  if (attempts > 1) {
    logger_.Warn(fmt::format("{}_bringup_success_with_retries", subject.kind), "retries_count", attempts, subject.kind,
                 subject.text);
  }
  return {true, attempts, std::nullopt};
}

GatewayLinkBringUp GatewayLinks::ResetAndBringUp(const Context& ctx, const fabric::GatewayLinkPort& port) const {
  return BringUp(ctx, {
                          .text = port.String(),
                          .counter_label = port.String(),
                          .kind = "gwport",
                          .up_timeout = timings_.port_up_timeout,
                          .cycle =
                              [&](const Context& c) -> Result<void> {
                                if (auto step = Disable(c, port); !step) return step;
                                if (auto step = Configure(c, port); !step) return step;
                                return Enable(c, port);
                              },
                          .is_up = [&](const Context& c) { return IsUp(c, port); },
                          .once_up = {},
                      });
}

GatewayLinkBringUp GatewayLinks::ResetAndBringUp(const Context& ctx, const fabric::GatewayLinkConnection& link) const {
  return BringUp(ctx, {
                          .text = link.String(),
                          .counter_label = link.PairLabel(),
                          .kind = "gwlink",
                          .up_timeout = timings_.connection_up_timeout,
                          .cycle =
                              [&](const Context& c) -> Result<void> {
                                if (auto step = Disable(c, link); !step) return step;
                                if (auto step = Configure(c, link); !step) return step;
                                return Enable(c, link);
                              },
                          .is_up = [&](const Context& c) { return IsUp(c, link); },
                          .once_up = [&](const Context& c) { return SoftReset(c, link); },
                      });
}

}  // namespace qavo
