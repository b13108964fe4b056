// The platform check of a partition: each refusal in its order, and the
// platform family and architecture rules.
#include "fabric/partition/partition_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::PartitionOf;
using fabric_testing::SegmentOf;

// A machine's description: its platform and each QCU's architecture.
yorngrpc::InfoReply Described(yorngrpc::Platform platform, const std::vector<int>& arch_ids) {
  // The hardware ids are simply the positions in `arch_ids`, so {2, 2, 1, 2} describes QCUs 0 to 3
  // with QCU 2 the odd one out. An empty list gives a machine that lists no QCU.
  yorngrpc::InfoReply info;
  info.set_platform(platform);
  for (std::size_t hw_id = 0; hw_id < arch_ids.size(); ++hw_id) {
    yorngrpc::QCUDescription& qcu = *info.add_qcus();
    qcu.set_qcu_hw_id(static_cast<std::uint32_t>(hw_id));
    qcu.set_arch_id(arch_ids[hw_id]);
  }
  return info;
}

// One run of the check on a partition over the machines a0 and a1. `cluster` is the platform given
// to the segment, while `a0` and `a1` are the platforms the machines report, so the two sources
// can disagree.
struct PlatformCase {
  std::string name;
  Platform cluster;
  yorngrpc::Platform a0;
  std::vector<int> a0_archs;
  yorngrpc::Platform a1;
  std::vector<int> a1_archs;
  std::string error;  // empty: the cluster's platform comes back
};

// Each refused case breaks a single rule, so its message cannot come from another one. In "p1 with
// p2" both machines report architecture 1 and only the families differ; in "p2 cluster of
// architecture 1" the machines agree with each other and only the last comparison, required 2
// against reported 1, can fail.
TEST(CheckPartitionPlatformTest, MachinesMustShareAFamilyAndTheClustersArchitecture) {
  const std::vector<int> p1 = {1, 1, 1, 1};
  const std::vector<int> p2 = {2, 2, 2, 2};
  const PlatformCase kCases[] = {
      {"p2 machines", Platform::QCUMP2, yorngrpc::PT_QCUM_P2, p2, yorngrpc::PT_QCUM_P2, p2, ""},
      {"p2 and p2.2 mix", Platform::QCUMP2W, yorngrpc::PT_QCUM_P2W, p2, yorngrpc::PT_QCUM_P2, p2, ""},
      {"p1 machines", Platform::QCUMP1, yorngrpc::PT_QCUM_P1, p1, yorngrpc::PT_QCUM_P1, p1, ""},
      {"p1 with p2", Platform::QCUMP1, yorngrpc::PT_QCUM_P1, p1, yorngrpc::PT_QCUM_P2, p1,
       "all agents in partition must have same platform family"},
      {"p2.2 with p1", Platform::QCUMP2, yorngrpc::PT_QCUM_P2W, p2, yorngrpc::PT_QCUM_P1, p2,
       "all agents in partition must have same platform family"},
      {"one QCU of another architecture",
       Platform::QCUMP2,
       yorngrpc::PT_QCUM_P2,
       p2,
       yorngrpc::PT_QCUM_P2,
       {2, 2, 1, 2},
       "all QCUs in partition must have same architecture"},
      {"p2 cluster of architecture 1", Platform::QCUMP2, yorngrpc::PT_QCUM_P2, p1, yorngrpc::PT_QCUM_P2, p1,
       "cluster platform and the QCU architecture in the partition are not compatible"},
      {"p1 cluster of architecture 2", Platform::QCUMP1, yorngrpc::PT_QCUM_P1, p2, yorngrpc::PT_QCUM_P1, p2,
       "cluster platform and the QCU architecture in the partition are not compatible"},
      {"first machine lists no QCU",
       Platform::QCUMP2,
       yorngrpc::PT_QCUM_P2,
       {},
       yorngrpc::PT_QCUM_P2,
       p2,
       "no qcus in the partition"},
  };
  for (const PlatformCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The first QCU is on a0, which makes a0 the reference machine; a1 is then the one measured
    // against it.
    const Partition partition = PartitionOf({SegmentOf({"a0", "a1"}, 4, c.cluster)});
    const AgentDescriptions descriptions = {{AgentID("a0"), Described(c.a0, c.a0_archs)},
                                            {AgentID("a1"), Described(c.a1, c.a1_archs)}};
    const Result<Platform> platform = CheckPartitionPlatform(partition, descriptions);
    if (c.error.empty()) {
      ASSERT_TRUE(platform.has_value()) << platform.error().message();
      EXPECT_EQ(*platform, c.cluster);
    } else {
      // An ASSERT leaves the whole test on failure, which keeps the next line from reading the
      // error of a result that has none.
      ASSERT_FALSE(platform.has_value());
      EXPECT_EQ(platform.error().message(), c.error);
    }
  }
}

// Covers the refusals made before any machines are compared, when there is no reference to compare
// with.
TEST(CheckPartitionPlatformTest, PartitionsItCannotJudge) {
  // Only a0 is described, so a partition whose first QCU is on a1 finds no reference machine.
  const AgentDescriptions described = {{AgentID("a0"), Described(yorngrpc::PT_QCUM_P2, {2, 2, 2, 2})}};
  struct Shape {
    std::string name;
    Partition partition;
    AgentDescriptions descriptions;
    std::string error;
  };
  const Shape kShapes[] = {
      {"no descriptions", PartitionOf({SegmentOf({"a0"})}), {}, "empty partition"},
      {"no segments", PartitionOf({}), described, "empty partition"},
      {"empty first segment", PartitionOf({SegmentOf({})}), described, "no QCU in the partition"},
      {"first machine undescribed", PartitionOf({SegmentOf({"a1"})}), described, "invalid partition"},
  };
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(CheckPartitionPlatform(shape.partition, shape.descriptions).error().message(), shape.error);
  }
}

}  // namespace
}  // namespace qavo::fabric
