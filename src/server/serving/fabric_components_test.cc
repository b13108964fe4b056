// The components below the service object as the start-up makes them: the
// link tuner's settings decide whether they can be made, the partition
// controller's deletions of partition records reach the partitions gauge,
// and the cluster-test runs' fabric cores share the executor and the
// exporter.
#include "server/serving/fabric_components.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "metrics/gauge.h"
#include "metrics/http_exporter.h"
#include "server/monitoring/server_metrics.h"
#include "testing/model/storage_testing.h"
#include "testing/process/taken_port_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

const AllocationPartitionID kPartition{AllocationID("al1"), PartitionID("p1")};

class FabricComponentsTest : public test::StoreTest {
 protected:
  double PartitionsGauge() const {
    const auto collectors = exporter_->ListCollectors();
    const auto gauge = collectors.find("qavo_num_partitions");
    if (gauge == collectors.end()) return -1;
    return std::static_pointer_cast<metrics::Gauge>(gauge->second)->Value();
  }

  ServerSettings settings_;
  std::shared_ptr<metrics::HttpExporter> exporter_ =
      std::make_shared<metrics::HttpExporter>("127.0.0.1:0", "/metrics", log_.logger());
};

TEST_F(FabricComponentsTest, TheControllersDeletionOfAPartitionRecordRefreshesTheGauge) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
  ASSERT_TRUE(store().InsertCluster(ClusterID("c1"), test::Cluster({"a1"})));
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al1"), test::Allocation({"a1"})));
  ASSERT_TRUE(store().InsertPartition(kPartition, test::Partition("c1", yorngrpc::PS_ACTIVE)));
  ServerMetrics metrics(exporter_.get(), store(), log_.logger());
  metrics.Register();
  metrics.UpdateAll();
  ASSERT_EQ(PartitionsGauge(), 1);

  auto components = FabricComponents::Make(settings_, exporter_, store(), metrics, log_.logger());
  ASSERT_TRUE(components) << components.error().message();
  Controller& controller = (*components)->controller();
  PartitionControllerOptions restored;
  restored.startup = true;
  ASSERT_TRUE(controller.OpenPartition(kPartition, fabric::Partition(), restored));
  // The removal runs in the background; the record goes at its end, and
  // no handler refreshes the gauge after that.
  ASSERT_TRUE(controller.ClosePartition(kPartition, /*force=*/true));
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        const auto partitions = store().ListAllPartitions();
        return partitions && partitions->empty() && PartitionsGauge() == 0;
      },
      std::chrono::minutes(1)));
}

TEST_F(FabricComponentsTest, ClusterTestRunsShareTheExecutorAndTimeTheirCallsInTheExporter) {
  ServerMetrics metrics(exporter_.get(), store(), log_.logger());
  auto components = FabricComponents::Make(settings_, exporter_, store(), metrics, log_.logger());
  ASSERT_TRUE(components) << components.error().message();
  const std::unique_ptr<Yorn> run_yorn = (*components)->cluster_test_yorns()(log_.logger());
  EXPECT_EQ(&run_yorn->executor(), &(*components)->yorn().executor());

  // An agent that takes the connection and never answers: the call ends at
  // its deadline, an error timed like any other.
  const test::TakenTcpPort silent;
  ASSERT_TRUE(run_yorn->OpenAgent(AgentID("a1"), "127.0.0.1", static_cast<std::uint32_t>(silent.port()), "", true));
  (void)run_yorn->Ping(Context::Background().WithTimeout(std::chrono::milliseconds(200)));
  run_yorn->Close();

  const auto collectors = exporter_->ListCollectors();
  const auto latency = collectors.find("grpc_agent_latency_hist");
  ASSERT_NE(latency, collectors.end());
  const metrics::MetricFamily family = latency->second->Collect();
  ASSERT_EQ(family.points.size(), 1u);
  EXPECT_THAT(family.points[0].labels, ::testing::Contains(metrics::LabelPair{.name = "agent", .value = "a1"}));
  EXPECT_THAT(family.points[0].labels, ::testing::Contains(metrics::LabelPair{.name = "status", .value = "error"}));
}

TEST_F(FabricComponentsTest, ASerdesSettingsFileThatCannotBeReadStopsTheStart) {
  ServerMetrics metrics(nullptr, store(), log_.logger());
  settings_.serdes_settings_file = folder_ / "missing.json";
  const auto components = FabricComponents::Make(settings_, nullptr, store(), metrics, log_.logger());
  ASSERT_FALSE(components);
  EXPECT_TRUE(components.error().message().starts_with("failed to load SERDES settings from file \"" +
                                                       settings_.serdes_settings_file + "\": "))
      << components.error().message();
}

}  // namespace
}  // namespace qavo
