/*
 * Checks the enumeration texts against real schema enumerations, chosen for their gaps, nested
 * declarations and unusual zero names. EnumText is tried through a descriptor and through
 * generated types. The name tables are compared in full for one sparse enumeration and by size for
 * several others.
 */
#include "schema/enum_text.h"

#include <string>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "yorn.pb.h"

namespace qavo {
namespace {

using testing::ElementsAre;
using testing::Pair;

TEST(EnumTextTest, NamesDeclaredValuesAndWritesOthersAsDigits) {
  struct Case {
    const google::protobuf::EnumDescriptor* type;
    int number;
    std::string text;
  };
  // Each undeclared number must come back as digits, the negative one with its sign. Platform
  // covers both branches: 4 has a name and 7 has none.
  const Case cases[] = {
      {yorngrpc::Platform_descriptor(), 4, "PT_QCUM_P2W"},
      {yorngrpc::Platform_descriptor(), 7, "7"},
      {yorngrpc::QCUStatus::QCULinkSpeed_descriptor(), 3, "LINK_SPEED_GEN3"},
      {yorngrpc::QCUStatus::QCULinkSpeed_descriptor(), 7, "7"},
      // The zero value of a kind that has no undefined value is a real name.
      {yorngrpc::QcuAttributeType_descriptor(), 0, "QCU_ERR_THRESHOLD_NUM"},
      {yorngrpc::PortStatusRequestType_descriptor(), 0, "UNDEFINED"},
      {yorngrpc::GatewaySyncPortId_descriptor(), 0, "UNDEFINED_GRPC_VAL_2"},
      // Reserved numbers are not declared.
      {yorngrpc::GatewaySyncMode_descriptor(), 8, "8"},
      {yorngrpc::GatewaySyncMode_descriptor(), 7, "OVERRIDE"},
      {yorngrpc::GatewayLinkConfig::GatewayLinkConfigMode_descriptor(), 4, "4"},
      {yorngrpc::SyncDirection_descriptor(), -1, "-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EnumText(*c.type, c.number), c.text) << c.type->full_name() << " " << c.number;
  }
}

TEST(EnumTextTest, TakesGeneratedEnumerations) {
  EXPECT_EQ(EnumText(yorngrpc::PT_QCUM_P1), "PT_QCUM_P1");
  // A proto3 enumeration field can hold a number outside the declared ones, and the cast makes
  // such a value.
  EXPECT_EQ(EnumText(static_cast<yorngrpc::Platform>(7)), "7");
  // Nested enumerations whose value names repeat across messages.
  EXPECT_EQ(EnumText(yorngrpc::TrafficQcuStatus::FAILED), "FAILED");
  EXPECT_EQ(EnumText(yorngrpc::GwTrafficStatusReply::Status::UNDEFINED), "UNDEFINED");
  EXPECT_EQ(EnumText(yorngrpc::QcuConfig::BTNC), "BTNC");
}

TEST(EnumNameTableTest, HoldsExactlyTheDeclaredValuesOfASparseEnumeration) {
  // Both maps iterate in key order, so the first list runs by number and the second by name. The
  // numbers 3 to 6 and 8 are missing rather than present with empty names.
  const auto& table = EnumNameTableOf<yorngrpc::GatewaySyncMode>();
  EXPECT_THAT(table.names,
              ElementsAre(Pair(0, "UNDEFINED_GRPC_VAL_3"), Pair(1, "NONE"), Pair(2, "DISABLED"), Pair(7, "OVERRIDE"),
                          Pair(9, "Y2_NSEW"), Pair(10, "KEP_NATIVE_DEFAULT"), Pair(11, "KEP_NATIVE_REPLICATED_GRAPH")));
  EXPECT_THAT(table.numbers,
              ElementsAre(Pair("DISABLED", 2), Pair("KEP_NATIVE_DEFAULT", 10), Pair("KEP_NATIVE_REPLICATED_GRAPH", 11),
                          Pair("NONE", 1), Pair("OVERRIDE", 7), Pair("UNDEFINED_GRPC_VAL_3", 0), Pair("Y2_NSEW", 9)));
}

TEST(EnumNameTableTest, SizesAreTheDeclaredValueCounts) {
  struct Case {
    const google::protobuf::EnumDescriptor* type;
    size_t size;
  };
  const Case cases[] = {
      {yorngrpc::Platform_descriptor(), 5},
      {yorngrpc::DiscoveryMode_descriptor(), 3},
      {yorngrpc::QcuAttributeType_descriptor(), 2},
      {yorngrpc::OSFPPort_descriptor(), 11},
      {yorngrpc::GatewaySyncPortId_descriptor(), 9},
      {yorngrpc::GatewayLinkConfig::GatewayLinkConfigMode_descriptor(), 5},
      {yorngrpc::ServiceStatusReply::Status_descriptor(), 6},
      {yorngrpc::GwTrafficRunRequest::Opts::Mode_descriptor(), 6},
  };
  // Equal sizes on both sides also show that no two values share a number, since the table of
  // names would then be the smaller one.
  for (const auto& c : cases) {
    const auto table = EnumNameTable::Of(*c.type);
    EXPECT_EQ(table.names.size(), c.size) << c.type->full_name();
    EXPECT_EQ(table.numbers.size(), c.size) << c.type->full_name();
  }
  // This enumeration has five values, yet 4 is not among their numbers, so a size must not be
  // taken for the highest number plus one.
  EXPECT_FALSE(EnumNameTableOf<yorngrpc::GatewayLinkConfig::GatewayLinkConfigMode>().names.contains(4));
}

}  // namespace
}  // namespace qavo
