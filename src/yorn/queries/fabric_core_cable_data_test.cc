/*
 * Runs the cable data queries against a simulated fleet of two machines. The fleet-wide tests
 * contrast the strict and tolerant forms when a document does not parse and when the call itself
 * fails. The others cover one agent's document, the check of an expected cable and the failures
 * and caching of a single port's fetch.
 */
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "fabric/cabling/osfp_port.h"
#include "testing/fleet/fleet_core_testing.h"
#include "yorn.pb.h"
#include "yorn/queries/cable_data_fetch.h"

namespace qavo {
namespace {

using test::Machine;
using yornsim::PortStatusMode;

class CableDataFleetTest : public test::FleetCoreTest {
 protected:
  // With two machines, one can be made to fail while the other still answers normally.
  void SetUp() override { StartFleet(2); }

  // A failed ASSERT here leaves only this helper, not the test that called it; the test is still
  // marked as failed.
  void SetPortStatus(int machine, PortStatusMode mode, std::string data = {}) {
    ASSERT_TRUE(yornsim::SetPortStatus(fleet_->model(), Machine(machine), mode, std::move(data)).has_value());
  }
};

TEST_F(CableDataFleetTest, EveryAgentsTenCages) {
  for (const bool tolerant : {false, true}) {
    const CableDataResult cables = tolerant ? core_->GetPortStatusJSONParsedNoFail(Context::Background())
                                            : core_->GetPortStatusJSONParsed(Context::Background());
    EXPECT_FALSE(cables.error.has_value());
    ASSERT_EQ(cables.table.size(), 2u);
    const auto& cages = cables.table.at(AgentID(Machine(0)));
    ASSERT_EQ(cages.size(), 10u);
    for (const auto& cage : cages) {
      // Each record must resolve to a cage, since FetchEEPROMData matches records by that id and
      // passes over those without one.
      EXPECT_TRUE(cage.OsfpPortID().has_value()) << cage.pretty_name;
      EXPECT_FALSE(cage.error.has_value());
    }
  }
}

TEST_F(CableDataFleetTest, DataThatDoesNotParseStopsTheStrictFormAndBecomesTenFailedCagesInTheTolerantOne) {
  // A cut-off document and the empty mode must end the same way in both forms.
  for (const PortStatusMode mode : {PortStatusMode::kMalformed, PortStatusMode::kEmpty}) {
    SetPortStatus(1, mode, R"([{"present": tr)");

    const CableDataResult strict = core_->GetPortStatusJSONParsed(Context::Background());
    ASSERT_TRUE(strict.error.has_value());
    EXPECT_EQ(strict.error->message(), "failed to parse cable length response");
    // The strict form stops at machine 1 but keeps what it had already stored, so machine 0's
    // entry comes back beside the error.
    ASSERT_EQ(strict.table.size(), 1u);
    EXPECT_EQ(strict.table.count(AgentID(Machine(0))), 1u);

    const CableDataResult tolerant = core_->GetPortStatusJSONParsedNoFail(Context::Background());
    EXPECT_FALSE(tolerant.error.has_value());
    ASSERT_EQ(tolerant.table.size(), 2u);
    EXPECT_EQ(tolerant.table.at(AgentID(Machine(0))).size(), 10u);
    const auto& placeholders = tolerant.table.at(AgentID(Machine(1)));
    ASSERT_EQ(placeholders.size(), 10u);
    // The placeholders carry their own message, which differs from the parse error that the strict
    // form returns.
    for (const auto& cage : placeholders) {
      ASSERT_TRUE(cage.error.has_value());
      EXPECT_EQ(cage.error->message(), "failed to parse bmc gjfp response");
    }
  }
}

// Tolerance covers only documents that do not parse. When the call itself fails, both forms return
// before any parsing, so machine 0's good answer is not in the table either.
TEST_F(CableDataFleetTest, AnAgentErrorEndsBothFormsWithAnEmptyTable) {
  SetFault(Machine(1), "StatusService/GetPortStatus", grpc::INTERNAL);
  for (const bool tolerant : {false, true}) {
    const CableDataResult cables = tolerant ? core_->GetPortStatusJSONParsedNoFail(Context::Background())
                                            : core_->GetPortStatusJSONParsed(Context::Background());
    ASSERT_TRUE(cables.error.has_value());
    EXPECT_EQ(cables.error->message(), "(Agent d0-m1: get_port_status: simulated failure)");
    EXPECT_TRUE(cables.table.empty());
  }
}

TEST_F(CableDataFleetTest, OneAgentsDocument) {
  const AgentPtr agent = core_->GetAgentByID(AgentID(Machine(0))).value();
  EXPECT_EQ(GetPortStatusJSONParsedByAgent(Context::Background(), *agent).value().size(), 10u);
  SetPortStatus(0, PortStatusMode::kEmpty);
  EXPECT_EQ(GetPortStatusJSONParsedByAgent(Context::Background(), *agent).error().message(),
            "failed to parse cable length response");
  // This is well-formed JSON, yet it is rejected: present is a bare boolean here, while the
  // document in FetchFailures gives it as a string and parses.
  SetPortStatus(0, PortStatusMode::kMalformed, R"([{"present": true}])");
  EXPECT_EQ(GetPortStatusJSONParsedByAgent(Context::Background(), *agent).error().message(),
            "failed to parse cable length response");
}

// The generated fleet cables cage 5 of d0-m0 to cage 1 of d0-m1 and leaves
// d0-m0's cage 1 empty.
TEST_F(CableDataFleetTest, FetchAndVerifyAnExpectedCable) {
  fabric::OsfpConnection cable{fabric::OsfpPort(AgentID(Machine(0)), yorngrpc::OSFP_QCU_LINK_5),
                               fabric::OsfpPort(AgentID(Machine(1)), yorngrpc::OSFP_QCU_LINK_1)};
  const auto verified = FetchAndVerify(Context::Background(), *core_, cable);
  ASSERT_TRUE(verified.has_value()) << verified.error().message();
  EXPECT_TRUE(verified->first);
  EXPECT_EQ(verified->second, "d0-m0:5 [QCU-Link] <--> d0-m1:1 [QCU-Link] (passed)");

  // These two cages are not cabled to each other, so both reads succeed and the check reports the
  // failure: the Result has a value and its first member is false.
  fabric::OsfpConnection empty{fabric::OsfpPort(AgentID(Machine(0)), yorngrpc::OSFP_QCU_LINK_1),
                               fabric::OsfpPort(AgentID(Machine(1)), yorngrpc::OSFP_QCU_LINK_5)};
  const auto failed = FetchAndVerify(Context::Background(), *core_, empty);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->first);
  EXPECT_EQ(failed->second,
            "d0-m0:1 [QCU-Link - cable not connected] <--> d0-m1:5 [QCU-Link - cable not connected] (failed)");
}

TEST_F(CableDataFleetTest, FetchFailures) {
  // No machine has this id, so the fetch ends at the agent lookup.
  fabric::OsfpPort unknown(AgentID("nobody"), yorngrpc::OSFP_QCU_LINK_1);
  EXPECT_EQ(FetchEEPROMData(Context::Background(), *core_, unknown).error().message(), "agent \"nobody\" is unknown");

  // The mode serves the given text as it stands. This one parses and holds a single record, for
  // cage 1, so the two fetches below differ only in the cage they ask for.
  SetPortStatus(0, PortStatusMode::kMalformed, R"([{"pretty_name": "ClusterPortL1", "present": "false"}])");
  fabric::OsfpPort missing(AgentID(Machine(0)), yorngrpc::OSFP_GW_LINK_2);
  EXPECT_EQ(FetchEEPROMData(Context::Background(), *core_, missing).error().message(),
            "OSFP Port OSFP_GW_LINK_2 not found in agent d0-m0");
  // A failed fetch leaves the port's cache unset.
  EXPECT_EQ(missing.FetchCachedEEPROMData(), nullptr);

  fabric::OsfpPort found(AgentID(Machine(0)), yorngrpc::OSFP_QCU_LINK_1);
  ASSERT_TRUE(FetchEEPROMData(Context::Background(), *core_, found).has_value());
  ASSERT_NE(found.FetchCachedEEPROMData(), nullptr);
  // The string "false" in the document arrives as a false flag in the cached record.
  EXPECT_FALSE(found.FetchCachedEEPROMData()->present);
}

}  // namespace
}  // namespace qavo
