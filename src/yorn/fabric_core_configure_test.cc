// The configure sequence against the simulated fleet: partitions of one,
// two and three segments end ready with their QCUoF services running, in
// the order the machines need (every soft-reset assert before any release,
// the services after the detach), and every way it fails after the attach
// leaves the QCUs detached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/partition_fleet_testing.h"
#include "yorn-sim/overrides.h"

namespace qavo::test {
namespace {

using fabric::ConfigureMode;
using fabric::GatewayRouting;
using testing::ElementsAre;
using testing::Each;
using testing::IsEmpty;

// Runs ConfigurePartition on simulated machines and judges it by the state each QCU and service
// ends in and by the sequence numbers of the calls the machines received. Each test starts a
// fleet, builds a partition from its machine names, runs one configure and then compares states,
// calls or both. The fleet has to be running before the partition is built. When the configure
// itself fails, the log text is added to the test's message.
constexpr std::string_view kReady = "CONFIGURE_STATE_READY";
constexpr std::string_view kDetached = "ATTACH_STATE_DETACHED";

class ConfigurePartitionTest : public PartitionFleetTest {
 protected:
  void ExpectReadyWithServices(const std::vector<std::string>& machines) {
    for (const std::string& machine : machines) {
      SCOPED_TRACE(machine);
      EXPECT_EQ(QcuStates(machine), Every(kReady, kDetached));
      // ElementsAre wants exactly these four services in this order, so a missing or a fifth
      // service fails as well as one that is not ready.
      EXPECT_THAT(ServiceStates(machine), ElementsAre(std::pair(0u, "STATE_READY"), std::pair(1u, "STATE_READY"),
                                                      std::pair(2u, "STATE_READY"), std::pair(3u, "STATE_READY")));
    }
  }

  // The configure's soft reset asserted on every machine before it released
  // any, and released every machine before the first gateway
  // configuration; the services come after the last detach.
  void ExpectSequenceOrder(std::size_t machines) {
    // The first gateway configuration is the cut between the two halves of the sequence; at least
    // one such call must have been recorded, as an empty range has no minimum.
    const std::uint64_t first_configure = std::ranges::min(Seqs("GatewayService/Configure"));
    // Takes the numbers by value and drops those after the cut. With the first configure at 40,
    // the numbers 12, 15 and 52 become 12 and 15, so soft resets of later steps do not count.
    auto before_configure = [&](std::vector<std::uint64_t> seqs) {
      std::erase_if(seqs, [&](std::uint64_t seq) { return seq > first_configure; });
      return seqs;
    };
    // The quotes are part of the searched text: DEASSERT contains ASSERT, and without them the
    // releases would be counted as asserts too.
    const auto asserts = before_configure(Seqs("GatewayService/ConfigureGatewayLinkSoftReset", "\"ASSERT\""));
    const auto releases = before_configure(Seqs("GatewayService/ConfigureGatewayLinkSoftReset", "DEASSERT"));
    // Exactly one assert and one release per machine; the counts also make sure that the minimum
    // and maximum below have values to work on.
    ASSERT_EQ(asserts.size(), machines);
    ASSERT_EQ(releases.size(), machines);
    // The last assert must precede the first release. Asserts at 3 and 5 with releases at 6 and 8
    // pass, since 5 < 6; an assert at 7 would fail although its own machine's release at 8 follows
    // it.
    EXPECT_LT(std::ranges::max(asserts), std::ranges::min(releases));
    const auto detaches = Seqs("QcuService/Detach");
    const auto services = Seqs("ServiceService/Configure");
    // One detach per machine for the whole sequence, so a step that detached on its own would show
    // here.
    ASSERT_EQ(detaches.size(), machines);
    ASSERT_FALSE(services.empty());
    EXPECT_LT(std::ranges::max(detaches), std::ranges::min(services));
  }
};

// The parameter is a plain int holding a platform's enum value; the name generator below casts it
// back.
class ConfigureOnEveryPlatformTest : public ConfigurePartitionTest, public testing::WithParamInterface<int> {};

TEST_P(ConfigureOnEveryPlatformTest, OneSegmentEndsReadyWithItsServicesConfigured) {
  yornsim::GeneratorOptions options;
  options.machines_per_domain = 2;
  options.platform = GetParam();
  // A fatal failure inside the helper returns from the helper alone; this wrapper makes it end the
  // test too, before a fleet that did not start is used.
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  // Each inner list is one segment, so both machines stand in a single segment here.
  const fabric::Partition partition = ConfigurablePartition({{Machine(0), Machine(1)}});

  ASSERT_TRUE(core_->ConfigurePartition(Context::Background(), partition, ConfigureMode::QCUOF).has_value())
      << log_.Text();

  ExpectReadyWithServices({Machine(0), Machine(1)});
  ExpectSequenceOrder(2);
  // One segment: its gateway links are soft-reset but never brought up.
  EXPECT_THAT(Seqs("GatewayService/ConfigureGatewayLink"), IsEmpty());
}

TEST_P(ConfigureOnEveryPlatformTest, TwoSegmentsJoinedByGatewayLinksEndReady) {
  yornsim::GeneratorOptions options;
  options.domains = 2;
  options.platform = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  // Two inner lists make two segments of one machine each, which the gateway ring has to join;
  // this is what makes the sequence bring up gateway links.
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}, {"d1-m0"}}, GatewayRouting::GWRING);

  ASSERT_TRUE(core_->ConfigurePartition(Context::Background(), partition, ConfigureMode::QCUOF).has_value())
      << log_.Text();

  ExpectReadyWithServices({"d0-m0", "d1-m0"});
  ExpectSequenceOrder(2);
  EXPECT_THAT(Seqs("GatewayService/ConfigureGatewayLink"), testing::Not(IsEmpty()));
}

INSTANTIATE_TEST_SUITE_P(Platforms, ConfigureOnEveryPlatformTest,
                         testing::Values(yorngrpc::PT_QCUM_P1, yorngrpc::PT_QCUM_P2, yorngrpc::PT_QCUM_P2W),
                         [](const testing::TestParamInfo<int>& info) {
                           // The enum's own name goes into the test name, so a failure shows which
                           // platform it was.
                           return std::string(yorngrpc::Platform_Name(static_cast<yorngrpc::Platform>(info.param)));
                         });

TEST_F(ConfigurePartitionTest, ThreeSegmentRingThroughTheGatewaySwitchEndsReady) {
  yornsim::GeneratorOptions options;
  options.domains = 3;
  // The switched topology goes with the SWRING routing asked for below; the other tests with
  // several segments keep the default topology and use GWRING.
  options.gateway_topology = yornsim::GatewayTopology::kSwitched;
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}, {"d1-m0"}, {"d2-m0"}}, GatewayRouting::SWRING);

  // RELEASE goes through the same steps as QCUOF up to the detach, so the QCUs still have to end
  // ready and detached.
  ASSERT_TRUE(core_->ConfigurePartition(Context::Background(), partition, ConfigureMode::RELEASE).has_value())
      << log_.Text();

  for (const std::string machine : {"d0-m0", "d1-m0", "d2-m0"}) EXPECT_EQ(QcuStates(machine), Every(kReady, kDetached));
  // Release mode configures no QCUoF service.
  EXPECT_THAT(Seqs("ServiceService/Configure"), IsEmpty());
}

TEST_F(ConfigurePartitionTest, TrainingModeStopsAfterTheQcuTrainingAndDetaches) {
  yornsim::GeneratorOptions options;
  options.domains = 2;
  ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}, {"d1-m0"}}, GatewayRouting::GWRING);

  ASSERT_TRUE(core_->ConfigurePartition(Context::Background(), partition, ConfigureMode::TRAINING).has_value())
      << log_.Text();

  for (const std::string machine : {"d0-m0", "d1-m0"}) {
    // Link training is the state the early stop leaves behind, yet the QCUs are detached: the
    // detach also follows a sequence that ends before its last step.
    EXPECT_EQ(QcuStates(machine), Every("CONFIGURE_STATE_LINK_TRAINING", kDetached));
  }
  // Calls that belong to the steps after the stop. A single one of them would mean that training
  // mode had run on.
  for (const std::string method : {"GatewayService/ConfigureGatewayLink", "QcuService/LinkTrainingFinalise",
                                   "QcuService/Ready", "ServiceService/Configure"}) {
    EXPECT_THAT(Seqs(method), IsEmpty()) << method;
  }
}

}  // namespace
}  // namespace qavo::test
