// Grouping a partition's per-QCU configurations into one request per agent.
#include "fabric/requests/qcu_config_by_agent.h"

#include <gtest/gtest.h>

#include "testing/model/fabric_testing.h"
#include "testing/model/proto_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::PartitionOf;
using fabric_testing::SegmentOf;

// Each dnc_id equals its position, so a configuration can be traced to its origin after the
// grouping. Position 0 sets 0, which the expected texts below leave out.
QcuLinkSegmentQcuConfigs ConfigsAt(const std::vector<std::uint32_t>& positions) {
  QcuLinkSegmentQcuConfigs configs;
  for (const std::uint32_t position : positions) configs.qcu_config[position].set_dnc_id(position);
  return configs;
}

TEST(GetQcuConfigByAgentTest, EachConfigurationGoesToItsQcusAgentWithItsHardwareId) {
  // Segment 0: a0 QCUs 0, 1 then a1 QCUs 0, 1; segment 1: a1 QCUs 2, 3.
  Partition partition = PartitionOf({SegmentOf({"a0", "a1"}, 2), SegmentOf({"a1"}, 2)});
  // Gives segment 1's QCUs hardware ids 2 and 3, so that they differ from the ids 0 and 1 that a1
  // already has in segment 0.
  for (int i = 0; i < 2; ++i) {
    QcuID& qcu = partition.qcu_link_segments[1].qcus[static_cast<std::size_t>(i)];
    qcu = QcuID(qcu.Info(), 2 + i, 1);
  }

  const AgentQcuConfigureRequests requests =
      GetQcuConfigByAgent(partition, {ConfigsAt({0, 1, 2, 3}), ConfigsAt({0, 1})}).value();

  ASSERT_EQ(requests.size(), 2u);
  fabric_testing::ExpectSameMessage("qcus { qcu_hw_id: 0 } qcus { qcu_hw_id: 1 dnc_id: 1 }",
                                    requests.at(AgentID("a0")));
  // Entries follow segment order: dnc_id 2 and 3 come from segment 0, then hardware ids 2 and 3
  // carry positions 0 and 1 of segment 1.
  fabric_testing::ExpectSameMessage(
      "qcus { qcu_hw_id: 0 dnc_id: 2 } qcus { qcu_hw_id: 1 dnc_id: 3 } qcus { qcu_hw_id: 2 } qcus { qcu_hw_id: 3 "
      "dnc_id: 1 }",
      requests.at(AgentID("a1")));
}

TEST(GetQcuConfigByAgentTest, ConfigurationsThatDoNotFitThePartitionAreRefused) {
  const Partition partition = PartitionOf({SegmentOf({"a0"}, 2)});
  EXPECT_EQ(GetQcuConfigByAgent(partition, {}).error().message(), "configurations for 0 segments, partition has 1");
  // Position 0 fits, while 2 is the first position past a segment of two QCUs.
  EXPECT_EQ(GetQcuConfigByAgent(partition, {ConfigsAt({0, 2})}).error().message(),
            "segment 0: no QCU at position 2 of 2");
}

}  // namespace
}  // namespace qavo::fabric
