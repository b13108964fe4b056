// The service layer's metrics through a real scrape of the exporter's
// endpoint, set from the store as the service object and the handlers set
// them.
#include "server/monitoring/server_metrics.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "metrics/http_exporter.h"
#include "qavouser.pb.h"
#include "server/server.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/storage_testing.h"
#include "testing/server/server_testing.h"

namespace qavo {
namespace {

using test::Allocation;

// The three placeholders are filled in the order agents, clusters, partitions. The gauges are
// compared as one block, so the help texts, the types and the order of the metrics are checked
// along with the values.
constexpr std::string_view kGauges =
    "# HELP qavo_num_agents Number of agents currently managed by the QAVO server\n"
    "# TYPE qavo_num_agents gauge\n"
    "qavo_num_agents {}\n"
    "# HELP qavo_num_clusters Number of clusters currently active\n"
    "# TYPE qavo_num_clusters gauge\n"
    "qavo_num_clusters {}\n"
    "# HELP qavo_num_partitions Number of partitions currently active\n"
    "# TYPE qavo_num_partitions gauge\n"
    "qavo_num_partitions {}\n";

// Each test gets a running exporter on a port the system picks and a ServerMetrics bound to it and
// to the test's store. Members are destroyed in reverse order, so metrics_ goes before the
// exporter it points to, and the exporter before the log it writes through.
class ServerMetricsTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(exporter_.Start());
    // Built here rather than as a plain member, so that the store is set up and the exporter is
    // running first. Nothing is registered yet: a test calls Register itself or leaves that to
    // NewServer.
    metrics_.emplace(&exporter_, store(), metrics_log_.logger());
  }
  void TearDown() override { EXPECT_TRUE(exporter_.Stop()); }

  std::string Scrape() {
    httplib::Client client("127.0.0.1", exporter_.port().value_or(0));
    client.set_read_timeout(std::chrono::seconds(30));
    const auto response = client.Get("/metrics");
    EXPECT_TRUE(response);
    // A request that got no answer has already failed the test above. The empty text keeps callers
    // from dereferencing a missing response.
    if (!response) return "";
    EXPECT_EQ(response->status, 200);
    return response->body;
  }

  // The scrape's lines of the service layer's gauges.
  std::string Gauges() {
    std::string body = Scrape();
    const auto begin = body.find("# HELP qavo_num_agents");
    // The slice relies on the scrape placing the three gauges together and before the reset
    // counter. While the counter has no series its help line is absent, and the slice runs to the
    // end of the body.
    const auto end = body.find("# HELP qavo_partition_reset_count");
    // Without the agents gauge the whole body is returned, so that the failed comparison prints
    // what was scraped.
    if (begin == std::string::npos) return body;
    return body.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }

  static std::string ExpectedGauges(int agents, int clusters, int partitions) {
    return fmt::format(fmt::runtime(kGauges), agents, clusters, partitions);
  }

  // Two agents in one cluster, one allocation with two partitions, as a
  // server can restore them.
  void StoreRecords() {
    test::StoreResolvableCluster(store(), fakes_, fabric_testing::MakeCluster({.agents_per_domain = 2}));
    ASSERT_TRUE(store().InsertAllocation(AllocationID("al1"), Allocation({"a0", "a1"})));
    ASSERT_TRUE(store().InsertPartition({AllocationID("al1"), PartitionID("p1")},
                                        test::ResolvablePartition("c1", "al1", yorngrpc::PS_ACTIVE)));
    // A removed partition is stored on purpose: a count that skipped it would give 1 instead of 2.
    ASSERT_TRUE(store().InsertPartition({AllocationID("al1"), PartitionID("p2")},
                                        test::ResolvablePartition("c1", "al1", yorngrpc::PS_REMOVED)));
  }

  test::RecordingLogger metrics_log_;
  metrics::HttpExporter exporter_{"127.0.0.1:0", "/metrics", metrics_log_.logger()};
  std::optional<ServerMetrics> metrics_;
  test::ServerFakes fakes_;
};

TEST_F(ServerMetricsTest, TheServerRegistersTheMetricsAndSetsTheGaugesFromTheStore) {
  StoreRecords();
  // The test calls neither Register nor an update itself, so the collectors and the values 2, 1, 2
  // can only come from NewServer.
  const auto server = NewServer(fakes_.Inputs(store(), *metrics_, metrics_log_.logger()));
  ASSERT_TRUE(server) << server.error().message();

  // Every stored partition counts, whatever its state; the reset counter
  // shows no series before the first reset.
  EXPECT_EQ(Gauges(), ExpectedGauges(2, 1, 2));
  EXPECT_EQ(Scrape().find("qavo_partition_reset_count"), std::string::npos);
  // Three gauges and the reset counter: the counter is registered although the scrape above does
  // not show it.
  EXPECT_EQ(exporter_.ListCollectors().size(), 4u);
}

TEST_F(ServerMetricsTest, EachRefreshReadsTheStoreAfresh) {
  metrics_->Register();
  metrics_->UpdateAll();
  EXPECT_EQ(Gauges(), ExpectedGauges(0, 0, 0));

  StoreRecords();
  metrics_->UpdateNumAgents();
  // Only the agents gauge moves, from 0 to 2. The clusters and partitions stored at the same time
  // stay at 0 until their own updates run.
  EXPECT_EQ(Gauges(), ExpectedGauges(2, 0, 0));
  metrics_->UpdateNumClusters();
  metrics_->UpdateNumPartitions();
  EXPECT_EQ(Gauges(), ExpectedGauges(2, 1, 2));

  // As the controller does once a removal ends.
  ASSERT_TRUE(store().DeletePartition({AllocationID("al1"), PartitionID("p2")}));
  metrics_->UpdateNumPartitions();
  EXPECT_EQ(Gauges(), ExpectedGauges(2, 1, 1));
}

TEST_F(ServerMetricsTest, ResetsAreCountedPerPartition) {
  metrics_->Register();
  const AllocationPartitionID p1{AllocationID("al1"), PartitionID("p1")};
  metrics_->CountPartitionReset(p1);
  metrics_->CountPartitionReset(p1);
  // The same partition identifier under another allocation must get a series of its own, so al1
  // ends at 2 and al2 at 1.
  metrics_->CountPartitionReset({AllocationID("al2"), PartitionID("p1")});
  const std::string body = Scrape();
  EXPECT_NE(body.find("# HELP qavo_partition_reset_count Number of times the partition was explicitly reset by a "
                      "user.\n# TYPE qavo_partition_reset_count counter\n"
                      "qavo_partition_reset_count{allocation_id=\"al1\",partition_id=\"p1\"} 2\n"
                      "qavo_partition_reset_count{allocation_id=\"al2\",partition_id=\"p1\"} 1\n"),
            std::string::npos)
      << body;
}

TEST_F(ServerMetricsTest, FailuresAreOnlyLogged) {
  // A metric of that name exists already: the other three still register.
  ASSERT_TRUE(exporter_.RegisterNewCollector(
      "qavo_num_clusters", std::make_shared<metrics::Gauge>(metrics::MetricInfo{"qavo_num_clusters", "taken"})));
  StoreRecords();
  metrics_->Register();
  metrics_->UpdateAll();
  const auto registering = metrics_log_.Events("error_registering_metric");
  ASSERT_EQ(registering.size(), 1u);
  EXPECT_EQ(registering[0]["detail"]["what"], "collector qavo_num_clusters already exists");
  // The gauge registered by the test, the two remaining gauges and the counter make four. The
  // refused one is not added.
  EXPECT_EQ(exporter_.ListCollectors().size(), 4u);

  // A store that cannot be read leaves the gauges as they were.
  SetState("{not json");
  metrics_->UpdateAll();
  for (const char* event : {"error_listing_agents", "error_listing_clusters", "error_listing_partitions"}) {
    const auto failed = metrics_log_.Events(event);
    // The first UpdateAll read the store without error, so the single record of each event stems
    // from the second one.
    ASSERT_EQ(failed.size(), 1u) << event;
    EXPECT_EQ(failed[0]["sv"], "error") << event;
    EXPECT_FALSE(failed[0]["detail"]["what"].get<std::string>().empty()) << event;
  }
  const std::string body = Scrape();
  // The 2 was set by the first UpdateAll; a failed read must not reset it to 0. The clusters gauge
  // is left out because its name belongs to the collector the test registered.
  EXPECT_NE(body.find("qavo_num_agents 2\n"), std::string::npos) << body;
  EXPECT_NE(body.find("qavo_num_partitions 2\n"), std::string::npos) << body;
}

TEST(ServerMetricsOffTest, WithoutAnExporterNothingIsMadeOrRead) {
  test::TempFolder folder;
  // Metrics off never read the store: a store that would fail every read.
  ASSERT_TRUE(InitStorage(folder / "qavo-server.json"));
  Result<StoragePtr> store = NewStorage(folder / "qavo-server.json", nullptr);
  ASSERT_TRUE(store);
  // The file goes only after the storage has been opened.
  std::filesystem::remove(folder / "qavo-server.json");
  test::RecordingLogger log;
  ServerMetrics metrics(nullptr, **store, log.logger());
  metrics.Register();
  metrics.UpdateAll();
  metrics.CountPartitionReset({AllocationID("al1"), PartitionID("p1")});
  // A failed read would be logged, as FailuresAreOnlyLogged shows, so an empty log means that no
  // read was tried.
  EXPECT_TRUE(log.Records().empty());
}

}  // namespace
}  // namespace qavo
