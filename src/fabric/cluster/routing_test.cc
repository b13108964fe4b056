/*
 * Checks how the fabric's own enums are named and translated to and from the client API's enums.
 * Most tests walk a table whose rows hold a value with its expected names and counterpart, so one
 * row pins a translation and, for routings, the way back. Refused values are compared by exact
 * message text, so rewording a message in the code under test fails here. Topologies are checked
 * for their names alone.
 */
#include "fabric/cluster/routing.h"

#include <gtest/gtest.h>

#include "fabric/cluster/topology.h"
#include "fabric/sync/config_type.h"
#include "qavouser.pb.h"

namespace qavo::fabric {
namespace {

// Each row is checked in both directions. A translation that merely cast the number would still
// pass for BTNC, but RINGSWNC would come out as the wrong API value.
TEST(RoutingTest, QcuLinkRoutingsTranslateByTableNotByNumber) {
  struct Case {
    QcuLinkDomainRouting model;
    const char* name;
    yorngrpc::QcuLinkRoutingType api;
  };
  // RINGSWNC is 2 in the model and 4 in the client API; BTNC 3 in both.
  const Case cases[] = {
      {QcuLinkDomainRouting::DNC, "DNC", yorngrpc::QRT_DNC},
      {QcuLinkDomainRouting::SWNC, "SWNC", yorngrpc::QRT_SWNC},
      {QcuLinkDomainRouting::RINGSWNC, "RINGSWNC", yorngrpc::QRT_RINGSWNC},
      {QcuLinkDomainRouting::BTNC, "BTNC", yorngrpc::QRT_BTNC},
  };
  // The row's name is streamed into the translation checks because a failure inside the loop would
  // otherwise not tell which row it came from.
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.model), c.name);
    EXPECT_EQ(ToProtoType(c.model), c.api) << c.name;
    EXPECT_EQ(GetQldRoutingTypeFromSpec(c.api), c.model) << c.name;
  }
  // Pins the content and the order of the list. The length is part of std::array's type, so a
  // routing added to the list stops this line from compiling until it is added here too. The extra
  // parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(QcuLinkDomainRoutings, (std::array{QcuLinkDomainRouting::DNC, QcuLinkDomainRouting::SWNC,
                                               QcuLinkDomainRouting::RINGSWNC, QcuLinkDomainRouting::BTNC}));
}

TEST(RoutingTest, GatewayRoutingsTranslateByTable) {
  struct Case {
    GatewayRouting model;
    const char* name;
    const char* user_name;
    yorngrpc::GatewayRoutingType api;
  };
  // The user-facing name is not the lower-case form of the constant: DGWR reads "default" and
  // GWRING reads "ring", so neither name can be derived from the other.
  const Case cases[] = {
      {GatewayRouting::DGWR, "DGWR", "default", yorngrpc::GRT_DEFAULT},
      {GatewayRouting::GWRING, "GWRING", "ring", yorngrpc::GRT_RING},
      {GatewayRouting::SWRING, "SWRING", "swring", yorngrpc::GRT_SWRING},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.model), c.name);
    EXPECT_EQ(UserFriendlyString(c.model), c.user_name);
    EXPECT_EQ(ToProtoType(c.model), c.api) << c.name;
    EXPECT_EQ(GetGwRoutingTypeFromSpec(c.api), c.model) << c.name;
  }
}

TEST(RoutingTest, RefusalTexts) {
  struct Case {
    Result<int> result;
    const char* text;
  };
  // The four functions return different result types; this brings them to Result<int> so that they
  // fit one table. An error passes through unchanged, while an unexpected success would carry the
  // enum's number and fail the check in the loop.
  const auto number = [](const auto& result) -> Result<int> {
    if (!result) return Fail(result.error());
    return static_cast<int>(*result);
  };
  // Model values outside the enum, such as 7, have no name and show as "?". API values print their
  // constant's name when they have one, as QRT_UNDEFINED does, and their number when they don't,
  // as 9 does.
  const Case cases[] = {
      {number(ToProtoType(static_cast<QcuLinkDomainRouting>(7))), "unknown qculink routing type: ?"},
      {number(ToProtoType(static_cast<GatewayRouting>(5))), "unknown gateway routing type: ?"},
      {number(GetQldRoutingTypeFromSpec(yorngrpc::QRT_UNDEFINED)), "invalid qculink routing type: QRT_UNDEFINED"},
      {number(GetQldRoutingTypeFromSpec(static_cast<yorngrpc::QcuLinkRoutingType>(9))),
       "invalid qculink routing type: 9"},
      {number(GetGwRoutingTypeFromSpec(yorngrpc::GRT_UNDEFINED)), "invalid gateway routing type: GRT_UNDEFINED"},
      {number(GetGwRoutingTypeFromSpec(static_cast<yorngrpc::GatewayRoutingType>(4))),
       "invalid gateway routing type: 4"},
  };
  for (const Case& c : cases) {
    // Ends the test on an unexpected success, because the next line reads an error that only a
    // failed result holds.
    ASSERT_FALSE(c.result) << c.text;
    EXPECT_EQ(c.result.error().message(), c.text);
  }
}

TEST(TopologyTest, NamesComeFromTheTables) {
  EXPECT_EQ(String(GatewayLinkDomainTopology::LINE), "LINE");
  EXPECT_EQ(String(GatewayLinkDomainTopology::LOOPED), "LOOPED");
  EXPECT_EQ(String(GatewayLinkDomainTopology::SWITCHED), "SWITCHED");
  EXPECT_EQ(String(QcuLinkDomainTopology::UNDEFINED), "UNDEFINED");
  EXPECT_EQ(String(QcuLinkDomainTopology::MESH), "MESH");
  EXPECT_EQ(String(QcuLinkDomainTopology::TORUS), "TORUS");
  // A negative value must be refused as well as one that is too large; used as an index, -1 would
  // read outside the three-entry table.
  EXPECT_EQ(String(static_cast<QcuLinkDomainTopology>(-1)), "?");
}

TEST(ConfigTypeTest, NamesAndClientApiValues) {
  struct Case {
    ConfigType type;
    const char* name;
    const char* user_name;
    yorngrpc::SyncType sync_type;
  };
  // The last row is one past the four listed types: both names become "?" and the API value
  // becomes ST_UNDEFINED, with no error reported. "kep-native-repgraph" shows that the user-facing
  // name needs its own table entry.
  const Case cases[] = {
      {ConfigTypeY2Compatible, "Y2_COMPATIBLE", "y2-compatible", yorngrpc::ST_GS2_DEFAULT},
      {ConfigTypeIndependentRails, "INDEPENDENT_RAILS", "independent-rails", yorngrpc::ST_GS2_INDEPENDENT_RAILS},
      {ConfigTypeKepNativeDefault, "KEP_NATIVE_DEFAULT", "kep-native-default", yorngrpc::ST_KEP_NATIVE_DEFAULT},
      {ConfigTypeKepNativeReplicatedPipeline, "KEP_NATIVE_REPLICATED_PIPELINE", "kep-native-repgraph",
       yorngrpc::ST_KEP_NATIVE_REPLICATED_PIPELINE},
      {static_cast<ConfigType>(4), "?", "?", yorngrpc::ST_UNDEFINED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.type), c.name);
    EXPECT_EQ(UserFriendlyString(c.type), c.user_name);
    EXPECT_EQ(ToPartitionSpecSyncType(c.type), c.sync_type) << c.name;
  }
  // As with the routings, both the order and the number of listed types are fixed here.
  EXPECT_EQ(ConfigTypes, (std::array{ConfigTypeY2Compatible, ConfigTypeIndependentRails, ConfigTypeKepNativeDefault,
                                     ConfigTypeKepNativeReplicatedPipeline}));
}

// The same requested type can give a different answer depending on the reconfigurable flag.
// ST_UNDEFINED asks for the default, which is ConfigTypeKepNativeDefault without the flag and
// ConfigTypeY2Compatible with it.
TEST(ConfigTypeTest, RequestedSyncTypes) {
  struct Case {
    yorngrpc::SyncType sync_type;
    bool reconfigurable;
    Result<ConfigType> want;
  };
  // Builds the expected failure, so that a row's `want` can hold either a type or an error text.
  const auto refused = [](const char* text) -> Result<ConfigType> { return Fail(Error(text)); };
  const Case cases[] = {
      {yorngrpc::ST_UNDEFINED, false, ConfigTypeKepNativeDefault},
      {yorngrpc::ST_KEP_NATIVE_DEFAULT, false, ConfigTypeKepNativeDefault},
      {yorngrpc::ST_GS2_DEFAULT, false, ConfigTypeY2Compatible},
      {yorngrpc::ST_GS2_INDEPENDENT_RAILS, false, ConfigTypeIndependentRails},
      {yorngrpc::ST_KEP_NATIVE_REPLICATED_PIPELINE, false, ConfigTypeKepNativeReplicatedPipeline},
      {static_cast<yorngrpc::SyncType>(7), false, refused("invalid sync type: 7")},
      {yorngrpc::ST_UNDEFINED, true, ConfigTypeY2Compatible},
      {yorngrpc::ST_GS2_DEFAULT, true, ConfigTypeY2Compatible},
      {yorngrpc::ST_KEP_NATIVE_DEFAULT, true,
       refused("invalid sync type with reconfigurable: reconfigurable does not support ST_KEP_NATIVE_DEFAULT, only "
               "ST_GS2_DEFAULT")},
      {yorngrpc::ST_GS2_INDEPENDENT_RAILS, true,
       refused("invalid sync type with reconfigurable: reconfigurable does not support ST_GS2_INDEPENDENT_RAILS, "
               "only ST_GS2_DEFAULT")},
  };
  for (const Case& c : cases) {
    const Result<ConfigType> got = ToConfigType(c.sync_type, c.reconfigurable);
    // Adds the row's inputs to the failure message of each check in the rest of this iteration.
    SCOPED_TRACE(testing::Message() << c.sync_type << " reconfigurable " << c.reconfigurable);
    // Must come first and end the test on a mismatch: the branches below look only at `got`, yet
    // read the value or the error of `want` as well.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message(), c.want.error().message());
    }
  }
}

}  // namespace
}  // namespace qavo::fabric
