#include "base/async/when_ended.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace qavo {

void WhenEnded(const Context& ctx, std::function<void(Error ended)> then) {
  // A deadline passed counts as an end, seen here.
  if (std::optional<Error> ended = ctx.Err()) return then(*std::move(ended));
  // The callback owns the wait until it has run; the reference here keeps
  // it alive while the callback may run inside its own construction.
  struct EndOfContext {
    std::function<void(Error)> then;
    std::optional<std::stop_callback<std::function<void()>>> on_end;
  };
  auto wait = std::make_shared<EndOfContext>();
  wait->then = std::move(then);
  wait->on_end.emplace(ctx.StopToken(), [owner = wait, ctx]() mutable {
    const std::shared_ptr<EndOfContext> ended = std::move(owner);
    const auto follow = std::move(ended->then);
    follow(ctx.Err().value_or(Error::Of(kCanceled)));
  });
}

}  // namespace qavo
