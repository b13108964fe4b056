/*
 * Exercises the lookup against one agent's request holding two QCUs with the same two link ids. A
 * correct answer therefore depends on the hardware id as well as the link id. The misses cover an
 * unknown link, QCU and agent.
 */
#include "fabric/requests/qcu_link_config_lookup.h"

#include <gtest/gtest.h>

namespace qavo::fabric {
namespace {

TEST(QcuLinkConfigLookupTest, AnEndFindsItsLinkInItsQcusConfiguration) {
  const AgentDetails agent = AgentDetails::New(AgentID("a1"), Platform::QCUMP2, {}, "10.0.0.1:50051").details;
  AgentQcuConfigureRequests requests;
  // Hardware id 3 comes first, so finding QCU 1 means passing over an entry with the same link
  // ids.
  for (std::uint32_t hw_id : {3u, 1u}) {
    yorngrpc::QcuConfig& qcu = *requests[AgentID("a1")].add_qcus();
    qcu.set_qcu_hw_id(hw_id);
    qcu.set_dnc_id(hw_id + 4);
    for (const char* id : {"0B", "2A"}) {
      yorngrpc::QcuLinkConfig& link = *qcu.add_links();
      link.set_id(id);
      // Only QCU 1's links are root ports, which tells them from QCU 3's.
      link.set_root_port(hw_id == 1);
    }
  }

  const Result<QcuLinkEndConfig> found = GetQcuLinkConfig({agent, 1, "2A"}, requests);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->config.id(), "2A");
  EXPECT_TRUE(found->config.root_port());
  // QCU 1 was given 1 + 4 = 5; QCU 3 would give 7.
  EXPECT_EQ(found->routing_id, 5u);

  EXPECT_EQ(GetQcuLinkConfig({agent, 1, "3C"}, requests).error().message(),
            "failed to get linkconfig for port: {AgentInfo:{name:a1 platform:qcum-p2 address:10.0.0.1:50051} QcuHwID:1 "
            "LinkID:3C}");
  EXPECT_EQ(GetQcuLinkConfig({agent, 2, "2A"}, requests).error().message(),
            "failed to get linkconfig for port: {AgentInfo:{name:a1 platform:qcum-p2 address:10.0.0.1:50051} QcuHwID:2 "
            "LinkID:2A}");
  const AgentDetails other = AgentDetails::New(AgentID("a2"), Platform::QCUMP2, {}, "").details;
  EXPECT_FALSE(GetQcuLinkConfig({other, 1, "2A"}, requests).has_value());
}

}  // namespace
}  // namespace qavo::fabric
