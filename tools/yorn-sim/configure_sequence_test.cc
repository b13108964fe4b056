// The controller's partition configure sequence, run against the fleet for
// every platform: every QCU of the partition ends ready.
#include <string>

#include <gtest/gtest.h>

#include "yorn-sim/configure_sequence.h"

namespace qavo::yornsim {
namespace {

using QCUStatus = yorngrpc::QCUStatus;
using sequence::ConfigureSequence;
using sequence::MachineQcus;

// The parameter is a yorngrpc::Platform number. Each test passes it both to the generated fleet
// and to the sequence, so that the two agree on the platform.
class ConfigureSequenceTest : public testing::TestWithParam<int> {};

TEST_P(ConfigureSequenceTest, OneSegmentOverTwoMachinesEndsWithEveryQcuReady) {
  auto fleet = StartGeneratedFleet(1, 2, DomainTopology::kMesh, GetParam());
  ASSERT_NE(fleet, nullptr);
  ConfigureSequence sequence(*fleet, GetParam(), {MachineQcus({"d0-m0", "d0-m1"})});
  // A fatal assertion inside Run() only leaves Run() itself. The macro ends the test here too, so
  // a half-configured fleet is not checked further.
  ASSERT_NO_FATAL_FAILURE(sequence.Run());
  // Detaching leaves the QCUs configured.
  sequence.ExpectEveryQcu(yorngrpc::CONFIGURE_STATE_READY, QCUStatus::ATTACH_STATE_DETACHED);
}

TEST_P(ConfigureSequenceTest, TwoSegmentsJoinedByAGatewayLinkEndWithEveryQcuReady) {
  auto fleet = StartGeneratedFleet(2, 1, DomainTopology::kMesh, GetParam());
  ASSERT_NE(fleet, nullptr);
  // One MachineQcus per segment: two lists of one machine here, against one list of two machines
  // in the other tests.
  ConfigureSequence sequence(*fleet, GetParam(), {MachineQcus({"d0-m0"}), MachineQcus({"d1-m0"})});
  ASSERT_NO_FATAL_FAILURE(sequence.Run());
  sequence.ExpectEveryQcu(yorngrpc::CONFIGURE_STATE_READY, QCUStatus::ATTACH_STATE_DETACHED);
}

TEST_P(ConfigureSequenceTest, ReconfiguringAReadyPartitionStartsOverFromTheReset) {
  auto fleet = StartGeneratedFleet(1, 2, DomainTopology::kMesh, GetParam());
  ASSERT_NE(fleet, nullptr);
  ConfigureSequence sequence(*fleet, GetParam(), {MachineQcus({"d0-m0", "d0-m1"})});
  ASSERT_NO_FATAL_FAILURE(sequence.Run());
  // The same sequence runs again on the same fleet, so this run meets QCUs that are already ready.
  ASSERT_NO_FATAL_FAILURE(sequence.Run());
  sequence.ExpectEveryQcu(yorngrpc::CONFIGURE_STATE_READY, QCUStatus::ATTACH_STATE_DETACHED);
}

INSTANTIATE_TEST_SUITE_P(Platforms, ConfigureSequenceTest,
                         testing::Values(yorngrpc::PT_QCUM_P1, yorngrpc::PT_QCUM_P2, yorngrpc::PT_QCUM_P2W),
                         [](const testing::TestParamInfo<int>& info) {
                           // Names each instance after its platform, such as PT_QCUM_P1, instead
                           // of by its index.
                           return std::string(yorngrpc::Platform_Name(static_cast<yorngrpc::Platform>(info.param)));
                         });

}  // namespace
}  // namespace qavo::yornsim
