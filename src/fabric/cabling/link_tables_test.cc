/*
 * Checks the port and link translations, the default tuning rows per platform and the numeric
 * comparisons that select among those rows. Most tests walk a table of literal inputs and expected
 * results, then try values just outside it. The tuning tests build on the comparison tests: a row
 * is chosen by writing the cable length in front of its condition and evaluating the text. The
 * tests share no state and can run in any order.
 */
#include "fabric/cabling/link_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "fabric/links/qcu_link.h"
#include "fabric/tuning/default_link_tuning.h"
#include "fabric/tuning/numeric_comparison.h"
#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

// The expected rows below are written out by hand from the reference
// tables of the fabric's numberings, with the protocol's numeric values, so
// that they check the code's tables instead of repeating them.

TEST(LinkTablesTest, LinkIdTexts) {
  for (const std::string_view id : {"L0", "L1"}) EXPECT_EQ(GwLinkIDString(id), id);
  // Matching is case-sensitive, and a QCU link id such as "0B" is not accepted as a gateway link
  // id.
  for (const std::string_view id : {"L2", "l0", "", "0B"}) EXPECT_EQ(GwLinkIDString(id), "?") << id;

  constexpr std::array<std::string_view, 10> kQcuLinkRows = {"0B", "0C", "1B", "1C", "2A",
                                                             "2B", "2C", "3A", "3B", "3C"};
  // Order counts here as well as content, so reordering kQcuLinkIds fails even though the lookups
  // below would still pass.
  EXPECT_EQ(kQcuLinkIds, kQcuLinkRows);
  for (const std::string_view id : kQcuLinkRows) EXPECT_EQ(QcuLinkIDString(id), id);
  for (const std::string_view id : {"0A", "4A", "0b", "", "L0"}) EXPECT_EQ(QcuLinkIDString(id), "?") << id;
}

TEST(LinkTablesTest, SyncPortChassisNumbers) {
  const struct {
    std::string_view port;
    int value;
    int chassis_number;
  } rows[] = {
      {"W0", 1, 1}, {"S0", 7, 2}, {"S1", 8, 3}, {"E0", 5, 4}, {"W1", 2, 5}, {"N0", 3, 6}, {"N1", 4, 7}, {"E1", 6, 8},
  };
  std::set<int> listed;
  for (const auto& row : rows) {
    const auto port = static_cast<yorngrpc::GatewaySyncPortId>(row.value);
    // Ties the literal number to the enumerator's name, so a renumbering in the proto shows up
    // here and not just as a wrong chassis number.
    EXPECT_EQ(yorngrpc::GatewaySyncPortId_Name(port), row.port);
    EXPECT_EQ(SyncPortChassisNumber(port), row.chassis_number) << row.port;
    listed.insert(row.value);
  }
  // Sweeps past both ends of the table. With the protocol values 1..8 listed, this leaves -1, 0
  // and 9..16, which must give 0; the enum's fixed int type makes these casts well defined.
  for (int value = -1; value <= 16; ++value) {
    if (listed.contains(value)) continue;
    EXPECT_EQ(SyncPortChassisNumber(static_cast<yorngrpc::GatewaySyncPortId>(value)), 0) << value;
  }
}

TEST(LinkTablesTest, OsfpCageChassisNumbers) {
  const struct {
    std::string_view port;
    int value;
    int chassis_number;
    bool gateway;
  } rows[] = {
      {"OSFP_QCU_LINK_1", 1, 1, false}, {"OSFP_QCU_LINK_2", 2, 2, false}, {"OSFP_QCU_LINK_3", 3, 3, false},
      {"OSFP_QCU_LINK_4", 4, 4, false}, {"OSFP_QCU_LINK_5", 5, 5, false}, {"OSFP_QCU_LINK_6", 6, 6, false},
      {"OSFP_QCU_LINK_7", 7, 7, false}, {"OSFP_QCU_LINK_8", 8, 8, false}, {"OSFP_GW_LINK_1", 9, 1, true},
      {"OSFP_GW_LINK_2", 10, 2, true},
  };
  // A change of kOsfpPortCount fails here until the rows are brought into line.
  EXPECT_EQ(std::size(rows), kOsfpPortCount);
  for (const auto& row : rows) {
    const auto port = static_cast<yorngrpc::OSFPPort>(row.value);
    EXPECT_EQ(yorngrpc::OSFPPort_Name(port), row.port);
    EXPECT_EQ(OsfpPortChassisNumber(port), row.chassis_number) << row.port;
    EXPECT_EQ(IsGatewayOsfpPort(port), row.gateway) << row.port;
  }
  // 0 and 11 are the nearest values on either side of the valid range 1..10, where a wrong bound
  // would show first.
  for (const int value : {-1, 0, 11, 12, 100}) {
    const auto port = static_cast<yorngrpc::OSFPPort>(value);
    EXPECT_EQ(OsfpPortChassisNumber(port), 0) << value;
    EXPECT_FALSE(IsGatewayOsfpPort(port)) << value;
  }
}

TEST(LinkTablesTest, AgentPortNames) {
  const struct {
    std::string_view name;
    int osfp_port;
  } rows[] = {
      {"clusterportl1", 1}, {"clusterportl2", 2}, {"clusterportl3", 3}, {"clusterportl4", 4}, {"clusterportu1", 5},
      {"clusterportu2", 6}, {"clusterportu3", 7}, {"clusterportu4", 8}, {"gwportl", 9},       {"gwportu", 10},
  };
  for (const auto& row : rows) {
    // An empty optional never equals a port, so a missing name fails the check without being
    // dereferenced.
    EXPECT_EQ(OsfpPortByAgentPortName(row.name), static_cast<yorngrpc::OSFPPort>(row.osfp_port)) << row.name;
  }
  // Callers lower-case the name first.
  for (const std::string_view name : {"gwport", "GwPortU", "clusterportl5", "clusterportl", "gwportu ", ""}) {
    // Near misses: a missing or out-of-range suffix, capitals, a trailing space. The empty name
    // would also expose a blank row in the lookup table.
    EXPECT_EQ(OsfpPortByAgentPortName(name), std::nullopt) << name;
  }
}

TEST(DefaultLinkTuningTest, RowsByPlatform) {
  struct Row {
    Platform platform;
    ConditionField field;
    std::string_view condition;
    TuningParamSet params;
    bool operator==(const Row&) const = default;
  };
  // Order is part of the expectation, because the first row whose condition holds is the one used.
  const std::vector<Row> rows = {
      {Platform::QCUMP1, ConditionField::CABLELENGTH, ">0", {30, 20, 20}},
      {Platform::QCUMP2, ConditionField::CABLELENGTH, "<=0.3", {21, 0, 12}},
      {Platform::QCUMP2, ConditionField::CABLELENGTH, ">0.3", {20, 0, 16}},
      {Platform::QCUMP2W, ConditionField::CABLELENGTH, "<=0.3", {21, 0, 12}},
      {Platform::QCUMP2W, ConditionField::CABLELENGTH, ">0.3", {20, 0, 16}},
  };
  std::vector<Row> actual;
  // UNSUPPORTED is walked too although no row is expected for it; a row added there would break
  // the size check.
  for (const Platform platform : {Platform::UNSUPPORTED, Platform::QCUMP1, Platform::QCUMP2, Platform::QCUMP2W}) {
    for (const DefaultLinkTuningParams& row : DefaultLinkTuningParamsFor(platform)) {
      actual.push_back({platform, row.conditionField, row.condition, row.tuningParams});
    }
  }
  // Must stop the test on a mismatch, since the loop below indexes both vectors by the size of the
  // expected one.
  ASSERT_EQ(actual.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Compares through EXPECT_TRUE and writes the differing row's fields out by hand, so a failure
    // shows readable values.
    EXPECT_TRUE(actual[i] == rows[i]) << "row " << i << ": " << String(actual[i].platform) << " " << actual[i].condition
                                      << " " << actual[i].params.txeq_main << "/" << actual[i].params.txeq_pre << "/"
                                      << actual[i].params.txeq_post;
  }
}

TEST(NumericComparisonTest, ComparesDecimalValues) {
  // Operands compare as numbers, not as text: "0.300000<=0.3" holds although the digits differ.
  // The six-decimal operands have the form that "%f" gives a length; the others cover spaces,
  // signs, exponents and a bare leading or trailing point.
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
  // Covers missing operands, chained or doubled operators, a single "=", trailing characters, an
  // exponent without digits, "nan", and arithmetic or parentheses.
  for (const std::string_view text : {"", "0.3", "<=0.3", "0.3<=", "1<2<3", "1<<2", "a<1", "1<1x", "1=1", "1 & 2",
                                      "1e<2", "nan<1", "(1)<2", "1+1<3"}) {
    const Result<bool> holds = EvaluateNumericComparison(text);
    ASSERT_FALSE(holds.has_value()) << text;
    // The message quotes the input unchanged, so empty input ends in a pair of empty quotes.
    EXPECT_EQ(holds.error().message(), "invalid numeric comparison \"" + std::string(text) + "\"");
  }
}

TEST(DefaultLinkTuningTest, FirstRowWhoseLengthConditionHoldsWins) {
  // The length is rounded to six decimals before comparing. 0.31 becomes "0.310000", fails "<=0.3"
  // and falls to the second row, while 0.3000004 becomes "0.300000" and still takes the first.
  // 0.000001 is still non-zero after rounding, so it satisfies ">0".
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
    // Any call of this callback fails the test, even when the parameters returned are the expected
    // ones.
    const Result<TuningParamSet> params = DefaultLinkTuningForCableLength(
        c.platform, c.length, [](auto, const auto&) { ADD_FAILURE() << "every condition of the table evaluates"; });
    ASSERT_TRUE(params.has_value()) << String(c.platform) << " " << c.length;
    EXPECT_EQ(*params, c.params) << String(c.platform) << " " << c.length;
  }
}

TEST(DefaultLinkTuningTest, Failures) {
  // The platform has a row, but "0.000000>0" is false, so no row applies. This error differs from
  // the one for a platform without rows.
  EXPECT_EQ(DefaultLinkTuningForCableLength(Platform::QCUMP1, 0).error().message(),
            "no default link tuning params found");
  // Length 1 would satisfy QCUMP1's ">0", so the platform alone causes this failure.
  EXPECT_EQ(DefaultLinkTuningForCableLength(Platform::UNSUPPORTED, 1).error().message(),
            "no default link tuning params for the platform found, platform: unsupported");
  // Listing the rows of an unsupported platform gives an empty range; it becomes an error only
  // when a tuning is asked for.
  EXPECT_TRUE(DefaultLinkTuningParamsFor(Platform::UNSUPPORTED).empty());
}

}  // namespace
}  // namespace qavo::fabric
