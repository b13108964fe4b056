// Where the access-key checks run: a key accepted before is answered on the
// caller's thread without bcrypt; any other is checked on a thread of the
// checks, whose slots the callers' continuations never keep.
#include "server/authorization/access_key_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using std::chrono::minutes;
using test::WaitUntil;

constexpr std::string_view kHash = "hash-of-right";

class AccessKeyChecksTest : public ::testing::Test {
 protected:
  // Stands in for bcrypt: counts its runs and notes their thread.
  AccessKeyChecks checks_{[this](std::string_view hash, const AccessKey& key) {
    ++runs_;
    checked_on_ = std::this_thread::get_id();
    return hash == kHash && key.String() == "right";
  }};
  std::atomic<int> runs_ = 0;
  std::atomic<std::thread::id> checked_on_;
};

TEST_F(AccessKeyChecksTest, AKeyNotSeenBeforeIsCheckedOnAThreadOfTheChecksAndThenAnsweredAtOnce) {
  std::atomic<int> answers = 0;
  std::atomic<bool> answered_at_once = false;
  const auto check = [&](const std::string& key) {
    // The key by value: the continuation may run after the caller's copy
    // has gone.
    checks_.MatchThen("u1", std::string(kHash), AccessKey(key),
                      [&, key, caller = std::this_thread::get_id()](bool matches) {
                        answered_at_once = std::this_thread::get_id() == caller;
                        EXPECT_EQ(matches, key == "right");
                        ++answers;
                      });
  };
  for (const std::string key : {"wrong", "right"}) {
    SCOPED_TRACE(key);
    const int before = answers.load();
    check(key);
    ASSERT_TRUE(WaitUntil([&] { return answers.load() == before + 1; }, minutes(1)));
    EXPECT_FALSE(answered_at_once.load());
    EXPECT_NE(checked_on_.load(), std::this_thread::get_id());
  }
  const int runs = runs_.load();
  check("right");
  EXPECT_EQ(answers.load(), 3) << "answered before MatchThen returned";
  EXPECT_TRUE(answered_at_once.load());
  EXPECT_EQ(runs_.load(), runs);
  check("wrong");
  ASSERT_TRUE(WaitUntil([&] { return answers.load() == 4; }, minutes(1)));
  EXPECT_EQ(runs_.load(), runs + 1) << "a wrong key is checked every time";
}

// A continuation goes on with its call, which may wait (for the service
// lock's handler, for agents): the checks of other callers go on meanwhile,
// however many continuations wait.
TEST_F(AccessKeyChecksTest, ChecksGoOnWhileTheContinuationsOfEarlierOnesWait) {
  const int waiting = static_cast<int>(std::max(1U, std::thread::hardware_concurrency())) + 1;
  std::atomic<int> continued = 0;
  std::atomic<int> ended = 0;
  std::atomic<bool> released = false;
  for (int i = 0; i < waiting; ++i) {
    checks_.MatchThen("u" + std::to_string(i), std::string(kHash), AccessKey("wrong"), [&](bool) {
      ++continued;
      EXPECT_TRUE(WaitUntil([&] { return released.load(); }, minutes(1)));
      ++ended;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return continued.load() == waiting; }, minutes(1)));
  std::atomic<bool> answered = false;
  checks_.MatchThen("later", std::string(kHash), AccessKey("right"), [&](bool matches) { answered = matches; });
  EXPECT_TRUE(WaitUntil([&] { return answered.load(); }, minutes(1)));
  released = true;
  ASSERT_TRUE(WaitUntil([&] { return ended.load() == waiting; }, minutes(1)));
}

}  // namespace
}  // namespace qavo
