#include "fabric/cabling/link_tables.h"

#include <gtest/gtest.h>

#include "fabric/tuning/default_link_tuning.h"
#include "fabric/tuning/numeric_comparison.h"
#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

TEST(LinkTablesTest, GatewayLinkIdsOutsideTheTableReadAsAQuestionMark) {
  EXPECT_EQ(GwLinkIDString("L0"), "L0");
  EXPECT_EQ(GwLinkIDString("L1"), "L1");
  EXPECT_EQ(GwLinkIDString("L2"), "?");
  EXPECT_EQ(GwLinkIDString(""), "?");
}

TEST(LinkTablesTest, ChassisNumbers) {
  const struct {
    yorngrpc::GatewaySyncPortId port;
    int number;
  } sync_ports[] = {{yorngrpc::W0, 1},
                    {yorngrpc::S0, 2},
                    {yorngrpc::S1, 3},
                    {yorngrpc::E0, 4},
                    {yorngrpc::W1, 5},
                    {yorngrpc::N0, 6},
                    {yorngrpc::N1, 7},
                    {yorngrpc::E1, 8},
                    {yorngrpc::UNDEFINED_GRPC_VAL_2, 0},
                    {static_cast<yorngrpc::GatewaySyncPortId>(9), 0}};
  for (const auto& c : sync_ports) EXPECT_EQ(SyncPortChassisNumber(c.port), c.number) << c.port;

  const struct {
    yorngrpc::OSFPPort port;
    int number;
    bool gateway;
  } cages[] = {{yorngrpc::OSFP_QCU_LINK_1, 1, false},
               {yorngrpc::OSFP_QCU_LINK_2, 2, false},
               {yorngrpc::OSFP_QCU_LINK_8, 8, false},
               {yorngrpc::OSFP_GW_LINK_1, 1, true},
               {yorngrpc::OSFP_GW_LINK_2, 2, true},
               {yorngrpc::OSFP_UNDEFINED, 0, false},
               {static_cast<yorngrpc::OSFPPort>(11), 0, false}};
  for (const auto& c : cages) {
    EXPECT_EQ(OsfpPortChassisNumber(c.port), c.number) << c.port;
    EXPECT_EQ(IsGatewayOsfpPort(c.port), c.gateway) << c.port;
  }
}

TEST(LinkTablesTest, AgentPortNames) {
  EXPECT_EQ(OsfpPortByAgentPortName("clusterportl1"), yorngrpc::OSFP_QCU_LINK_1);
  EXPECT_EQ(OsfpPortByAgentPortName("clusterportu2"), yorngrpc::OSFP_QCU_LINK_6);
  EXPECT_EQ(OsfpPortByAgentPortName("gwportl"), yorngrpc::OSFP_GW_LINK_1);
  EXPECT_EQ(OsfpPortByAgentPortName("gwportu"), yorngrpc::OSFP_GW_LINK_2);
  EXPECT_EQ(OsfpPortByAgentPortName("gwport"), std::nullopt);
  EXPECT_EQ(OsfpPortByAgentPortName("GwPortU"), std::nullopt);  // callers lower-case first
}

TEST(NumericComparisonTest, ComparesDecimalValues) {
  const struct {
    std::string_view text;
    bool holds;
  } cases[] = {
      {"0.300000<=0.3", true}, {"0.310000<=0.3", false}, {"0.310000>0.3", true}, {"0.300000>0.3", false},
      {"0.000000>0", false},   {"5.000000>0", true},     {"1 < 2", true},        {"2>=2.0", true},
      {"-1.5<-1", true},       {"+3==3", true},          {"3!=3", false},        {"1e3>999", true},
      {".5<1", true},          {"2.>1", true},
  };
  for (const auto& c : cases) {
    const Result<bool> holds = EvaluateNumericComparison(c.text);
    ASSERT_TRUE(holds.has_value()) << c.text;
    EXPECT_EQ(*holds, c.holds) << c.text;
  }
}

TEST(NumericComparisonTest, RefusesAnythingButOneComparison) {
  for (const std::string_view text : {"", "0.3", "<=0.3", "0.3<=", "1<2<3", "1<<2", "a<1", "1<1x", "1=1", "1 & 2",
                                      "1e<2", "nan<1", "(1)<2", "1+1<3"}) {
    const Result<bool> holds = EvaluateNumericComparison(text);
    ASSERT_FALSE(holds.has_value()) << text;
    EXPECT_EQ(holds.error().message(), "invalid numeric comparison \"" + std::string(text) + "\"");
  }
}

TEST(DefaultLinkTuningTest, FirstRowWhoseLengthConditionHoldsWins) {
  const struct {
    Platform platform;
    double length;
    TuningParamSet params;
  } cases[] = {
      {Platform::QCUMP2, 0.3, {21, 0, 12}},  {Platform::QCUMP2, 0.31, {20, 0, 16}},
      {Platform::QCUMP2, 0.1, {21, 0, 12}},  {Platform::QCUMP2W, 0.3, {21, 0, 12}},
      {Platform::QCUMP2W, 5, {20, 0, 16}},   {Platform::QCUMP1, 0.000001, {30, 20, 20}},
      {Platform::QCUMP1, 100, {30, 20, 20}}, {Platform::QCUMP2, 0.3000004, {21, 0, 12}},  // written "%f" first
  };
  for (const auto& c : cases) {
    const Result<TuningParamSet> params = DefaultLinkTuningForCableLength(
        c.platform, c.length, [](auto, const auto&) { ADD_FAILURE() << "every condition of the table evaluates"; });
    ASSERT_TRUE(params.has_value()) << String(c.platform) << " " << c.length;
    EXPECT_EQ(*params, c.params) << String(c.platform) << " " << c.length;
  }
}

TEST(DefaultLinkTuningTest, Failures) {
  EXPECT_EQ(DefaultLinkTuningForCableLength(Platform::QCUMP1, 0).error().message(),
            "no default link tuning params found");
  EXPECT_EQ(DefaultLinkTuningForCableLength(Platform::UNSUPPORTED, 1).error().message(),
            "no default link tuning params for the platform found, platform: unsupported");
  EXPECT_TRUE(DefaultLinkTuningParamsFor(Platform::UNSUPPORTED).empty());
}

}  // namespace
}  // namespace qavo::fabric
