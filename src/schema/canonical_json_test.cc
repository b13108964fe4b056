/*
 * Renders small hand-made messages and compares the texts with expected ones. The reply form is
 * checked twice over: indented through Reply, against literals and stored golden files, and
 * compact through CompactReply, where many field kinds fit into one table. Parse builds the inputs
 * from protobuf text format, so that a case reads as the fields it sets. The line form is checked
 * straight through CanonicalJsonLine. The helpers report failures with EXPECT, so a broken case
 * does not stop the ones after it.
 */
#include "schema/canonical_json.h"

#include <gmock/gmock.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/timestamp.pb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "base/text/json_writer.h"
#include "common.pb.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "testing/process/file_testing.h"

namespace qavo {
namespace {

using google::protobuf::Message;
using test::TestData;
using ::testing::HasSubstr;

// The error is read only when the check fails, since the streamed part of EXPECT_TRUE is not
// evaluated otherwise. A failure then yields an empty text, so the caller's comparison fails too
// and shows which case it was.
std::string Reply(const Message& message) {
  auto json = CanonicalJsonReply(message);
  EXPECT_TRUE(json.has_value()) << json.error().message();
  return json.value_or("");
}

// The reply form's rules without the indentation, to keep expectations short.
std::string CompactReply(const Message& message) {
  // A default-constructed writer puts no blanks or line breaks between values, which the one-line
  // expectations below rely on.
  JsonWriter writer;
  auto written = WriteCanonicalJson(writer, message);
  EXPECT_TRUE(written.has_value()) << written.error().message();
  return writer.text();
}

// M must be named by the caller, as it appears only in the return type. A text that does not parse
// fails the test, but the message is still returned with whatever was read.
template <typename M>
M Parse(std::string_view text) {
  M message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(std::string(text), &message)) << text;
  return message;
}

TEST(CanonicalJsonReplyTest, EmptyUserSpecWritesEveryField) {
  // None of the three fields is set, yet each is written with its zero value: the list as [], the
  // enumeration by its zero name and the text as "".
  EXPECT_EQ(Reply(yorngrpc::UserSpec()),
            "{\n"
            "    \"allocation_ids\": [],\n"
            "    \"user_role\": \"UR_UNDEFINED\",\n"
            "    \"default_allocation_id\": \"\"\n"
            "}");
}

TEST(CanonicalJsonReplyTest, MatchesGoldenFiles) {
  struct Case {
    std::string_view file;
    std::string reply;
  };
  // Inputs are given out of order on purpose. The attribute "power_profile" precedes "b", and the
  // keys come as 10, 2, 3: sorted as numbers they give 2, 3, 10, while sorting them as texts would
  // put 10 first. The uptime is 2^64 - 1, which a reader that keeps numbers as doubles could not
  // hold exactly. The second entry sets no info, so that message is absent.
  const Case kCases[] = {
      // Absent messages, a 64-bit integer, an undeclared enumeration value,
      // a map of several keys.
      {"canonical_list_agents_reply.json", Reply(Parse<yorngrpc::ListAgentsReply>(R"pb(
         entries {
           agent {
             id: "a1"
             spec { host: "10.0.0.1" port: 8080 }
           }
           info {
             yorn_version: "1.2.3"
             platform: 7
             discovery_mode: DM_ZRDA
             qcus { qcu_hw_id: 1 zrda_id: 5 online: true arch_id: -1 }
             hdf { version: "h1" }
             linux_kernel_version: "6.1"
             system_uptime: 18446744073709551615
             platform_attributes { key: "power_profile" value: "high" }
             platform_attributes { key: "b" value: "x" }
             current_time: 1767604502
           }
           status { up: true }
         }
         entries {
           agent { id: "a2" }
           status { last_error: "Not reachable" }
         })pb"))},
      // Numeric map keys in numeric order.
      {"canonical_diag_get_qcu_attributes_reply.json", Reply(Parse<yorngrpc::DiagGetQcuAttributesReply>(R"pb(
         qcu_attributes {
           key: 10
           value { attributes { key: "x" value: "1" } }
         }
         qcu_attributes {
           key: 2
           value {}
         }
         qcu_attributes {
           key: 3
           value {
             attributes { key: "b" value: "2" }
             attributes { key: "a" value: "1" }
           }
         }
       )pb"))},
  };
  for (const auto& c : kCases) {
    // The whole text must match, indentation included, so a change of layout alone also fails
    // here.
    EXPECT_EQ(c.reply, TestData(c.file)) << c.file;
  }
}

TEST(CanonicalJsonReplyTest, ValuesOfEveryKind) {
  struct Case {
    std::string_view name;
    std::string json;
    std::string_view want;
  };
  // JSON has no number for NaN or the infinities, so the mapping writes them as the quoted names
  // "NaN" and "-Infinity".
  yorngrpc::TestClusterReply not_a_number;
  not_a_number.set_duration(std::nan(""));
  yorngrpc::TestClusterReply infinite;
  infinite.set_duration(-std::numeric_limits<double>::infinity());
  // The explicit length 4 keeps the leading zero byte, at which a plain C string would end. The
  // bytes 00 ff 7b 7d make AP97 from the first three and fQ== from the last one.
  yorngrpc::DiagGetAgentsOSFPJSONReply osfp;
  (*osfp.mutable_agents())["a1"] = std::string("\0\xff{}", 4);

  // The nanos 41200000 are 0.0412 s: not a whole number of milliseconds but of microseconds, so
  // six digits follow the point, .041200. A timestamp that is present but empty is the epoch, not
  // null.
  const Case kCases[] = {
      {"unset oneof", CompactReply(yorngrpc::CreateAllocationRequest()), "{}"},
      {"oneof member alone",
       CompactReply(Parse<yorngrpc::CreateAllocationRequest>(R"pb(requirements { id: "al" size: 4 })pb")),
       R"({"requirements":{"id":"al","size":4,"cluster_id":""}})"},
      {"capitalised key", CompactReply(yorngrpc::CreateUserReply()), R"({"user_id":"","access_key":"","Spec":null})"},
      {"timestamp with microseconds",
       CompactReply(Parse<yorngrpc::ListDiscoveredAgentsReply::Entry>(
           R"pb(ip: "10.1.1.1"
                last_seen { seconds: 1767604502 nanos: 41200000 })pb")),
       R"({"ip":"10.1.1.1","port":0,"last_seen":"2026-01-05T09:15:02.041200Z","net_interface":""})"},
      {"zero timestamp", CompactReply(Parse<yorngrpc::PartitionStatus>(R"pb(last_auto_reset_time {})pb")),
       R"({"partition_id":"","ready_state":"PS_UNDEFINED","operation_state":"POS_UNDEFINED","errors":[],)"
       R"("max_auto_reset_retries":0,"auto_reset_retry_count":0,"last_auto_reset_time":"1970-01-01T00:00:00Z"})"},
      {"double", CompactReply(Parse<yorngrpc::TestClusterReply>(R"pb(duration: 1.25 test: TCT_GW_TRAFFIC)pb")),
       R"({"passed":false,"duration":1.25,"result":null,"test":"TCT_GW_TRAFFIC"})"},
      {"NaN", CompactReply(not_a_number), R"({"passed":false,"duration":"NaN","result":null,"test":"TCT_UNDEFINED"})"},
      {"infinity", CompactReply(infinite),
       R"({"passed":false,"duration":"-Infinity","result":null,"test":"TCT_UNDEFINED"})"},
      {"list of enumerations",
       CompactReply(Parse<yorngrpc::TestClusterStartRequest>(R"pb(test_cluster_type: [ TCT_VERSIONS, 42 ])pb")),
       R"({"cluster_id":"","test_cluster_type":["TCT_VERSIONS",42]})"},
      {"bytes", CompactReply(osfp), R"({"agents":{"a1":"AP97fQ=="}})"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.json, c.want) << c.name;
  }
}

TEST(CanonicalJsonReplyTest, RefusesTimestampsOutsideTheMapping) {
  yorngrpc::PartitionStatus status;
  // 253402300799 is the last second of the year 9999, so this value is the first one refused. The
  // error must name it, so that a reader can find the bad field.
  status.mutable_last_auto_reset_time()->set_seconds(253402300800);  // year 10000
  auto json = CanonicalJsonReply(status);
  ASSERT_FALSE(json.has_value());
  EXPECT_THAT(json.error().message(), HasSubstr("253402300800"));
}

TEST(CanonicalJsonLineTest, UsesTheMappingsDefaults) {
  // The result is compared with the text without being unwrapped first. No field is set, and this
  // form leaves zero values out, so only the braces remain.
  EXPECT_EQ(CanonicalJsonLine(yorngrpc::FindPartitionsRequest()), "{}");
  EXPECT_EQ(CanonicalJsonLine(Parse<yorngrpc::FindPartitionsRequest>(R"pb(qculink_routing_type: QRT_SWNC
                                                                          partition_size: 8
                                                                          cluster_id: "c1")pb")),
            R"({"qculinkRoutingType":"QRT_SWNC","partitionSize":8,"clusterId":"c1"})");
  // The odd plural of agents_ids carries over to agentsIds, because the name is derived
  // mechanically from the schema's.
  EXPECT_EQ(CanonicalJsonLine(Parse<yorngrpc::ListDiscoveredClustersRequest>(R"pb(agents_ids: "a")pb")),
            R"({"agentsIds":["a"]})");
  // Empty well-known types still have a value of their own.
  EXPECT_EQ(CanonicalJsonLine(google::protobuf::Duration()), R"("0s")");
  EXPECT_EQ(CanonicalJsonLine(google::protobuf::Timestamp()), R"("1970-01-01T00:00:00Z")");
}

}  // namespace
}  // namespace qavo
