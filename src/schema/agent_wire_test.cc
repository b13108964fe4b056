// The wire layout of the agent protocol: the places where a wrong field
// number, a lost reservation or a dropped unknown field would go unnoticed
// until a real agent answered.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "schema/enum_text.h"
#include "version.pb.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

namespace pb = google::protobuf;

// Compares messages with known bytes and the compiled descriptors with expected declarations. The
// cases are tables that name a message as text; NewAgentMessage looks the type up and creates an
// empty one, so one loop can serve many types through reflection. Bytes are written as hex in the
// tables: WireBytes turns them into input for parsing, while EncodeDeterministic and WireHex turn
// a message back into comparable text. The AgentSchemaTest cases read the file descriptor and
// encode nothing.
std::string WireHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xf];
  }
  return hex;
}

// Each pair of digits becomes one byte, so "0a01" gives the bytes 10 and 1. The loop condition
// drops an odd last digit, and std::stoi throws if a pair does not start with a hex digit.
std::string WireBytes(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// Deterministic, so that maps of more than one entry encode the same way
// every time.
std::string EncodeDeterministic(const pb::Message& message) {
  std::string bytes;
  pb::io::StringOutputStream stream(&bytes);
  pb::io::CodedOutputStream coded(&stream);
  coded.SetSerializationDeterministic(true);
  EXPECT_TRUE(message.SerializeToCodedStream(&coded));
  // The stream takes its buffer from the string in blocks larger than what has been written. Trim
  // gives the unused rest back, so that the string has its exact length before it is returned.
  coded.Trim();
  return bytes;
}

const pb::Descriptor& AgentMessageType(std::string_view name) {
  // Nested types are found by their dotted path, as in "QCUStatus.QCULinkStatus". A name the pool
  // does not know throws, so a misspelt table entry fails its test with the name in the message
  // instead of dereferencing null.
  const auto* type = pb::DescriptorPool::generated_pool()->FindMessageTypeByName("yorngrpc." + std::string(name));
  if (type == nullptr) throw std::invalid_argument("no message yorngrpc." + std::string(name));
  return *type;
}

// The prototype belongs to the factory; New() allocates a separate, empty message that the caller
// owns, hence the unique_ptr.
std::unique_ptr<pb::Message> NewAgentMessage(std::string_view name) {
  return std::unique_ptr<pb::Message>(
      pb::MessageFactory::generated_factory()->GetPrototype(&AgentMessageType(name))->New());
}

struct WireGoldenCase {
  std::string_view message;
  std::string_view text;  // the message in text format
  std::string_view hex;   // its encoding
};

// Each encoding can be read by hand. In "12020103" the tag 0x12 is field 2 with wire type 2 (2 <<
// 3 | 2), 02 is the length, and 01 and 03 are the packed elements. In "2005" the tag 0x20 is field
// 4 as a varint, with the value 5.
constexpr WireGoldenCase kWireGoldenCases[] = {
    // Hardware id lists: field 2 for attach, detach and ready, field 1 for
    // training and teardown.
    {"QcuAttachRequest", "qcu_hw_ids: [1, 3]", "12020103"},
    {"QcuDetachRequest", "qcu_hw_ids: [1, 3]", "12020103"},
    {"QcuReadyRequest", "qcu_hw_ids: [1, 3]", "12020103"},
    {"QcuTrainingRequest", "qcu_hw_ids: [1, 3]", "0a020103"},
    {"QcuTeardownRequest", "qcu_hw_ids: [1, 3]", "0a020103"},
    // QCUoF service: the map is field 6, the ports 50054 and 7473 of
    // hardware id 2 are fields 1 and 2 of the entry's value.
    {"ServiceConfigureRequest",
     "configs { key: 2 value { qcuof_server_port: 50054 qcuof_rdma_port: 7473 "
     "qcuof_server_version: \"1.2\" } }",
     "32100802120c0886870310b13a1a03312e32"},
    {"ServiceTeardownRequest", "qcus { key: 1 value: true }", "120408011001"},
    // InfoReply declares field 14 before 13; the encoding still goes by
    // number.
    {"InfoReply", "linux_kernel_version: \"6.1\" system_uptime: 7", "68077203362e31"},
    // Gaps after reserved numbers.
    {"QcuConfig", "routing: BTNC dnc_id: 5", "18032005"},
    {"QcuConfig", "routing: DNC dnc_id: 5", "2005"},
    {"QcuSyncConfig", "groups { key: 2 value { d: SD_OUTPUT } }", "2206080212022002"},
    {"GatewayLinkConfig", "mode: GWLCM_CONFIGURED fec: GWL_FEC_ENABLED packetized_sync: true", "100520022801"},
    {"GatewayLinkStatus", "ready: GW_LINK_READY_STATE_UP link_fail_count: 1 driver_loaded: true", "100250015801"},
    {"NetworkInterfaceDescription", "mac_address: \"\\001\\002\" is_active: true is_rnic: true", "5202010258016001"},
    {"PortStatus", "port_id: OSFP_GW_LINK_2 cable_data: \"{}\"", "080a1a027b7d"},
    {"QCUStatus.QCULinkStatus", "id: \"0B\" speed: LINK_SPEED_GEN4 lanes: 8", "0a02304218042008"},
    // Value 0 of an enumeration list is encoded like any other element.
    {"QcuAttributesRequest", "types: QCU_ERR_THRESHOLD_NUM qcu_hw_ids: 2", "0a0100120102"},
    // Values are texts: the preset 10 travels as "10".
    {"QcuLinkTuning", "value: \"10\"", "12023130"},
    {"GatewaySyncConfig", "mode: KEP_NATIVE_DEFAULT packetized_sync: true", "080a2001"},
    {"TrafficStatusRequest", "", ""},
    {"QcuResetReply", "", ""},
};

TEST(AgentWireTest, MessagesEncodeAndDecodeAsGolden) {
  for (const auto& c : kWireGoldenCases) {
    SCOPED_TRACE(std::string(c.message) + " { " + std::string(c.text) + " }");
    auto built = NewAgentMessage(c.message);
    // ASSERT rather than EXPECT: a text that does not parse would leave a partial message, and the
    // comparisons after it would mean nothing.
    ASSERT_TRUE(pb::TextFormat::ParseFromString(std::string(c.text), built.get()));
    EXPECT_EQ(WireHex(EncodeDeterministic(*built)), c.hex);

    // The way back starts from the golden hex, not from the bytes just encoded, so decoding is
    // tested even when the encoding above differs.
    auto decoded = NewAgentMessage(c.message);
    ASSERT_TRUE(decoded->ParseFromString(WireBytes(c.hex)));
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*decoded, *built));
    // A byte sequence can parse without error and still hold fields the type does not declare. The
    // count is of the outer message; unknown fields of nested messages are kept in those messages.
    EXPECT_EQ(decoded->GetReflection()->GetUnknownFields(*decoded).field_count(), 0);
  }
}

struct ReservedFieldCase {
  std::string_view message;
  int number;
  std::string_view name;
};

// Numbers in this table must stay at 15 or below, because the test builds the tag as a single
// byte: 9 << 3 is 0x48, whereas 16 << 3 is 0x80 and would need a second byte.
constexpr ReservedFieldCase kReservedFieldCases[] = {
    {"NetworkInterfaceDescription", 9, "pfc_capable_traffic_classes"},
    {"QCUStatus.QCULinkStatus", 2, "ready"},
    {"PortStatus", 2, "cable_present"},
    {"QcuSyncConfig", 1, "a"},
    {"QcuSyncConfig", 2, "b"},
    {"QcuSyncConfig", 3, "c"},
    {"QcuConfig", 2, "ready_action"},
    {"QcuAttachRequest", 1, "qcu_hw_id"},
    {"QcuDetachRequest", 1, "qcu_hw_id"},
    {"QcuReadyRequest", 1, "qcu_hw_id"},
    {"ServiceConfigureRequest", 1, "id"},
    {"ServiceConfigureRequest", 2, "type"},
    {"ServiceConfigureRequest", 3, "qcu_hw_ids"},
    {"ServiceConfigureRequest", 4, "qcuof_server_port"},
    {"ServiceConfigureRequest", 5, "qcuof_rdma_port"},
    {"ServiceTeardownRequest", 1, "qcu_hw_ids"},
    {"GatewayLinkConfig", 1, "enabled"},
    {"GatewayLinkStatus", 8, "rx_test_mismatch"},
    {"GatewayLinkStatus", 9, "rx_test_mismatch_count"},
};

TEST(AgentWireTest, ReservedFieldNumbersDecodeAsUnknownFields) {
  for (const auto& c : kReservedFieldCases) {
    SCOPED_TRACE(std::string(c.message) + " field " + std::to_string(c.number));
    const auto& type = AgentMessageType(c.message);
    // Numbers and names are reserved by separate statements in a schema, so one can be lost
    // without the other. The two lookups after them make sure that no field is declared under
    // either.
    EXPECT_TRUE(type.IsReservedNumber(c.number));
    EXPECT_TRUE(type.IsReservedName(std::string(c.name)));
    EXPECT_EQ(type.FindFieldByNumber(c.number), nullptr);
    EXPECT_EQ(type.FindFieldByName(std::string(c.name)), nullptr);

    // The varint 1 on the reserved number.
    const std::string bytes = {static_cast<char>(c.number << 3), '\x01'};
    auto message = NewAgentMessage(c.message);
    ASSERT_TRUE(message->ParseFromString(bytes));
    std::vector<const pb::FieldDescriptor*> fields;
    // ListFields reports the declared fields that are set, so an empty list means the value was
    // not taken for some other field.
    message->GetReflection()->ListFields(*message, &fields);
    EXPECT_THAT(fields, testing::IsEmpty());
    const auto& unknown = message->GetReflection()->GetUnknownFields(*message);
    // Has to hold before field(0) is read, since an empty set has no element 0.
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), c.number);
    EXPECT_EQ(EncodeDeterministic(*message), bytes);
  }
}

// Enumerations have reservations of their own, separate from those of message fields, so they are
// checked through the enum descriptors.
TEST(AgentWireTest, EnumerationsReserveRetiredValues) {
  struct Case {
    const pb::EnumDescriptor* type;
    std::vector<int> numbers;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {yorngrpc::GatewaySyncMode_descriptor(),
       {3, 4, 5, 6, 8},
       {"INTERNAL", "EXT_OUTPUT", "EXT_INPUT", "EXT_FORWARD", "Y2_COMPAT"}},
      {yorngrpc::GatewayLinkConfig::GatewayLinkConfigMode_descriptor(), {4}, {"GWLCM_TEST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type->full_name());
    for (int number : c.numbers) {
      EXPECT_TRUE(c.type->IsReservedNumber(number)) << number;
      EXPECT_EQ(c.type->FindValueByNumber(number), nullptr) << number;
    }
    for (const auto& name : c.names) EXPECT_TRUE(c.type->IsReservedName(name)) << name;
  }
  // 7 lies between the reserved 6 and 8. A reservation widened to one range from 3 to 8 would pass
  // the loop above and fail here.
  EXPECT_FALSE(yorngrpc::GatewaySyncMode_descriptor()->IsReservedNumber(7));
}

// Undeclared enumeration numbers and undeclared fields stay with the message
// and are written out again.
TEST(AgentWireTest, UndeclaredValuesAndFieldsSurviveReencoding) {
  struct Case {
    std::string_view message;
    std::string_view hex;
    std::string_view what;
  };
  // In "2007980605" the bytes 20 07 are field 4 with the value 7. The bytes 98 06 form the varint
  // 24 + 6 * 128 = 792, which is the tag 99 << 3, and 05 is its value. Unknown fields are written
  // after the declared ones of their message, so a case must list them in that order to come back
  // unchanged; that is why field 2 follows field 3 in the last one.
  const Case cases[] = {
      {"InfoReply", "2007980605", "platform 7, then field 99"},
      {"GatewaySyncStatus", "0808", "reserved mode 8"},
      {"GatewayLinkConfig", "1004", "reserved mode 4"},
      {"QcuAttributesRequest", "0a0109", "attribute type 9 in a list"},
      {"ServiceStatusReply", "0a0408011009", "status 9 as a map value"},
      {"GatewayStatusReply", "0a020808", "mode 8 in a nested message"},
      {"QCUStatusReply", "0a061a0418071001", "speed 7 and reserved field 2 two levels down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message) + ": " + std::string(c.what));
    auto message = NewAgentMessage(c.message);
    ASSERT_TRUE(message->ParseFromString(WireBytes(c.hex)));
    EXPECT_EQ(WireHex(EncodeDeterministic(*message)), c.hex);
  }
}

TEST(AgentWireTest, UndeclaredPlatformKeepsItsNumberAndRendersAsDigits) {
  yorngrpc::InfoReply reply;
  ASSERT_TRUE(reply.ParseFromString(WireBytes("2007980605")));
  EXPECT_EQ(static_cast<int>(reply.platform()), 7);
  // With no declared name for 7, the text falls back to the digits of the number.
  EXPECT_EQ(EnumText(reply.platform()), "7");

  // A change to a declared field keeps the undeclared one.
  reply.set_yorn_version("2");
  // Encoding the copy instead of the original shows that copying carries the unknown field along
  // as well. The new text is field 1, so its bytes 0a 01 32 come before field 4.
  yorngrpc::InfoReply copy = reply;
  EXPECT_EQ(WireHex(EncodeDeterministic(copy)),
            "0a0132"
            "2007"
            "980605");
}

TEST(AgentWireTest, AbsentNestedMessagesReadAsEmpty) {
  yorngrpc::GatewayStatusReply reply;
  // Zero bytes are a valid encoding: a message with nothing set.
  ASSERT_TRUE(reply.ParseFromString(""));
  EXPECT_FALSE(reply.has_sync());
  // Reading an unset nested message returns its default instance, so the accessors can be chained
  // without a presence check. has_sync() is what tells absent from present but empty.
  EXPECT_EQ(reply.sync().mode(), yorngrpc::UNDEFINED_GRPC_VAL_3);
  EXPECT_TRUE(reply.sync().ports().empty());
  EXPECT_TRUE(reply.gw_links().links().empty());
  EXPECT_TRUE(reply.spbs().qcus().empty());
  EXPECT_FALSE(yorngrpc::GatewaySyncPortState().in().bit0());
}

// The agent protocol file as a whole: its import, and the number and order
// of what it declares.
class AgentSchemaTest : public testing::Test {
 protected:
  // Any message of the schema leads to its file descriptor. The descriptor belongs to the
  // generated pool and lives as long as the program, so holding a reference is enough.
  const pb::FileDescriptor& file_ = *yorngrpc::QcuConfig::descriptor()->file();
};

TEST_F(AgentSchemaTest, ImportsCommonPublicly) {
  // Guards the access to index 0 below. A public import also passes the imported types on to files
  // that import this one.
  ASSERT_EQ(file_.public_dependency_count(), 1);
  EXPECT_EQ(file_.public_dependency(0)->name(), "common.proto");
  EXPECT_EQ(file_.package(), "yorngrpc");
  EXPECT_EQ(yorngrpc::VersionReply::descriptor()->file()->package(), "yorngrpc");
}

TEST_F(AgentSchemaTest, DeclaresEveryTypeAndMethod) {
  // A map field makes the schema compiler add a nested entry type. Those are counted apart, so
  // that the number of messages is the number written in the schema.
  struct Counts {
    int messages = 0;
    int map_entries = 0;
    int nested_enums = 0;
    void Add(const pb::Descriptor& type) {
      // The conditional yields one of the two counters itself, not a copy, so the increment
      // reaches the member.
      ++(type.options().map_entry() ? map_entries : messages);
      nested_enums += type.enum_type_count();
      // Recurses so that types nested at any depth are counted, along with the enumerations
      // declared inside them.
      for (int i = 0; i < type.nested_type_count(); ++i) Add(*type.nested_type(i));
    }
  } counts;
  for (int i = 0; i < file_.message_type_count(); ++i) counts.Add(*file_.message_type(i));
  int methods = 0;
  for (int i = 0; i < file_.service_count(); ++i) methods += file_.service(i)->method_count();

  // Counts the enumerations at file level; those declared inside messages are in nested_enums, so
  // the two numbers do not overlap.
  EXPECT_EQ(file_.enum_type_count(), 7);
  EXPECT_EQ(counts.nested_enums, 14);
  EXPECT_EQ(counts.messages, 118);
  EXPECT_EQ(counts.map_entries, 19);
  EXPECT_EQ(file_.service_count(), 9);
  EXPECT_EQ(methods, 40);
}

TEST_F(AgentSchemaTest, DeclaresInOrder) {
  std::vector<std::string> enums;
  // Descriptor indexes follow the order of declaration in the schema, and ElementsAre compares in
  // order, so moving a declaration fails the test just as removing one does.
  for (int i = 0; i < file_.enum_type_count(); ++i) enums.push_back(file_.enum_type(i)->name());
  EXPECT_THAT(enums, testing::ElementsAre("QcuAttributeType", "QCUConfigureState", "OSFPPort", "PortStatusRequestType",
                                          "GatewaySyncPortId", "GatewaySyncMode", "SyncDirection"));

  std::vector<std::string> services;
  for (int i = 0; i < file_.service_count(); ++i) services.push_back(file_.service(i)->name());
  EXPECT_THAT(services,
              testing::ElementsAre("AgentService", "PingService", "InfoService", "StatusService", "QcuService",
                                   "ServiceService", "GatewayService", "TrafficService", "MonitoringService"));

  // Checks the first message and the last three by name; the count test covers how many lie
  // between them.
  const int n = file_.message_type_count();
  EXPECT_EQ(file_.message_type(0)->name(), "ShutdownRequest");
  EXPECT_EQ(file_.message_type(n - 3)->name(), "Metric");
  EXPECT_EQ(file_.message_type(n - 2)->name(), "GetMetricsRequest");
  EXPECT_EQ(file_.message_type(n - 1)->name(), "GetMetricsReply");
}

}  // namespace
}  // namespace qavo
