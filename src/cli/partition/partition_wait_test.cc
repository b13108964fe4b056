// The wait for a partition's background operation against a controller of
// the client API served in the test, whose status replies follow a script:
// the ends of creation and removal waits, the time limit, the progress
// output, the stop request of an unknown operation state and of the user's
// interrupts.
#include "cli/partition/partition_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "cli/client/simple_client.h"
#include "testing/cli/fake_controller_testing.h"
#include "testing/cli/partition_calls_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo::cli {
namespace {

using namespace std::chrono_literals;
using test::kGetPartitionStatus;
using test::kListPartitions;
using test::kStopPartitionOperation;

// Must match the text of WaitForReadyState to the letter, since the tests compare it with the
// error stream.
constexpr std::string_view kStopNotes =
    "Stopping current operation...\nNote that it may take some time before the partition state is restored.\n";

// A status reply; a creation's partition is pending until it is active.
yorngrpc::GetPartitionStatusReply WaitStatus(yorngrpc::PartitionOperationState operation,
                                             yorngrpc::PartitionReadyState ready = yorngrpc::PS_PENDING,
                                             std::vector<std::string> errors = {}) {
  return test::PartitionStatusReply(operation, ready, std::move(errors));
}

// A listing whose partitions have nothing but their ids, the one field PartitionExists reads.
yorngrpc::ListPartitionsReply Listing(std::vector<std::string> ids) {
  yorngrpc::ListPartitionsReply reply;
  for (std::string& id : ids) reply.add_partitions()->set_id(std::move(id));
  return reply;
}

// Connects a real client to the fake controller over a socket in a temporary folder, so each wait
// goes through actual calls.
class PartitionWaitTest : public testing::Test {
 protected:
  PartitionWaitTest() : controller_(test::FakeControllerOptions::OnSocket(folder_ / "qavo-server.sock")) {
    auto client = std::make_unique<SimpleClient>("unix://" + (folder_ / "qavo-server.sock"), SimpleClientConfig{});
    // An ASSERT cannot be used in a constructor, so a failed dial is recorded and the test body
    // still runs.
    EXPECT_TRUE(client->Dial());
    config_.client = std::move(client);
    // Bounds the whole run of a test, which matters for removal waits as they have no limit of
    // their own.
    config_.ctx = Context::Background().WithTimeout(60s);
    // Gives stop requests an ordinary answer, so a test need only script the status replies.
    controller_.SetReply(kStopPartitionOperation, yorngrpc::StopPartitionOperationReply());
  }

  Result<void> Wait(yorngrpc::PartitionReadyState desired, std::uint32_t max_wait_seconds = 150) {
    // Pauses for 1 ms instead of the default 2 s, which keeps waits of several polls short.
    return WaitForPartition(config_, "p1", desired, max_wait_seconds, PartitionWaitTimings{1ms});
  }

  std::size_t CallsOf(std::string_view method) const { return controller_.CallsOf(method).size(); }

  // The order of these members matters. The controller's socket path comes from folder_, and
  // config_ is built from the two streams. Being last, config_ is destroyed first, so the
  // fixture's hold on the client ends before the controller goes.
  test::TempFolder folder_;
  test::FakeController controller_;
  std::ostringstream out_;
  std::ostringstream err_;
  CmdConfigs config_{CliType::USER, out_, err_};
};

// Four replies make four dots. Neither POS_FAILED in the second reply nor PS_ERROR beside the
// final POS_IDLE turns the wait into a failure.
TEST_F(PartitionWaitTest, ACreationEndsWhenTheOperationIsIdleWithOneDotPerPoll) {
  controller_.SetReplies(
      kGetPartitionStatus,
      std::vector{WaitStatus(yorngrpc::POS_CREATING), WaitStatus(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR),
                  WaitStatus(yorngrpc::POS_RESETTING), WaitStatus(yorngrpc::POS_IDLE, yorngrpc::PS_ERROR)});
  ASSERT_TRUE(Wait(yorngrpc::PS_ACTIVE));
  EXPECT_EQ(out_.str(), std::string(test::kPatienceLine) + "....\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(CallsOf(kStopPartitionOperation), 0u);

  // The last call received is the final poll, which shows that the id reaches the request.
  EXPECT_EQ(controller_.Calls().back().Request<yorngrpc::GetPartitionStatusRequest>().partition_id(), "p1");
}

// Both texts of the status appear in the message and, without the prefix, in the cause.
TEST_F(PartitionWaitTest, TheTimeLimitEndsACreationWithTheControllersErrors) {
  controller_.SetReply(kGetPartitionStatus, WaitStatus(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR, {"a", "b"}));
  // With a limit of 0 the time is already up at the first check, hence exactly one dot.
  const Result<void> waited = Wait(yorngrpc::PS_ACTIVE, 0);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "timeout exceeded for partition creation: a, b");
  ASSERT_NE(waited.error().cause(), nullptr);
  EXPECT_EQ(waited.error().cause()->message(), "a, b");
  EXPECT_EQ(out_.str(), std::string(test::kPatienceLine) + ".\n");
  EXPECT_EQ(CallsOf(kStopPartitionOperation), 0u);
}

// The status carries no error texts, so the message ends right after the colon and space.
TEST_F(PartitionWaitTest, TheLimitCountsFromTheStartOfTheWait) {
  controller_.SetReply(kGetPartitionStatus, WaitStatus(yorngrpc::POS_CREATING));
  const auto start = std::chrono::steady_clock::now();
  // Polls at 0, 100 and so on up to 1000 ms make 11 in the 1 s limit; the bound of 12 below leaves
  // one to spare.
  const Result<void> waited = WaitForPartition(config_, "p1", yorngrpc::PS_ACTIVE, 1, PartitionWaitTimings{100ms});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "timeout exceeded for partition creation: ");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  // Polls every pause, no faster.
  EXPECT_LE(CallsOf(kGetPartitionStatus), 12u);
}

// Unknown covers both POS_UNDEFINED and a number without a name, such as 9. A ready state without
// a name appears in the error as its number, here 7. Error texts from the controller take
// precedence over the message about the ready state.
TEST_F(PartitionWaitTest, AnUnknownOperationStateAsksTheControllerToStop) {
  const struct Case {
    std::vector<yorngrpc::GetPartitionStatusReply> replies;
    std::uint32_t max_wait_seconds;
    std::string error;  // empty: success
    std::string dots;
  } cases[] = {
      // Not where the wait should end: the wait ends at once.
      {{WaitStatus(yorngrpc::POS_UNDEFINED, yorngrpc::PS_ERROR)},
       150,
       "partition not in desired ready state: PS_ERROR",
       "."},
      {{WaitStatus(static_cast<yorngrpc::PartitionOperationState>(9), static_cast<yorngrpc::PartitionReadyState>(7))},
       150,
       "partition not in desired ready state: 7",
       "."},
      {{WaitStatus(yorngrpc::POS_UNDEFINED, yorngrpc::PS_ERROR, {"x", "y"})}, 150, "x, y", "."},
      // Already where it should end: the wait goes on, pausing, until the
      // operation is idle or the limit has passed.
      {{WaitStatus(yorngrpc::POS_UNDEFINED, yorngrpc::PS_ACTIVE),
        WaitStatus(yorngrpc::POS_UNDEFINED, yorngrpc::PS_ACTIVE), WaitStatus(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)},
       150,
       "",
       "..."},
      {{WaitStatus(yorngrpc::POS_UNDEFINED, yorngrpc::PS_ACTIVE)}, 0, "timeout exceeded for partition creation: ", "."},
  };
  for (const Case& c : cases) {
    controller_.SetReplies(kGetPartitionStatus, c.replies);
    // The controller's record of calls grows across the cases, so each case compares with the
    // count before it.
    const std::size_t stops_before = CallsOf(kStopPartitionOperation);
    // The streams belong to the fixture and would otherwise still hold the output of the previous
    // case.
    out_.str("");
    err_.str("");
    const Result<void> waited = Wait(yorngrpc::PS_ACTIVE, c.max_wait_seconds);
    EXPECT_EQ(waited ? "" : waited.error().message(), c.error);
    EXPECT_EQ(out_.str(), std::string(test::kPatienceLine) + c.dots + "\n");
    // Only the start is compared because the notes are written again at each poll with an unknown
    // state; the fourth case has two such polls.
    EXPECT_TRUE(err_.str().starts_with(kStopNotes)) << err_.str();
    // Two unknown states in one wait still make one request. The count can be read at once, as the
    // watcher is gone by the time Wait returns.
    EXPECT_EQ(CallsOf(kStopPartitionOperation) - stops_before, 1u) << c.error;
  }
}

// Unlike a removal, a creation wait passes on the error of the failed call itself and never
// consults the listing, as the last check confirms.
TEST_F(PartitionWaitTest, ACreationEndsAtAFailedCallOrAReplyWithoutStatus) {
  controller_.SetError(kGetPartitionStatus, Error("partition p1 not found"));
  const Result<void> failed = Wait(yorngrpc::PS_ACTIVE);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "partition p1 not found");

  controller_.SetReply(kGetPartitionStatus, yorngrpc::GetPartitionStatusReply());
  const Result<void> empty = Wait(yorngrpc::PS_ACTIVE);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "failed to get partition status");
  EXPECT_EQ(CallsOf(kListPartitions), 0u);
}

// The listing of the first case holds "p10" and "xp1", which contain "p1" without being equal to
// it, so a comparison by substring would wrongly find the partition. The listing replies of the
// later cases are not needed for their results, because their status calls succeed.
TEST_F(PartitionWaitTest, ARemovalEndsWithTheOperationOrWhenThePartitionIsGone) {
  const struct Case {
    std::string name;
    std::optional<std::vector<yorngrpc::GetPartitionStatusReply>> replies;  // none: the call fails
    std::optional<yorngrpc::ListPartitionsReply> listing;                   // none: the listing fails
    std::string error;                                                      // empty: success
    std::string dots;
  } cases[] = {
      {"gone", std::nullopt, Listing({"p10", "xp1"}), "", "."},
      {"still there", std::nullopt, Listing({"p1"}), "failed to get partition status", "."},
      {"listing fails", std::nullopt, std::nullopt, "no listing today", "."},
      {"no status", std::vector{yorngrpc::GetPartitionStatusReply()}, Listing({}), "failed to get partition status",
       "."},
      {"removed",
       std::vector{WaitStatus(yorngrpc::POS_REMOVING), WaitStatus(yorngrpc::POS_REMOVING),
                   WaitStatus(yorngrpc::POS_IDLE)},
       Listing({}), "", "..."},
      {"failed",
       std::vector{WaitStatus(yorngrpc::POS_REMOVING),
                   WaitStatus(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR, {"Operation interrupted"})},
       Listing({}), "Operation interrupted", ".."},
      // Removals have no time limit of their own.
      {"slow", std::vector{WaitStatus(yorngrpc::POS_REMOVING), WaitStatus(yorngrpc::POS_UNDEFINED)}, Listing({}), "",
       ".."},
  };
  // Each case sets both replies anew, so no script or error from the case before it remains in
  // force.
  for (const Case& c : cases) {
    if (c.replies) {
      controller_.SetReplies(kGetPartitionStatus, *c.replies);
    } else {
      controller_.SetError(kGetPartitionStatus, Error("partition p1 not found"));
    }
    if (c.listing) {
      controller_.SetReply(kListPartitions, *c.listing);
    } else {
      controller_.SetError(kListPartitions, Error("no listing today"));
    }
    out_.str("");
    // A limit of 0 would end a creation wait after one poll; here the cases with a second status
    // still reach it.
    const Result<void> waited = Wait(yorngrpc::PS_REMOVED, 0);
    EXPECT_EQ(waited ? "" : waited.error().message(), c.error) << c.name;
    EXPECT_EQ(out_.str(), std::string(test::kPatienceLine) + c.dots + "\n") << c.name;
  }
  // Covers all the cases together, as neither the call record nor the error stream is reset
  // between them. The slow case ends in POS_UNDEFINED, which in a removal ends the wait without a
  // stop request.
  EXPECT_EQ(CallsOf(kStopPartitionOperation), 0u);
  EXPECT_EQ(err_.str(), "");
}

// Quiet mode silences the notice, the dots and the closing newline, all of which go to the output
// stream. The stop notes go to the error stream and do not depend on it.
TEST_F(PartitionWaitTest, QuietWaitsWriteOnlyTheStopNotes) {
  config_.quiet_mode = true;
  // The first reply makes the wait poll twice, so a dot from either poll would be noticed.
  controller_.SetReplies(kGetPartitionStatus, std::vector{WaitStatus(yorngrpc::POS_CREATING),
                                                          WaitStatus(yorngrpc::POS_UNDEFINED, yorngrpc::PS_ERROR)});
  EXPECT_FALSE(Wait(yorngrpc::PS_ACTIVE));
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), kStopNotes);
}

// The status stays at POS_CREATING, so neither the signals nor the stop request end the wait; the
// 2 s limit does.
TEST_F(PartitionWaitTest, InterruptsSendOneStopRequestAndDoNotEndTheProcess) {
  controller_.SetReply(kGetPartitionStatus, WaitStatus(yorngrpc::POS_CREATING));
  // Recorded before the wait starts, for the comparison at the end.
  struct sigaction before{};
  ::sigaction(SIGINT, nullptr, &before);
  // The signals come from a second thread because this one is blocked in the wait. Two polls prove
  // that the wait is running, and with it the watcher, which is built before the first poll.
  std::thread user([&] {
    ASSERT_TRUE(test::WaitUntil([&] { return CallsOf(kGetPartitionStatus) >= 2; }, 30s));
    ::kill(::getpid(), SIGINT);
    // Waits until the first interrupt has had its effect, so that the next two signals are
    // separate events and the final count of 1 really tests that they add nothing.
    ASSERT_TRUE(test::WaitUntil([&] { return CallsOf(kStopPartitionOperation) == 1; }, 30s));
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGINT);
  });
  const Result<void> waited = WaitForPartition(config_, "p1", yorngrpc::PS_ACTIVE, 2, PartitionWaitTimings{10ms});
  // The thread uses the fixture and must be joined before its object is destroyed, so this comes
  // before the ASSERT that may leave the test.
  user.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "timeout exceeded for partition creation: ");
  EXPECT_EQ(CallsOf(kStopPartitionOperation), 1u);
  EXPECT_EQ(
      controller_.CallsOf(kStopPartitionOperation)[0].Request<yorngrpc::StopPartitionOperationRequest>().partition_id(),
      "p1");
  // A stop asked for by the user writes no notes; those belong to the branch for unknown states.
  EXPECT_EQ(err_.str(), "");

  // After the wait the signals have their former effect again.
  struct sigaction after{};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// No texts give an empty message. A text that itself contains ", " is not quoted, so three texts
// here read like four.
TEST(CombinedErrorTest, JoinsTheTextsInOrder) {
  EXPECT_EQ(GetCombinedError({}).message(), "");
  EXPECT_EQ(GetCombinedError({"a"}).message(), "a");
  EXPECT_EQ(GetCombinedError({"a", "b, c", "d"}).message(), "a, b, c, d");
}

}  // namespace
}  // namespace qavo::cli
