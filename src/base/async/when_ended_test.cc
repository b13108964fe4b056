// What follows a context's end runs once, with the error it ended with: at
// once when it has ended already (a deadline passed included), else on the
// thread that ends it.
#include "base/async/when_ended.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qavo {
namespace {

// What `then` was called with, and where.
struct Ending {
  int calls = 0;
  std::string error;
  std::thread::id thread;
};

std::function<void(Error)> Record(Ending& ending) {
  return [&ending](Error ended) {
    ++ending.calls;
    ending.error = ended.message();
    ending.thread = std::this_thread::get_id();
  };
}

TEST(WhenEndedTest, RunsOnceWithTheEndsErrorOnTheThreadThatEndsTheContext) {
  struct Case {
    const char* name;
    std::function<Context(const Context& parent)> make;
    // Ends the context after WhenEnded, on a thread of its own; none: it
    // has ended before.
    std::function<void(const Context& parent, const Context& ctx)> end;
    const char* error;
  };
  const auto cancellable = [](const Context& parent) { return parent.WithCancel(); };
  const Case cases[] = {
      {"cancelled before",
       [](const Context& parent) {
         const Context ctx = parent.WithCancel();
         ctx.Cancel();
         return ctx;
       },
       nullptr, "context canceled"},
      {"its deadline passed before, unseen",
       [](const Context& parent) { return parent.WithTimeout(std::chrono::nanoseconds(0)); }, nullptr,
       "context deadline exceeded"},
      {"cancelled later", cancellable, [](const Context&, const Context& ctx) { ctx.Cancel(); }, "context canceled"},
      {"its parent cancelled later", cancellable, [](const Context& parent, const Context&) { parent.Cancel(); },
       "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Context parent = Context::Background().WithCancel();
    const Context ctx = c.make(parent);
    Ending ending;
    WhenEnded(ctx, Record(ending));
    std::thread::id ender = std::this_thread::get_id();
    if (c.end) {
      EXPECT_EQ(ending.calls, 0) << "called before the end";
      std::thread([&] {
        ender = std::this_thread::get_id();
        c.end(parent, ctx);
      }).join();
    }
    EXPECT_EQ(ending.calls, 1);
    EXPECT_EQ(ending.thread, ender);
    EXPECT_EQ(ending.error, c.error);
    parent.Cancel();
    EXPECT_EQ(ending.calls, 1) << "only once";
  }
}

}  // namespace
}  // namespace qavo
