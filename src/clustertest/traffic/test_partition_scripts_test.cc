// The preparation and clean-up of the cluster tests' traffic partitions
// over a fake fabric core: the order of their calls, and that partitions
// whose configures are all outstanding at once hold no executor slot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clustertest/traffic/cluster_gw_traffic_check.h"
#include "clustertest/traffic/cluster_traffic_check.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using namespace std::chrono_literals;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;

// A fabric core of fake machines that knows no agent, so every traffic run
// fails at once, and whose executor's only slot is taken for the whole
// test: nothing may need it. Its started configures can be held.
class BusyExecutorYorn : public NiceMock<MockYorn> {
 public:
  // The submitted task occupies the single slot until ReleaseExecutor sets the promise. Work that
  // needed the executor before then would never start, and the tests' waits would run out.
  BusyExecutorYorn() {
    ON_CALL(*this, GetAgentByID).WillByDefault(Return(Fail(Error("agent unknown"))));
    executor_.Submit([released = released_.get_future().share()] { released.wait(); });
  }
  // executor_ is declared last and so destroyed first; its blocked task has to be let go before
  // that.
  ~BusyExecutorYorn() override { ReleaseExecutor(); }

  Executor& executor() const override { return executor_; }

  // Without holding, this goes past the mock to Yorn's own started form, through which the
  // ConfigurePartition expectations are met. When holding, the completion is kept uncalled, so the
  // partition stays in the middle of its preparation until EndConfigures.
  void StartConfigurePartition(const Context& ctx, const fabric::Partition& partition, fabric::ConfigureMode mode,
                               Completion<void> done) override {
    if (!hold_configures_) return Yorn::StartConfigurePartition(ctx, partition, mode, std::move(done));
    std::lock_guard lock(mu_);
    held_.push_back(std::move(done));
  }

  // Call it before any test is started, because the flag is read without the lock.
  void HoldConfigures() { hold_configures_ = true; }
  std::size_t HeldConfigures() const {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  // Ends every held configure with `outcome`.
  void EndConfigures(const Result<void>& outcome) {
    // The completions are swapped out under the lock and called after it is released. Each may run
    // its partition's next steps on this thread, and a step that came back to this object for mu_
    // would otherwise deadlock.
    std::vector<Completion<void>> held;
    {
      std::lock_guard lock(mu_);
      held.swap(held_);
    }
    for (Completion<void>& done : held) done(outcome);
  }

  void ReleaseExecutor() {
    // Setting a promise twice throws, so once_flag lets a test release the slot early and the
    // destructor still call this.
    std::call_once(released_once_, [this] { released_.set_value(); });
  }

 private:
  bool hold_configures_ = false;
  mutable std::mutex mu_;
  std::vector<Completion<void>> held_;  // guarded by mu_
  std::promise<void> released_;
  std::once_flag released_once_;
  mutable Executor executor_{1};
};

// Two machines, QCUs 0 and 1 of each.
fabric::Partition TwoMachinePartition(const std::string& first, const std::string& second) {
  // Both machines share one segment: for m0 and m1 it holds QCUs 0 and 1 of m0, then 0 and 1 of
  // m1.
  fabric::QcuLinkSegment segment;
  for (const std::string& machine : {first, second}) {
    const AgentDetails details = AgentDetails::New(AgentID(machine), Platform::UNSUPPORTED, {}, "").details;
    for (const int hw_id : {0, 1}) segment.qcus.emplace_back(details, hw_id, 0);
  }
  fabric::Partition partition;
  partition.qcu_link_segments.push_back(std::move(segment));
  // A non-empty version lets a test tell whether it reached the configure unchanged or was cleared
  // on the way.
  partition.qcuof_server_version = "2.1.0";
  return partition;
}

// The outcomes handed to the receivers it gives out, from any thread.
class EndedCount {
 public:
  // The receiver keeps a pointer to this object, which must therefore outlive every test it was
  // given to. The outcome is ignored; the template only fits the differing outcome types of the
  // two traffic tests.
  template <typename Outcome>
  std::function<void(Outcome)> Receiver() {
    return [this](Outcome) {
      std::lock_guard lock(mu_);
      ++ended_;
    };
  }
  std::size_t Count() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  mutable std::mutex mu_;
  std::size_t ended_ = 0;  // guarded by mu_
};

class TestPartitionScriptsTest : public ::testing::Test {
 protected:
  // Starts the test of partition `i` (machines m<2i> and m<2i+1>) with the
  // QCU-link or the gateway traffic test.
  void StartTest(bool gateway, std::size_t i, EndedCount& ended) {
    // Partition 3, for example, gets m6 and m7, so no two partitions share a machine.
    const std::string first = "m" + std::to_string(2 * i);
    const std::string second = "m" + std::to_string(2 * i + 1);
    if (!gateway) {
      return StartTestTrafficPartition(Context::Background(), *log_.logger(), yorn_, TwoMachinePartition(first, second),
                                       TrafficRunTimings{.poll_period = {}}, ended.Receiver<TrafficRunOutcome>());
    }
    const fabric::GwTrafficPartition pair{
        .x_agent = AgentID(first), .y_agent = AgentID(second), .partition = TwoMachinePartition(first, second)};
    StartTestGwTrafficPartition(Context::Background(), *log_.logger(), yorn_, pair, true, GwTrafficTimings{},
                                ended.Receiver<GwTrafficPairOutcome>());
  }

  test::RecordingLogger log_;
  BusyExecutorYorn yorn_;
};

TEST_F(TestPartitionScriptsTest, PrepareAndCleanUpCallInTurnTheAttachesInOrderAndTheDetachesInReverse) {
  for (const bool gateway : {false, true}) {
    SCOPED_TRACE(gateway ? "gateway traffic" : "QCU-link traffic");
    const AgentID m0("m0");
    const AgentID m1("m1");
    {
      // Makes gmock accept the calls below only in the order they are declared.
      InSequence in_turn;
      EXPECT_CALL(yorn_, TeardownPartition);
      EXPECT_CALL(yorn_, AttachQcus(_, m0, ElementsAre(0u, 1u)));
      EXPECT_CALL(yorn_, AttachQcus(_, m1, ElementsAre(0u, 1u)));
      // The QCU-link traffic test configures without a QCUoF server.
      EXPECT_CALL(yorn_, ConfigurePartition(_, Field(&fabric::Partition::qcuof_server_version, gateway ? "2.1.0" : ""),
                                            fabric::ConfigureMode::RELEASE));
      // The first two detaches follow the configure in attach order; the next two belong to the
      // clean-up and run from the last agent back to the first.
      EXPECT_CALL(yorn_, DetachQcus(_, m0, _));
      EXPECT_CALL(yorn_, DetachQcus(_, m1, _));
      EXPECT_CALL(yorn_, DetachQcus(_, m1, _));
      EXPECT_CALL(yorn_, DetachQcus(_, m0, _));
      EXPECT_CALL(yorn_, TeardownPartition);
    }
    EndedCount ended;
    testing::internal::CaptureStderr();
    StartTest(gateway, 0, ended);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(test::WaitUntil([&] { return ended.Count() == 1; }, 30s));
    // The loop reuses the mock, so the first round's expectations must be checked and removed
    // before the second sets its own. The default action for GetAgentByID survives this.
    testing::Mock::VerifyAndClearExpectations(&yorn_);
  }
}

TEST_F(TestPartitionScriptsTest, AFailedAttachDetachesWhatItReachedAndTearsDown) {
  const AgentID m0("m0");
  const AgentID m1("m1");
  InSequence in_turn;
  EXPECT_CALL(yorn_, TeardownPartition);
  EXPECT_CALL(yorn_, AttachQcus(_, m0, _));
  EXPECT_CALL(yorn_, AttachQcus(_, m1, _)).WillOnce(Return(Fail(Error("refused"))));
  // m1 is detached although its attach failed, because an agent counts as reached once its attach
  // was tried. This detach fails too, and m0's detach and the teardown must still follow.
  EXPECT_CALL(yorn_, DetachQcus(_, m1, _)).WillOnce(Return(Fail(Error("refused"))));
  EXPECT_CALL(yorn_, DetachQcus(_, m0, _));
  EXPECT_CALL(yorn_, TeardownPartition);
  EXPECT_CALL(yorn_, ConfigurePartition).Times(0);
  EndedCount ended;
  testing::internal::CaptureStderr();
  StartTest(false, 0, ended);
  // Only the refused attach is reported, not the refused detach. The exact match without a wait
  // relies on the mocked calls answering on this thread, so the test has ended when StartTest
  // returns.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error attaching to QCUs: refused");
  EXPECT_EQ(ended.Count(), 1u);
}

TEST_F(TestPartitionScriptsTest, EveryPartitionIsPreparedAtOnceWithoutAnExecutorSlot) {
  constexpr std::size_t kPartitions = 8;
  // Holding stays on for both rounds, and EndConfigures empties the list, so the second round
  // counts from zero again.
  yorn_.HoldConfigures();
  for (const bool gateway : {false, true}) {
    SCOPED_TRACE(gateway ? "gateway traffic" : "QCU-link traffic");
    EndedCount ended;
    testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < kPartitions; ++i) StartTest(gateway, i, ended);
    // All eight partitions must stand at their configure together. If a preparation needed the
    // blocked slot, or waited for another partition to end, the count would stay below eight.
    EXPECT_TRUE(test::WaitUntil([&] { return yorn_.HeldConfigures() == kPartitions; }, 30s))
        << yorn_.HeldConfigures() << " of " << kPartitions << " configures started";
    EXPECT_EQ(ended.Count(), 0u);
    // A failure also has to bring every partition to its end while the slot is still taken.
    yorn_.EndConfigures(Fail(Error("configure failed")));
    EXPECT_TRUE(test::WaitUntil([&] { return ended.Count() == kPartitions; }, 30s));
    (void)testing::internal::GetCapturedStderr();
  }
}

}  // namespace
}  // namespace qavo
