// Where and when the access-key checks run: a key accepted before is
// answered on the caller's thread without bcrypt; any other is checked on a
// thread of the checks, whose slots the continuations of matched keys never
// keep while refusals are answered in them, in turns over the peers that
// present them, only while its call still waits for it, and only until the
// checks stop. The slots are one per CPU the process may use but one.
#include "server/authorization/access_key_checks.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/process/one_cpu_thread_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using std::chrono::minutes;
using test::WaitUntil;

constexpr std::string_view kHash = "hash-of-right";

// What a continuation was handed, once it has been.
struct Answer {
  std::atomic<bool> given = false;
  std::optional<Result<bool>> matches;  // written before `given`
  bool on_the_callers_thread = false;

  // Whether the key matched; none before the answer or for an error.
  std::optional<bool> Matched() const {
    if (!matches || !*matches) return std::nullopt;
    return **matches;
  }
  // The text of the error handed instead of a match.
  std::string ErrorText() const { return matches && !*matches ? matches->error().message() : ""; }
};

class AccessKeyChecksTest : public ::testing::Test {
 protected:
  void TearDown() override { released_ = true; }

  // The checks with `slots` slots over a comparison that stands in for
  // bcrypt: it notes the keys it compares, in order, and the thread; a key
  // that starts with "held" waits until the test releases it. A key that
  // ends with "right" matches.
  void Make(std::size_t slots = AccessKeyChecks::DefaultSlots()) {
    checks_ = std::make_unique<AccessKeyChecks>(
        [this](std::string_view hash, const AccessKey& key) {
          {
            char thread_name[16] = {};
            (void)::pthread_getname_np(::pthread_self(), thread_name, sizeof(thread_name));
            const std::lock_guard lock(mu_);
            compared_.push_back(key.String());
            compared_on_thread_named_ = thread_name;
          }
          checked_on_ = std::this_thread::get_id();
          if (key.String().starts_with("held")) {
            EXPECT_TRUE(WaitUntil([this] { return released_.load(); }, minutes(1)));
          }
          return hash == kHash && key.String().ends_with("right");
        },
        slots);
  }

  // Checks `key` of `user` for the call of `ctx` from `peer` (by default
  // the user's own certificate); `answer` receives the outcome.
  void Check(const std::string& user, const std::string& key, Answer& answer,
             const Context& ctx = Context::Background(), const std::optional<std::string>& peer = std::nullopt) {
    checks_->MatchThen(ctx, peer.value_or(user), user, std::string(kHash), AccessKey(key),
                       [&answer, caller = std::this_thread::get_id()](Result<bool> matches) {
                         answer.on_the_callers_thread = std::this_thread::get_id() == caller;
                         answer.matches = std::move(matches);
                         answer.given = true;
                       });
  }

  // Holds the one slot with a comparison until the test releases it.
  void HoldTheSlot(Answer& answer) {
    Check("holder", "held-wrong", answer);
    ASSERT_TRUE(WaitUntil([this] { return Compared().size() == 1; }, minutes(1)));
  }

  std::vector<std::string> Compared() {
    const std::lock_guard lock(mu_);
    return compared_;
  }

  // The name of the thread that ran the last comparison.
  std::string CompareThreadName() {
    const std::lock_guard lock(mu_);
    return compared_on_thread_named_;
  }

  std::mutex mu_;
  std::vector<std::string> compared_;     // guarded by mu_
  std::string compared_on_thread_named_;  // guarded by mu_
  std::atomic<std::thread::id> checked_on_;
  std::atomic<bool> released_ = false;
  std::unique_ptr<AccessKeyChecks> checks_;  // last: its comparisons use the members above
};

TEST_F(AccessKeyChecksTest, AKeyNotSeenBeforeIsCheckedOnAThreadOfTheChecksAndThenAnsweredAtOnce) {
  Make();
  Answer wrong, right, right_again, wrong_again;
  for (auto [key, answer] : {std::pair{"wrong", &wrong}, std::pair{"right", &right}}) {
    SCOPED_TRACE(key);
    Check("u1", key, *answer);
    ASSERT_TRUE(WaitUntil([&] { return answer->given.load(); }, minutes(1)));
    EXPECT_EQ(answer->Matched(), std::string_view(key) == "right");
    EXPECT_FALSE(answer->on_the_callers_thread);
    EXPECT_NE(checked_on_.load(), std::this_thread::get_id());
    EXPECT_EQ(CompareThreadName(), "qavo-key-check") << "named after its work, not after the thread that asked";
  }
  Check("u1", "right", right_again);
  EXPECT_TRUE(right_again.given.load()) << "answered before MatchThen returned";
  EXPECT_TRUE(right_again.on_the_callers_thread);
  EXPECT_EQ(right_again.Matched(), true);
  EXPECT_EQ(Compared().size(), 2u);
  Check("u1", "wrong", wrong_again);
  ASSERT_TRUE(WaitUntil([&] { return wrong_again.given.load(); }, minutes(1)));
  EXPECT_EQ(wrong_again.Matched(), false);
  EXPECT_EQ(Compared().size(), 3u) << "a wrong key is checked every time";
}

// A matched key's continuation goes on with its call, which may wait (for
// the service lock's handler, for agents): the checks of other callers go
// on meanwhile, however many continuations wait.
TEST_F(AccessKeyChecksTest, ChecksGoOnWhileTheContinuationsOfEarlierMatchesWait) {
  Make();
  const int waiting = static_cast<int>(std::max(1U, std::thread::hardware_concurrency())) + 1;
  std::atomic<int> continued = 0;
  std::atomic<int> ended = 0;
  std::atomic<bool> released = false;
  for (int i = 0; i < waiting; ++i) {
    const std::string user = "u" + std::to_string(i);
    checks_->MatchThen(Context::Background(), user, user, std::string(kHash), AccessKey("right"), [&](Result<bool>) {
      ++continued;
      EXPECT_TRUE(WaitUntil([&] { return released.load(); }, minutes(1)));
      ++ended;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return continued.load() == waiting; }, minutes(1)));
  Answer later;
  Check("later", "right", later);
  EXPECT_TRUE(WaitUntil([&] { return later.given.load(); }, minutes(1)));
  EXPECT_EQ(later.Matched(), true);
  released = true;
  ASSERT_TRUE(WaitUntil([&] { return ended.load() == waiting; }, minutes(1)));
}

// A refusal only completes its call, so it is answered in the slot that
// took it: while its continuation runs, the check queued next waits for
// that slot, where a slot given up would have a thread started for it.
TEST_F(AccessKeyChecksTest, ARefusalIsAnsweredInTheSlotThatTookIt) {
  Make(1);
  std::atomic<bool> refused = false;
  std::atomic<bool> next_compared_meanwhile = false;
  checks_->MatchThen(Context::Background(), "holder", "holder", std::string(kHash), AccessKey("held-wrong"),
                     [&](Result<bool> matches) {
                       EXPECT_EQ(matches, false);
                       // Ample time for a thread started for the next check to compare it.
                       next_compared_meanwhile =
                           WaitUntil([this] { return Compared().size() == 2; }, std::chrono::milliseconds(200));
                       refused = true;
                     });
  ASSERT_TRUE(WaitUntil([this] { return Compared().size() == 1; }, minutes(1)));
  Answer next;
  Check("next", "next-wrong", next);

  released_ = true;
  ASSERT_TRUE(WaitUntil([&] { return next.given.load(); }, minutes(1)));
  EXPECT_TRUE(refused.load());
  EXPECT_FALSE(next_compared_meanwhile.load());
  EXPECT_EQ(next.Matched(), false);
}

// A check whose call has ended by the time a slot takes it is answered with
// the error its call ended with and never compared, a right key included,
// which is then not remembered; a live check queued behind them is
// compared.
TEST_F(AccessKeyChecksTest, ChecksOfEndedCallsAreDroppedUncomparedAndTheLiveOneBehindThemIsCompared) {
  Make(1);
  Answer held;
  HoldTheSlot(held);

  struct Case {
    const char* user;
    const char* key;
    bool cancelled;  // else its deadline passes
    Answer answer;
  };
  Case cases[] = {
      {"cancelled", "cancelled-right", true, {}},
      {"cancelled", "cancelled-wrong", true, {}},
      {"timed-out", "timed-out-right", false, {}},
      {"timed-out", "timed-out-wrong", false, {}},
  };
  for (Case& c : cases) {
    const Context ctx = c.cancelled ? Context::Background().WithCancel() : Context::Background().WithTimeout({});
    Check(c.user, c.key, c.answer, ctx);
    // Ended while queued, as a call's deadline or its client's cancel does.
    if (c.cancelled) ctx.Cancel();
  }
  Answer live;
  Check("live", "live-right", live);
  EXPECT_FALSE(live.given.load());

  released_ = true;
  ASSERT_TRUE(WaitUntil(
      [&] {
        return held.given.load() && live.given.load() &&
               std::ranges::all_of(cases, [](const Case& c) { return c.answer.given.load(); });
      },
      minutes(1)));
  EXPECT_EQ(live.Matched(), true);
  EXPECT_EQ(held.Matched(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.answer.ErrorText(), c.cancelled ? "context canceled" : "context deadline exceeded");
  }
  EXPECT_EQ(Compared(), (std::vector<std::string>{"held-wrong", "live-right"}));

  // Only the live call's right key was remembered.
  Answer live_again, dropped_again;
  Check("live", "live-right", live_again);
  EXPECT_TRUE(live_again.on_the_callers_thread);
  Check("cancelled", "cancelled-right", dropped_again);
  ASSERT_TRUE(WaitUntil([&] { return dropped_again.given.load(); }, minutes(1)));
  EXPECT_FALSE(dropped_again.on_the_callers_thread);
  EXPECT_EQ(dropped_again.Matched(), true);
  EXPECT_EQ(Compared().back(), "cancelled-right");
}

// One slot, one comparison under way: many wrong keys from one peer, in
// the name of a user whose own certificate another peer holds, then two
// keys of a second peer and that user's own right key. Each peer's turn
// comes round after at most one comparison of each peer ahead, whatever
// user its keys name; within a peer the oldest goes first.
TEST_F(AccessKeyChecksTest, QueuedChecksTakeTurnsOverThePeersThatPresentThem) {
  Make(1);
  Answer held;
  HoldTheSlot(held);
  constexpr int kFlood = 50;
  std::vector<Answer> answers(kFlood + 3);
  for (int i = 0; i < kFlood; ++i) {
    Check("quiet", "flood-" + std::to_string(i), answers[i], Context::Background(), "flood");
  }
  Check("second", "second-0", answers[kFlood]);
  Check("second", "second-1", answers[kFlood + 1]);
  Check("quiet", "quiet-right", answers[kFlood + 2]);

  released_ = true;
  ASSERT_TRUE(WaitUntil([&] { return std::ranges::all_of(answers, [](const Answer& a) { return a.given.load(); }); },
                        minutes(1)));
  std::vector<std::string> expected{"held-wrong", "flood-0", "second-0", "quiet-right", "flood-1", "second-1"};
  for (int i = 2; i < kFlood; ++i) expected.push_back("flood-" + std::to_string(i));
  EXPECT_EQ(Compared(), expected);
  EXPECT_EQ(answers[kFlood + 2].Matched(), true);
}

// From the stop on no comparison begins; the one under way ends as it
// would. Every other check, queued before the stop or presented after it,
// a right key included, is refused with its call's end once that comes,
// on the thread that ends it; one whose call had ended before, at the
// stop.
TEST_F(AccessKeyChecksTest, AfterTheStopNoComparisonBeginsAndEachCheckIsRefusedAsItsCallEnds) {
  Make(1);
  Answer held;
  HoldTheSlot(held);
  struct Case {
    const char* key;
    bool presented_after_the_stop;
    bool ended_before_the_stop;
  };
  const Case cases[] = {
      {"queued-right", false, false}, {"queued-wrong", false, false}, {"ended-right", false, true},
      {"later-right", true, false},   {"later-wrong", true, false},
  };
  constexpr std::size_t kCases = std::size(cases);
  std::vector<Context> calls;
  for (std::size_t i = 0; i < kCases; ++i) calls.push_back(Context::Background().WithCancel());
  std::vector<Answer> answers(kCases);
  for (std::size_t i = 0; i < kCases; ++i) {
    if (!cases[i].presented_after_the_stop) Check("u", cases[i].key, answers[i], calls[i]);
    if (cases[i].ended_before_the_stop) calls[i].Cancel();
  }
  checks_->Stop();
  for (std::size_t i = 0; i < kCases; ++i) {
    if (cases[i].presented_after_the_stop) Check("u", cases[i].key, answers[i], calls[i]);
    EXPECT_EQ(answers[i].given.load(), cases[i].ended_before_the_stop) << cases[i].key;
  }

  released_ = true;
  ASSERT_TRUE(WaitUntil([&] { return held.given.load(); }, minutes(1)));
  EXPECT_EQ(held.Matched(), false);
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].key);
    calls[i].Cancel();
    EXPECT_TRUE(answers[i].given.load());
    EXPECT_TRUE(answers[i].on_the_callers_thread);
    EXPECT_EQ(answers[i].ErrorText(), "context canceled");
  }
  checks_.reset();
  EXPECT_EQ(Compared(), std::vector<std::string>{"held-wrong"});
}

// A stop (the destruction) answers every queued check at once with its
// call's end, compares none of them, and waits only for the comparison
// under way.
TEST_F(AccessKeyChecksTest, AStopDropsTheQueuedChecksWithoutComparingThem) {
  Make(1);
  Answer held;
  HoldTheSlot(held);
  constexpr int kQueued = 1000;
  std::vector<Answer> answers(kQueued);
  const Context ended = Context::Background().WithCancel();
  for (int i = 0; i < kQueued; ++i) {
    // Live calls and ended ones alike: a stop ends them all, not all at
    // the same moment.
    Check("u" + std::to_string(i % 3), "queued-right", answers[i], i % 2 == 0 ? ended : Context::Background());
  }
  ended.Cancel();

  std::jthread stop([this] { checks_.reset(); });
  EXPECT_TRUE(WaitUntil([&] { return std::ranges::all_of(answers, [](const Answer& a) { return a.given.load(); }); },
                        minutes(1)))
      << "answered while the comparison under way still holds the slot";
  EXPECT_FALSE(held.given.load());
  for (const Answer& answer : answers) EXPECT_EQ(answer.ErrorText(), "context canceled");

  released_ = true;
  stop.join();
  EXPECT_TRUE(held.given.load());
  EXPECT_EQ(Compared(), std::vector<std::string>{"held-wrong"});
}

// Pinned to one CPU, the process may use one: one slot, not one per core
// of the host.
TEST(AccessKeyChecksSlotsTest, AThreadPinnedToOneCpuCountsOneSlot) {
  std::size_t slots = 0;
  ASSERT_TRUE(test::RunOnOneCpu([&slots] { slots = AccessKeyChecks::DefaultSlots(); }));
  EXPECT_EQ(slots, 1u);
}

}  // namespace
}  // namespace qavo
