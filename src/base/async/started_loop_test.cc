#include "base/async/started_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using namespace std::chrono_literals;

// How a round's work ends.
enum class RoundEnd { kAtOnce, kLater, kOnAnotherThread };

// A loop of `rounds` rounds whose work ends as `end_of(round)` says; it
// notes how deep in the stack each round ran.
class CountedLoop {
 public:
  CountedLoop(int rounds, std::function<RoundEnd(int)> end_of) : rounds_(rounds), end_of_(std::move(end_of)) {}

  ~CountedLoop() {
    for (std::thread& thread : threads_) thread.join();
  }

  // Starts the loop and runs the work left for later until it has ended.
  void Run() {
    StartLoop([this](std::function<void()> again) { Round(std::move(again)); });
    while (std::function<void()> later = TakeLater()) later();
    ASSERT_TRUE(test::WaitUntil([this] { return ended_.load(); }, 30s));
  }

  int ran() const { return ran_; }
  // How far apart, in bytes, the deepest and the shallowest round ran.
  std::uintptr_t StackSpread() const {
    const auto [low, high] = std::ranges::minmax(depths_);
    return high - low;
  }

 private:
  void Round(std::function<void()> again) {
    const int round = ran_++;
    const char here = 0;
    depths_.push_back(reinterpret_cast<std::uintptr_t>(&here));
    if (round + 1 == rounds_) {
      ended_ = true;
      return;
    }
    switch (end_of_(round)) {
      case RoundEnd::kAtOnce:
        return again();
      case RoundEnd::kLater: {
        std::lock_guard lock(mu_);
        later_ = std::move(again);
        return;
      }
      case RoundEnd::kOnAnotherThread: {
        std::lock_guard lock(mu_);
        threads_.emplace_back(std::move(again));
        return;
      }
    }
  }

  std::function<void()> TakeLater() {
    std::lock_guard lock(mu_);
    return std::exchange(later_, nullptr);
  }

  const int rounds_;
  const std::function<RoundEnd(int)> end_of_;
  // Written by one round at a time; read once the loop has ended.
  int ran_ = 0;
  std::vector<std::uintptr_t> depths_;
  std::atomic<bool> ended_ = false;
  std::mutex mu_;
  std::function<void()> later_;       // guarded by mu_
  std::vector<std::thread> threads_;  // guarded by mu_; joined on destruction
};

TEST(StartedLoopTest, RunsEveryRoundWithoutGrowingTheStack) {
  const struct {
    const char* name;
    int rounds;
    std::function<RoundEnd(int)> end_of;
    bool on_one_stack;
  } kCases[] = {
      {"rounds that end at once", 100000, [](int) { return RoundEnd::kAtOnce; }, true},
      {"rounds that end later", 100000, [](int) { return RoundEnd::kLater; }, true},
      {"rounds that end at once or later", 100000,
       [](int round) { return round % 3 == 0 ? RoundEnd::kLater : RoundEnd::kAtOnce; }, true},
      {"rounds that end on other threads", 300, [](int) { return RoundEnd::kOnAnotherThread; }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CountedLoop loop(c.rounds, c.end_of);
    loop.Run();
    EXPECT_EQ(loop.ran(), c.rounds);
    // A loop that recursed once per round would spread over megabytes.
    if (c.on_one_stack) {
      EXPECT_LT(loop.StackSpread(), 16u * 1024u);
    }
  }
}

}  // namespace
}  // namespace qavo
