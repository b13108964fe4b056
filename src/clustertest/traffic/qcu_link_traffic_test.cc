// QCU-link traffic on one partition against a simulated fleet whose runs
// end at once, polled without waits: the order of the agent calls, the
// outcomes of a run and the stop on every way out.
#include "clustertest/traffic/qcu_link_traffic.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/fleet/partition_fleet_testing.h"
#include "testing/process/env_var_testing.h"
#include "yorn-sim/control/overrides.h"
#include "yorn.pb.h"

namespace qavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr char kStatus[] = "TrafficService/GetStatus";
constexpr char kStop[] = "TrafficService/Stop";

// Two domains give the tests d0-m0 for the first segment and d1-m0 for a second one. The fixture's
// Run polls without a pause, so a healthy run relies on SetUp having made the traffic end at once.
class QcuLinkTrafficTest : public PartitionFleetTest {
 protected:
  void SetUp() override {
    yornsim::GeneratorOptions options;
    options.domains = 2;
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
    ASSERT_NO_FATAL_FAILURE(EndTrafficRunsAtOnce());
  }

  // The partition of d0-m0's four QCUs, configured up to enabled links.
  fabric::Partition Configured() {
    const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}});
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only return from a void
    // function and this one returns the partition.
    EXPECT_TRUE(core_->ConfigurePartition(Context::Background(), partition, fabric::ConfigureMode::RELEASE));
    // Drops the configure requests, so that the entries EndedStopped examines come from the
    // traffic calls alone.
    fleet_->journal().Clear();
    return partition;
  }

  // A zero poll period and a context without a deadline leave the number of polls as the only
  // bound on a run.
  TrafficRunOutcome Run(const fabric::Partition& partition) {
    return RunTraffic(Context::Background(), *log_.logger(), *core_, partition, TrafficRunTimings{.poll_period = {}});
  }

  // The ASSERT below returns from this helper alone, so tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop when the fault could not be set.
  void SetTraffic(std::optional<std::uint32_t> hw_id, yornsim::TrafficOutcome outcome,
                  std::uint32_t corrected_on_2a = 0) {
    yornsim::TrafficFault fault;
    fault.outcome = outcome;
    fault.corrected_errors[4] = corrected_on_2a;  // link 2A
    ASSERT_TRUE(yornsim::SetTrafficFault(fleet_->model(), "d0-m0", hw_id, fault));
  }

  // Whether the last traffic request of the run was a stop of every QCU.
  bool EndedStopped(std::size_t qcus = 4) {
    // Looks only at the tail of the journal. The stops that begin sends first cannot satisfy it,
    // since the configure, run and status requests of the same run come after them.
    yornsim::JournalFilter filter;
    filter.machine = "d0-m0";
    std::vector<yornsim::JournalEntry> entries = fleet_->journal().Entries(filter);
    // With fewer entries than QCUs the iterator below would point before the start of the vector,
    // which is undefined.
    if (entries.size() < qcus) return false;
    return std::all_of(entries.end() - static_cast<std::ptrdiff_t>(qcus), entries.end(),
                       [](const yornsim::JournalEntry& entry) { return entry.method == kStop; });
  }
};

TEST_F(QcuLinkTrafficTest, BeginStopsThenConfiguresAndStartsTheLastQcuFirst) {
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}});
  ASSERT_TRUE(BeginTraffic(Context::Background(), *core_, partition));
  EXPECT_THAT(RequestsOf(kStop), SizeIs(4));
  // The position and the hardware id of each QCU coincide here, running from 3 down to 0. QCU 0
  // shows only num_qcus, because protobuf's JSON leaves out fields that hold zero.
  EXPECT_THAT(
      RequestsOf("TrafficService/Configure"),
      ElementsAre(R"(d0-m0 {"dnc":3,"num_qcus":4,"qcu_hw_id":3})", R"(d0-m0 {"dnc":2,"num_qcus":4,"qcu_hw_id":2})",
                  R"(d0-m0 {"dnc":1,"num_qcus":4,"qcu_hw_id":1})", R"(d0-m0 {"num_qcus":4})"));
  EXPECT_THAT(RequestsOf("TrafficService/Run"), ElementsAre(R"(d0-m0 {"qcu_hw_id":3})", R"(d0-m0 {"qcu_hw_id":2})",
                                                            R"(d0-m0 {"qcu_hw_id":1})", R"(d0-m0 {})"));
}

TEST_F(QcuLinkTrafficTest, BeginStopsAtTheFirstFailure) {
  SetFault("d0-m0", "TrafficService/Run", grpc::StatusCode::INTERNAL);
  const Result<void> begun = BeginTraffic(Context::Background(), *core_, ConfigurablePartition({{"d0-m0"}}));
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().code(), grpc::StatusCode::INTERNAL);
  // QCU 3 is started first, and its failure keeps the other three from being asked at all.
  EXPECT_THAT(RequestsOf("TrafficService/Run"), SizeIs(1));

  // The same fault seen through a run: the error gains the "begin: " prefix, and the status stays
  // empty because no poll was reached.
  const TrafficRunOutcome run = Run(ConfigurablePartition({{"d0-m0"}}));
  ASSERT_TRUE(run.err);
  EXPECT_THAT(run.err->message(), testing::StartsWith("begin: rpc error: code = Internal desc = "));
  EXPECT_THAT(run.status.qcus, IsEmpty());
}

TEST_F(QcuLinkTrafficTest, AHealthyRunSucceedsAndStopsTheTraffic) {
  const TrafficRunOutcome run = Run(Configured());
  // gtest evaluates the streamed message only when the check fails, which is when err holds a
  // value, so the dereference never meets an empty optional.
  EXPECT_FALSE(run.err) << run.err->message();
  EXPECT_TRUE(run.status.Success());
  EXPECT_THAT(run.status.qcus, SizeIs(4));
  EXPECT_THAT(run.status.Summary(), testing::StartsWith("Completed\n  Corrected Errors: 0\n  Measurements [QCU 0]:\n"));
  EXPECT_THAT(RequestsOf(kStatus), SizeIs(1));
  EXPECT_TRUE(EndedStopped());
}

// The limit is inclusive: by default 299 corrected errors pass and 300 fail. A threshold of 0 lets
// a single error count, and so does the debug variable. The unusable values "-5" and "abc" fall
// back to 300 with a warning, so 300 still fails under the first and 299 still passes under the
// second.
TEST_F(QcuLinkTrafficTest, CorrectedErrorsCountFromTheThreshold) {
  struct Case {
    std::uint32_t corrected;
    std::optional<std::string> threshold;
    std::optional<std::string> debug;
    std::string error;  // empty for none
    std::string warning;
  };
  const std::string unusable = "Error parsing TRAFFIC_ERROR_THRESHOLD env: ";
  // The prefix above is 43 characters long, so this padding puts the default value right under the
  // reason the parse failed.
  const std::string default_line = std::string(43, ' ') + "300\n";
  const Case cases[] = {
      {299, std::nullopt, std::nullopt, "", ""},
      {300, std::nullopt, std::nullopt, "corrected link errors: 300", ""},
      {1, "0", std::nullopt, "corrected link errors: 1", ""},
      {1, std::nullopt, "yes", "corrected link errors: 1", ""},
      {300, "-5", std::nullopt, "corrected link errors: 300",
       unusable + "Only positive values can be used\n" + default_line},
      {299, "abc", std::nullopt, "", unusable + "parsing \"abc\": invalid syntax\n" + default_line},
  };
  const fabric::Partition partition = Configured();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.corrected << " " << c.threshold.value_or("-") << " " << c.debug.value_or("-"));
    // The partition is configured once; each row only sets QCU 0's fault again, so the rows differ
    // in nothing but the count and the two variables.
    ASSERT_NO_FATAL_FAILURE(SetTraffic(0, yornsim::TrafficOutcome::kJudged, c.corrected));
    const TestEnvVar threshold("TRAFFIC_ERROR_THRESHOLD", c.threshold);
    const TestEnvVar debug("OVERRIDE_LINK_TUNING_DEBUG", c.debug);
    // The warnings are expected on stderr, not in the recorded log. gtest allows one capture at a
    // time, so each row has to collect its own before the next begins.
    testing::internal::CaptureStderr();
    const TrafficRunOutcome run = Run(partition);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.err ? run.err->message() : "", c.error);
    // Holds for the rows with an error too: corrected errors that count fail the run, while the
    // status itself still reports success.
    EXPECT_TRUE(run.status.Success());
    // One warning per link examined; QCU 0's link 2A is one of them.
    if (c.warning.empty()) {
      EXPECT_EQ(warnings, "");
    } else {
      EXPECT_THAT(warnings, testing::StartsWith(c.warning));
    }
  }
}

// A QCU that failed completes the whole run even though QCU 3 never finishes, so the run ends
// without a time-out. The missing error says nothing about the QCUs: a caller has to look at
// FailedQcus or the summary as well.
TEST_F(QcuLinkTrafficTest, FailedQcusCompleteTheRunWithoutError) {
  const fabric::Partition partition = Configured();
  ASSERT_NO_FATAL_FAILURE(SetTraffic(1, yornsim::TrafficOutcome::kFails));
  ASSERT_NO_FATAL_FAILURE(SetTraffic(3, yornsim::TrafficOutcome::kNeverCompletes));
  const TrafficRunOutcome run = Run(partition);
  EXPECT_FALSE(run.err);
  EXPECT_THAT(run.status.FailedQcus(), ElementsAre(1));
  EXPECT_EQ(run.status.Summary(), "Failed\n  QCU[1]: Failed\n");
  EXPECT_TRUE(EndedStopped());
}

TEST_F(QcuLinkTrafficTest, ARunThatNeverCompletesTimesOutAfterTwentyPolls) {
  const fabric::Partition partition = Configured();
  // One unfinished QCU of four is enough to keep the whole run going.
  ASSERT_NO_FATAL_FAILURE(SetTraffic(2, yornsim::TrafficOutcome::kNeverCompletes));
  const TestEnvVar debug_log("DEBUG", "1");
  const TrafficRunOutcome run = Run(partition);
  ASSERT_TRUE(run.err);
  // The text does not follow the poll period, which is zero here; twenty polls at the default
  // period of one second would make the twenty seconds.
  EXPECT_EQ(run.err->message(), "timeout (20 seconds)");
  EXPECT_EQ(run.status.Summary(), "Running\n");
  EXPECT_THAT(RequestsOf(kStatus), SizeIs(20));
  // Every poll logs, the last one before the time-out included.
  EXPECT_THAT(log_.Events("Waiting for TrafficTest"), SizeIs(20));
  EXPECT_TRUE(EndedStopped());
}

TEST_F(QcuLinkTrafficTest, TheContextsEndEndsThePauseAtOnce) {
  const fabric::Partition partition = Configured();
  ASSERT_NO_FATAL_FAILURE(SetTraffic(2, yornsim::TrafficOutcome::kNeverCompletes));
  // Polls an hour apart: only the context's end can cut the first pause
  // short.
  const TrafficRunOutcome run = RunTraffic(Context::Background().WithTimeout(std::chrono::seconds(2)), *log_.logger(),
                                           *core_, partition, TrafficRunTimings{.poll_period = std::chrono::hours(1)});
  ASSERT_TRUE(run.err);
  // The interrupted pause is reported under the status prefix although no status was requested, as
  // the empty request list below shows.
  EXPECT_THAT(run.err->message(), HasSubstr("unable to get traffic status: "));
  EXPECT_EQ(run.err->code(), grpc::DEADLINE_EXCEEDED);
  // All four QCUs were started, so the context ended during the pause and not during begin.
  EXPECT_THAT(RequestsOf("TrafficService/Run"), SizeIs(4));
  EXPECT_THAT(RequestsOf(kStatus), IsEmpty());
}

TEST_F(QcuLinkTrafficTest, AQcuMissingFromTheStatusFailsTheRun) {
  const fabric::Partition partition = Configured();
  yornsim::FaultRule rule;
  rule.machine = "d0-m0";
  rule.method = kStatus;
  // The agent's answer still succeeds but lacks QCU 2, so the failure comes from matching the
  // records to the segment's QCUs.
  rule.shape.omit = {"qcus[qcu_hw_id=2]"};
  ASSERT_TRUE(fleet_->SetFault(rule));
  const Result<fabric::TrafficStatus> status = GetTrafficStatus(Context::Background(), *core_, partition);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "traffic test not running: d0-m0:2");

  const TrafficRunOutcome run = Run(partition);
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err->message(), "unable to get traffic status: traffic test not running: d0-m0:2");
  EXPECT_TRUE(EndedStopped());
}

TEST_F(QcuLinkTrafficTest, OnlyTheFirstSegmentRunsButEveryAgentIsAsked) {
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}, {"d1-m0"}});
  ASSERT_TRUE(BeginTraffic(Context::Background(), *core_, partition));
  EXPECT_EQ(Received("d1-m0", "TrafficService/Configure"), 0u);
  EXPECT_EQ(Received("d1-m0", "TrafficService/Run"), 0u);
  const Result<fabric::TrafficStatus> status = GetTrafficStatus(Context::Background(), *core_, partition);
  ASSERT_TRUE(status) << status.error().message();
  // Four records and not eight: d1-m0 is asked, but its QCUs are not in the first segment.
  EXPECT_THAT(status->qcus, SizeIs(4));
  EXPECT_EQ(Received("d1-m0", kStatus), 1u);

  // Since every agent is asked, an agent outside the first segment can still fail the status.
  SetFault("d1-m0", kStatus, grpc::StatusCode::UNAVAILABLE);
  const Result<fabric::TrafficStatus> failed = GetTrafficStatus(Context::Background(), *core_, partition);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), grpc::StatusCode::UNAVAILABLE);
}

TEST_F(QcuLinkTrafficTest, NoQcusInTheFirstSegmentIsAnEmptyCompletedRun) {
  // A vector of one empty list makes one segment without machines; the second partition below has
  // no segment at all. Both must behave alike.
  fabric::Partition empty_segment = ConfigurablePartition(std::vector<std::vector<std::string>>(1));
  fabric::Partition no_segments = empty_segment;
  no_segments.qcu_link_segments.clear();
  for (const fabric::Partition& partition : {empty_segment, no_segments}) {
    ASSERT_TRUE(BeginTraffic(Context::Background(), *core_, partition));
    const TrafficRunOutcome run = Run(partition);
    EXPECT_FALSE(run.err);
    EXPECT_THAT(run.status.qcus, IsEmpty());
    // With no QCU to wait for, the empty status counts as completed, so the run ends without a
    // time-out.
    EXPECT_TRUE(run.status.Completed());
  }
  // Neither begin nor the run sent a request to the fleet, not even a stop.
  EXPECT_THAT(fleet_->journal().Entries({}), IsEmpty());
}

TEST_F(QcuLinkTrafficTest, AnAgentTheCoreDoesNotHoldIsNotFound) {
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}});
  // The partition still names d0-m0 after the core has let go of it, so both the status and begin
  // fail on finding the agent.
  ASSERT_TRUE(core_->CloseAgent(AgentID("d0-m0")));
  const Result<fabric::TrafficStatus> status = GetTrafficStatus(Context::Background(), *core_, partition);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), HasSubstr("d0-m0"));
  EXPECT_FALSE(BeginTraffic(Context::Background(), *core_, partition));
}

}  // namespace
}  // namespace qavo::test
