// Test fixtures of the agents behind a partition: what each machine a0, a1,
// ... tells about itself and its RDMA NIC address, as the fabric core
// returns them for a partition, so that a test can build (or let the
// controller build) a partition's QCUoF configuration without agents.
//
// Agent "aN" describes QCUs 0..3: zrda id 100N + h, architecture 2, QCU-id
// attribute "10N + h" and chip "chip-aN-h"; its address is 10.0.0.N.
//
// Only for the tests of libraries that link the fabric core.
//
// Thread-safety: plain functions.
#pragma once

#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "testing/model/fabric_testing.h"
#include "yorn.pb.h"
#include "yorn/yorn_results.h"

namespace qavo::test {

inline std::shared_ptr<yorngrpc::InfoReply> AgentInfoOf(int agent, yorngrpc::DiscoveryMode mode = yorngrpc::DM_ZRDA) {
  auto info = std::make_shared<yorngrpc::InfoReply>();
  info->set_discovery_mode(mode);
  info->set_gwsw_version(fmt::format("gw-{}", agent));
  info->set_qcum_sw_version("sw-7.1");
  for (int hw = 0; hw < 4; ++hw) {
    yorngrpc::QCUDescription& qcu = *info->add_qcus();
    qcu.set_qcu_hw_id(static_cast<std::uint32_t>(hw));
    qcu.set_zrda_id(static_cast<std::uint32_t>(100 * agent + hw));
    qcu.set_arch_id(2);
    qcu.set_qcu_id_attr(fmt::format("{}", 10 * agent + hw));
    qcu.set_silicon_id(fmt::format("chip-a{}-{}", agent, hw));
  }
  return info;
}

struct PartitionAgentAnswers {
  AgentDetailTable details;
  RnicAddresses rnics;
};

// The answers of agents a0..a{count-1}.
inline PartitionAgentAnswers PartitionAgentAnswersFor(int count) {
  PartitionAgentAnswers answers;
  for (int a = 0; a < count; ++a) {
    answers.details[AgentID(fabric_testing::AgentName(a))].info = AgentInfoOf(a);
    answers.rnics[AgentID(fabric_testing::AgentName(a))] = fmt::format("10.0.0.{}", a);
  }
  return answers;
}

}  // namespace qavo::test
