/*
 * Checks the two batches on model clusters of various sizes and on hand-made domain lists. ShapeOf
 * and MakeCluster build a cluster, TextsOf runs ListTrafficTestPartitions on it, and PartitionText
 * turns each partition into a short text of positions, so that the table of cases can state whole
 * batches as lists of strings. The remaining tests look at the fields that these texts leave out,
 * at a domain without QCUs and at refused topologies.
 */
#include "fabric/traffic/traffic_test_partitions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterShape;
using fabric_testing::MakeCluster;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// "d1:24-31,0-7": the partition's domain and its QCUs' positions in that
// domain, runs of consecutive positions joined by commas; "*" marks the
// single-machine loop.
std::string PartitionText(const Cluster& cluster, const Partition& partition) {
  // Maps a QCU's id text to its domain index and its position there, since a partition holds ids
  // while the expected texts speak of positions.
  std::map<std::string, std::pair<int, int>> positions;
  for (std::size_t d = 0; d < cluster.QcuLinkDomains().size(); ++d) {
    const std::vector<QcuID>& qcus = cluster.QcuLinkDomains()[d].qcus;
    for (std::size_t p = 0; p < qcus.size(); ++p)
      positions[qcus[p].String()] = {static_cast<int>(d), static_cast<int>(p)};
  }
  // An EXPECT and not an ASSERT, because GoogleTest's ASSERT macros need a function that returns
  // void.
  EXPECT_EQ(partition.qcu_link_segments.size(), 1u);
  const QcuLinkSegment& segment = partition.qcu_link_segments.front();
  std::vector<std::string> runs;
  int domain = -1;
  int start = -1;
  // With -2 the next expected position is -1, which no QCU has, so the first QCU opens a run even
  // at position 0. The start of -1 tells close_run that there is no run to write yet.
  int last = -2;
  auto close_run = [&] {
    if (start >= 0) runs.push_back(start == last ? fmt::format("{}", start) : fmt::format("{}-{}", start, last));
  };
  for (const QcuID& qcu : segment.qcus) {
    const auto [d, p] = positions.at(qcu.String());
    domain = d;
    // A position that does not follow the last one ends the run. For 24 to 31 followed by 0 to 7,
    // the 0 is not 31 + 1, so "24-31" is written and a new run starts at 0.
    if (p != last + 1) {
      close_run();
      start = p;
    }
    last = p;
  }
  // The loop closes a run only when the next one begins, so the final run, "0-7" in that example,
  // is written here.
  close_run();
  return fmt::format("d{}:{}{}", domain, fmt::join(runs, ","), segment.single_qcum_looped ? "*" : "");
}

struct BatchTexts {
  std::vector<std::string> aligned;
  std::vector<std::string> straddling;
};

BatchTexts TextsOf(const Cluster& cluster) {
  Result<TrafficTestBatches> batches = ListTrafficTestPartitions(cluster);
  EXPECT_TRUE(batches) << batches.error().message();
  BatchTexts texts;
  // The failure is already recorded above; returning empty texts keeps the loops below from
  // reading a result that holds no batches.
  if (!batches) return texts;
  for (const Partition& partition : batches->aligned) texts.aligned.push_back(PartitionText(cluster, partition));
  for (const Partition& partition : batches->straddling) texts.straddling.push_back(PartitionText(cluster, partition));
  return texts;
}

ClusterShape ShapeOf(int domains, int qcus, yorngrpc::QcuLinkDomainTopologyType topology) {
  // Machines of four QCUs, or one machine of fewer.
  const int per_agent = qcus < 4 ? qcus : 4;
  return ClusterShape{.domains = domains,
                      .agents_per_domain = qcus / per_agent,
                      .qcus_per_agent = per_agent,
                      .domain_topology = topology};
}

TEST(TrafficTestPartitionsTest, WindowsOfTheLargestSizeThenTheirNeighboursJoined) {
  struct Case {
    int domains;
    int qcus;
    yorngrpc::QcuLinkDomainTopologyType topology;
    std::vector<std::string> aligned;
    std::vector<std::string> straddling;
  };
  const yorngrpc::QcuLinkDomainTopologyType mesh = yorngrpc::QCULD_TT_MESH;
  const yorngrpc::QcuLinkDomainTopologyType torus = yorngrpc::QCULD_TT_TORUS;
  // A mesh has one joined partition fewer than it has windows, so 64 QCUs give four windows and
  // three joins. A torus adds the wrap-around, which exists even with one window: 16 QCUs give
  // "8-15,0-7". The star is expected for the 4-QCU torus alone. With two domains the wrap-around
  // of d0 comes before the first join of d1, as the batches are filled domain by domain.
  const Case cases[] = {
      {1, 4, mesh, {"d0:0-3"}, {}},
      {1, 4, torus, {"d0:0-3"}, {"d0:2-3,0-1*"}},
      {1, 8, mesh, {"d0:0-7"}, {}},
      {1, 8, torus, {"d0:0-7"}, {"d0:4-7,0-3"}},
      {1, 12, mesh, {"d0:0-7"}, {}},
      {1, 16, mesh, {"d0:0-15"}, {}},
      {1, 16, torus, {"d0:0-15"}, {"d0:8-15,0-7"}},
      {1, 32, mesh, {"d0:0-15", "d0:16-31"}, {"d0:8-23"}},
      {1, 32, torus, {"d0:0-15", "d0:16-31"}, {"d0:8-23", "d0:24-31,0-7"}},
      {1, 64, mesh, {"d0:0-15", "d0:16-31", "d0:32-47", "d0:48-63"}, {"d0:8-23", "d0:24-39", "d0:40-55"}},
      {1,
       64,
       torus,
       {"d0:0-15", "d0:16-31", "d0:32-47", "d0:48-63"},
       {"d0:8-23", "d0:24-39", "d0:40-55", "d0:56-63,0-7"}},
      {1, 1, mesh, {"d0:0"}, {}},
      {2, 16, mesh, {"d0:0-15", "d1:0-15"}, {}},
      {2,
       32,
       torus,
       {"d0:0-15", "d0:16-31", "d1:0-15", "d1:16-31"},
       {"d0:8-23", "d0:24-31,0-7", "d1:8-23", "d1:24-31,0-7"}},
  };
  for (const Case& c : cases) {
    // Names the shape in the messages of failures inside this turn of the loop, including those
    // raised in the helpers.
    SCOPED_TRACE(fmt::format("{} x {} QCUs, topology {}", c.domains, c.qcus, static_cast<int>(c.topology)));
    const Cluster cluster = MakeCluster(ShapeOf(c.domains, c.qcus, c.topology)).model;
    const BatchTexts texts = TextsOf(cluster);
    EXPECT_THAT(texts.aligned, ElementsAreArray(c.aligned));
    EXPECT_THAT(texts.straddling, ElementsAreArray(c.straddling));
  }
}

TEST(TrafficTestPartitionsTest, MadePartitionsAreOneDncSegmentOfTheDomainsPlatform) {
  // A torus of 8 QCUs has one window, so the wrap-around is the only partition that Straddling
  // makes here, and with 8 QCUs it is not looped.
  const Cluster cluster = MakeCluster(ShapeOf(1, 8, yorngrpc::QCULD_TT_TORUS)).model;
  Result<TrafficTestBatches> batches = ListTrafficTestPartitions(cluster);
  ASSERT_TRUE(batches);
  ASSERT_EQ(batches->straddling.size(), 1u);
  const Partition& partition = batches->straddling.front();
  EXPECT_EQ(partition.gateway_routing, GatewayRouting::DGWR);
  // The counts of the partition itself stay 0; it is the segment that carries 1 KXD and 1 replica.
  EXPECT_EQ(partition.num_kxds, 0u);
  EXPECT_EQ(partition.num_replicas, 0u);
  EXPECT_EQ(partition.sync_type, ConfigTypeY2Compatible);
  EXPECT_EQ(partition.qcuof_server_version, "");
  ASSERT_EQ(partition.qcu_link_segments.size(), 1u);
  const QcuLinkSegment& segment = partition.qcu_link_segments.front();
  EXPECT_EQ(segment.routing, QcuLinkDomainRouting::DNC);
  EXPECT_EQ(segment.num_kxds, 1u);
  EXPECT_EQ(segment.num_replicas, 1u);
  EXPECT_FALSE(segment.reconfigurable);
  EXPECT_FALSE(segment.single_qcum_looped);
  EXPECT_EQ(segment.platform, Platform::QCUMP2);
  EXPECT_EQ(segment.sync_type, ConfigTypeY2Compatible);
  // The aligned windows are the enumeration's, with its sync type 0.
  EXPECT_EQ(batches->aligned.front().sync_type, ConfigTypeY2Compatible);
}

TEST(TrafficTestPartitionsTest, ADomainWithoutQcusLeavesTheWholeClusterUntested) {
  const Cluster full = MakeCluster(ShapeOf(1, 16, yorngrpc::QCULD_TT_MESH)).model;
  std::vector<QcuLinkDomain> domains = full.QcuLinkDomains();
  // The empty domain is a mesh like the first one, so the topology check passes and the run
  // reaches the search for windows. It stands last, so the windows of the full domain have been
  // collected by then and must be dropped again.
  domains.push_back(QcuLinkDomain{QcuLinkDomainTopology::MESH, {}, Platform::QCUMP2});
  const Result<TrafficTestBatches> batches =
      ListTrafficTestPartitions(Cluster(GatewayLinkDomainTopology::LINE, domains));
  // An untested cluster is a success with empty batches, not an error.
  ASSERT_TRUE(batches) << batches.error().message();
  EXPECT_THAT(batches->aligned, IsEmpty());
  EXPECT_THAT(batches->straddling, IsEmpty());
}

TEST(TrafficTestPartitionsTest, MixedOrMissingTopologiesAreRefused) {
  const Cluster mesh = MakeCluster(ShapeOf(1, 8, yorngrpc::QCULD_TT_MESH)).model;
  std::vector<QcuLinkDomain> mixed = mesh.QcuLinkDomains();
  mixed.push_back(mixed.front());
  // The second domain is a copy of the first that differs in its topology alone, so nothing else
  // can cause the refusal.
  mixed.back().topology = QcuLinkDomainTopology::TORUS;
  struct Case {
    std::vector<QcuLinkDomain> domains;
    std::string error;
  };
  // Two domains that disagree and a cluster without domains both report the topology as UNDEFINED,
  // and so share one error text.
  const Case cases[] = {
      {mixed, "unsupported cluster qculinkdomain topology 'UNDEFINED'"},
      {{}, "unsupported cluster qculinkdomain topology 'UNDEFINED'"},
  };
  for (const Case& c : cases) {
    const Result<TrafficTestBatches> batches =
        ListTrafficTestPartitions(Cluster(GatewayLinkDomainTopology::LINE, c.domains));
    ASSERT_FALSE(batches);
    EXPECT_EQ(batches.error().message(), c.error);
  }
}

}  // namespace
}  // namespace qavo::fabric
