/*
 * Drives TrafficStatus with hand-built records and compares its verdicts, counts and texts with
 * expected ones. QcuIn makes one QCU's record, StatusOf lines records up by position, and a null
 * pointer is a QCU without a record. The fixture gives both environment variables no value, and
 * cases that need one set it for their own turn of the loop, because the methods read the
 * environment when they are called.
 */
#include "fabric/traffic/traffic_status.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "testing/process/env_var_testing.h"
#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

using Record = yorngrpc::TrafficQcuStatus;

// The record gets one link entry per corrected-error count. The entries share the link id 2A, so
// an expected sum of 300 for {299, 300} shows that each entry is held against the threshold by
// itself, not as a total of 599.
std::shared_ptr<const Record> QcuIn(Record::State state, std::vector<std::uint32_t> corrected = {},
                                    std::vector<std::pair<std::string, std::string>> stats = {}) {
  auto record = std::make_shared<Record>();
  record->set_state(state);
  for (const std::uint32_t count : corrected) {
    auto* link = record->add_link_stats();
    link->set_link_id("2A");
    link->set_corrected_error_count(count);
  }
  for (const auto& [measurement, value] : stats) {
    auto* stat = record->add_stats();
    stat->set_measurement(measurement);
    stat->set_value(value);
  }
  return record;
}

TrafficStatus StatusOf(std::vector<std::shared_ptr<const Record>> qcus) { return TrafficStatus{std::move(qcus)}; }

class TrafficStatusTest : public testing::Test {
 protected:
  test::TestEnvVar threshold_{"TRAFFIC_ERROR_THRESHOLD", std::nullopt};
  test::TestEnvVar debug_{"OVERRIDE_LINK_TUNING_DEBUG", std::nullopt};
};

TEST_F(TrafficStatusTest, JudgesAndSummarisesTheRun) {
  struct Case {
    std::string name;
    TrafficStatus status;
    bool success;
    bool completed;
    std::vector<int> failed;
    std::string summary;
  };
  // Success and completion are separate columns because a run can be completed without success:
  // with the states RUNNING, FAILED, RUNNING, FAILED it is completed through the failures at 1 and
  // 3, although two positions still run.
  const Case cases[] = {
      {"no QCU at all", StatusOf({}), true, true, {}, "Completed\n  Corrected Errors: 0\n"},
      {"all succeeded without measurements",
       StatusOf({QcuIn(Record::SUCCESS), QcuIn(Record::SUCCESS)}),
       true,
       true,
       {},
       "Completed\n  Corrected Errors: 0\n"},
      {"measurements by position, errors below the threshold left out",
       StatusOf({QcuIn(Record::SUCCESS, {299, 300}),
                 QcuIn(Record::SUCCESS, {}, {{"bandwidth", "12 GB/s"}, {"latency", "3 us"}})}),
       true,
       true,
       {},
       "Completed\n  Corrected Errors: 300\n  Measurements [QCU 1]:\n    bandwidth: 12 GB/s\n    latency: 3 us\n"},
      {"still running",
       StatusOf({QcuIn(Record::RUNNING), QcuIn(Record::SUCCESS), QcuIn(Record::READY)}),
       false,
       false,
       {},
       "Running\n"},
      {"a QCU without a record is not done",
       StatusOf({QcuIn(Record::SUCCESS), nullptr}),
       false,
       false,
       {},
       "Running\n"},
      {"failed positions",
       StatusOf({QcuIn(Record::RUNNING), QcuIn(Record::FAILED), QcuIn(Record::RUNNING), QcuIn(Record::FAILED)}),
       false,
       true,
       {1, 3},
       "Failed\n  QCU[1]: Failed\n  QCU[3]: Failed\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.Success(), c.success) << c.name;
    EXPECT_EQ(c.status.Completed(), c.completed) << c.name;
    EXPECT_EQ(c.status.FailedQcus(), c.failed) << c.name;
    EXPECT_EQ(c.status.Summary(), c.summary) << c.name;
  }
}

TEST_F(TrafficStatusTest, TheEnvironmentDecidesWhichCorrectedErrorsCount) {
  const TrafficStatus status = StatusOf({QcuIn(Record::SUCCESS, {1, 299}), nullptr, QcuIn(Record::FAILED, {300})});
  struct Case {
    std::optional<std::string> threshold;
    std::optional<std::string> debug;
    std::int64_t count;
  };
  // The links carry 1, 299 and 300 errors. A threshold of 299 takes the second and third, 299 +
  // 300 = 599, and one of 301 takes none. 99999999999 does not fit 32 bits, yet must act as a very
  // high threshold with the count 0 and not fall back to the default's 300. Debug set to TRUE
  // beats a threshold of 1000 and gives 600.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 300},
      {"0", std::nullopt, 600},
      {"+299", std::nullopt, 599},
      {"301", std::nullopt, 0},
      {"99999999999", std::nullopt, 0},
      {std::nullopt, "yes", 600},
      {"1000", "TRUE", 600},
      {std::nullopt, "no", 300},
  };
  for (const Case& c : cases) {
    const test::TestEnvVar threshold("TRAFFIC_ERROR_THRESHOLD", c.threshold);
    const test::TestEnvVar debug("OVERRIDE_LINK_TUNING_DEBUG", c.debug);
    EXPECT_EQ(status.CorrectedErrorCount(), c.count) << c.threshold.value_or("-") << " " << c.debug.value_or("-");
  }
}

TEST_F(TrafficStatusTest, AnUnusableThresholdWarnsForEveryLinkAndKeepsTheDefault) {
  const TrafficStatus status = StatusOf({QcuIn(Record::SUCCESS, {299, 300})});
  struct Case {
    std::string value;
    std::string reason;
  };
  const Case cases[] = {
      {"abc", "parsing \"abc\": invalid syntax"},
      {"-5", "Only positive values can be used"},
      {"", "parsing \"\": invalid syntax"},
      {"99999999999999999999", "parsing \"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    const test::TestEnvVar threshold("TRAFFIC_ERROR_THRESHOLD", c.value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(status.CorrectedErrorCount(), 300) << c.value;
    // The 43 spaces are as long as the text before the reason, so the default of 300 lines up
    // below the reason.
    const std::string warning =
        "Error parsing TRAFFIC_ERROR_THRESHOLD env: " + c.reason + "\n" + std::string(43, ' ') + "300\n";
    // The record has two links and the threshold is read for each, so the same warning must appear
    // twice.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + warning) << c.value;
  }
}

}  // namespace
}  // namespace qavo::fabric
