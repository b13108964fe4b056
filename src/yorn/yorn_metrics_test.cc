/*
 * Checks the making of the process-wide counters through FabricCore::InitMetrics, with a recording
 * exporter and a recording logger at its two ends. The counters outlive each test, so the tests
 * compare with an earlier snapshot or with what their own exporter received, and do not assume
 * that the process starts without counters. Each test builds its own core, exporter and logger.
 */
#include "yorn/yorn_metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "testing/mocks/recording_logger_testing.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

// An exporter that keeps what is registered and refuses the names it is
// told to.
class RecordingExporter final : public metrics::Exporter {
 public:
  explicit RecordingExporter(std::string refused = "") : refused_(std::move(refused)) {}

  Result<void> Start() override { return {}; }
  Result<void> Stop() override { return {}; }
  Result<void> Run(const metrics::StopWait&) override { return {}; }
  Result<void> RegisterNewCollector(const std::string& id, metrics::CollectorPtr collector) override {
    // The refusal comes before the map is touched, so a refused collector is not listed. The
    // message contains the id, which lets a test compare the logged text whole.
    if (id == refused_) return Fail(Error("collector " + id + " already exists"));
    collectors_[id] = std::move(collector);
    return {};
  }
  void UnregisterCollector(const std::string& id) override { collectors_.erase(id); }
  std::map<std::string, metrics::CollectorPtr> ListCollectors() const override { return collectors_; }
  metrics::QuitChannelPtr GetQuitChannel() const override { return nullptr; }
  std::string String() const override { return "recording exporter"; }

 private:
  std::string refused_;
  std::map<std::string, metrics::CollectorPtr> collectors_;
};

AgentFactory NoAgents() {
  // The tests here open no agent; if one were dialled, the factory would answer with an error and
  // no connection.
  return [](const AgentEndpoint&) -> Result<AgentPtr> { return Fail(Error("no agents here")); };
}

// The counters are the process's: another test may have made them already,
// so this one checks that they are left exactly as they were (still absent
// when nothing made them before).
TEST(YornMetricsTest, WithoutAnExporterNoCounterIsMade) {
  test::RecordingLogger log;
  const YornMetrics before = ProcessYornMetrics();
  Executor executor(1);
  FabricCore core(log.logger(), nullptr, NoAgents(), executor);
  core.InitMetrics();
  const YornMetrics after = ProcessYornMetrics();
  // Compares pointers, not counts: making new counters would change the addresses even if their
  // values were equal.
  EXPECT_EQ(after.qcu_link_training_retry_count, before.qcu_link_training_retry_count);
  EXPECT_EQ(after.gw_link_bringup_retry_count, before.gw_link_bringup_retry_count);
  EXPECT_TRUE(log.Events("error_registering_metric").empty());
}

TEST(YornMetricsTest, BothCountersAreRegisteredWithTheLinkLabel) {
  test::RecordingLogger log;
  auto exporter = std::make_shared<RecordingExporter>();
  Executor executor(1);
  FabricCore core(log.logger(), exporter, NoAgents(), executor);
  core.InitMetrics();
  const YornMetrics counters = ProcessYornMetrics();
  ASSERT_NE(counters.qcu_link_training_retry_count, nullptr);
  ASSERT_NE(counters.gw_link_bringup_retry_count, nullptr);
  const auto listed = exporter->ListCollectors();
  // The exporter must hold the very object the process increments, otherwise counted retries would
  // not reach what is exported. The names are written out, so a changed name constant fails here.
  EXPECT_EQ(listed.at("yorn_qcu_link_training_retry_count"), counters.qcu_link_training_retry_count);
  EXPECT_EQ(listed.at("yorn_gw_link_bringup_retry_count"), counters.gw_link_bringup_retry_count);

  // One value for the one label: both ends of the link form a single string.
  counters.qcu_link_training_retry_count->WithLabelValues({"a:0:0B - b:1:0C"}).Inc();
  const metrics::MetricFamily family = counters.qcu_link_training_retry_count->Collect();
  EXPECT_EQ(family.help, "Number of times an QCU link had to be retrained before coming up with maximum speed.");
  EXPECT_EQ(counters.gw_link_bringup_retry_count->Collect().help,
            "Number of times a GW link had to be reset before coming up.");
  EXPECT_TRUE(log.Events("error_registering_metric").empty());
}

TEST(YornMetricsTest, ARefusedRegistrationIsLoggedAndTheOtherCounterStillMade) {
  test::RecordingLogger log;
  auto exporter = std::make_shared<RecordingExporter>("yorn_qcu_link_training_retry_count");
  Executor executor(1);
  FabricCore core(log.logger(), exporter, NoAgents(), executor);
  core.InitMetrics();
  const auto logged = log.Events("error_registering_metric");
  // Exactly one event: the refusal of the first counter must not spread to the second.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["detail"]["what"], "collector yorn_qcu_link_training_retry_count already exists");
  EXPECT_NE(ProcessYornMetrics().qcu_link_training_retry_count, nullptr);
  // The exporter is new in this test, so this entry can only come from this InitMetrics call.
  EXPECT_EQ(exporter->ListCollectors().count("yorn_gw_link_bringup_retry_count"), 1u);
}

}  // namespace
}  // namespace qavo
