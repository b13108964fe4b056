#include "base/async/in_turn.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qavo {
namespace {

// Steps that note their turn and end with their outcome, at once or on a
// thread of their own.
class Steps {
 public:
  ~Steps() {
    // The last step's thread may end the run while the thread that started
    // it is still storing it: the lock waits for that.
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mu_);
      threads = std::move(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

  AsyncStep Step(std::string name, Result<void> outcome, bool on_own_thread) {
    return [this, name = std::move(name), outcome = std::move(outcome), on_own_thread](Completion<void> next) {
      ran_.push_back(name);
      if (!on_own_thread) return next(outcome);
      std::lock_guard lock(threads_mu_);
      threads_.emplace_back([outcome, next = std::move(next)] { next(outcome); });
    };
  }

  // The steps' names in the order they ran; read once the run has ended.
  const std::vector<std::string>& ran() const { return ran_; }

 private:
  std::vector<std::string> ran_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;  // guarded by threads_mu_
};

TEST(InTurnTest, RunsStepsOneAfterTheOtherUntilTheFirstFailure) {
  const struct {
    const char* name;
    bool on_own_thread;
  } kCases[] = {{"steps that end at once", false}, {"steps that end on other threads", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      Steps steps;
      const Result<void> result = Await<void>([&](Completion<void> done) {
        InTurn({steps.Step("x", {}, c.on_own_thread), steps.Step("y", {}, c.on_own_thread),
                steps.Step("z", {}, c.on_own_thread)},
               std::move(done));
      });
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(steps.ran(), (std::vector<std::string>{"x", "y", "z"}));
    }
    {
      Steps steps;
      const Result<void> result = Await<void>([&](Completion<void> done) {
        InTurn({steps.Step("x", {}, c.on_own_thread), steps.Step("y", Fail(Error("y failed")), c.on_own_thread),
                steps.Step("z", {}, c.on_own_thread)},
               std::move(done));
      });
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), "y failed");
      EXPECT_EQ(steps.ran(), (std::vector<std::string>{"x", "y"}));
    }
  }
}

TEST(InTurnTest, NoStepsSucceedAtOnce) {
  bool succeeded = false;
  InTurn({}, [&](Result<void> result) { succeeded = result.has_value(); });
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace qavo
