/*
 * Checks the plain JSON rendering in both directions: messages to text through PlainJson, and text
 * or parsed values back through ReadPlainJson and ReadPlainJsonValue. Small helpers turn a message
 * into text and a list of paths into an EmptyLists, so most tests compare whole strings and show
 * key order, zero values and left-out fields at once. The golden cases join the two directions: a
 * message must write as its file, and the file must read back to the same message and the same
 * empty lists. The reading tests then cover key matching, null against empty, range edges and
 * refusals. The tests share no state; each builds its own messages.
 */
#include "schema/plain_json.h"

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common.pb.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "testing/process/file_testing.h"

namespace qavo {
namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using test::TestData;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Gives the one-line form. On failure it records a non-fatal failure with the error text and
// returns "", so the calling test goes on and its own comparison fails too. The error is read only
// when the expectation fails, because the streamed message is evaluated only then.
std::string Compact(const Message& message, const EmptyLists& empty_lists = {}) {
  auto json = PlainJson(message, empty_lists);
  EXPECT_TRUE(json.has_value()) << json.error().message();
  return json.value_or("");
}

// Same as Compact but with one tab per nesting level, the form that the golden files are compared
// in.
std::string Tabbed(const Message& message, const EmptyLists& empty_lists = {}) {
  auto json = PlainJson(message, empty_lists, "\t");
  EXPECT_TRUE(json.has_value()) << json.error().message();
  return json.value_or("");
}

// Builds the expected or supplied set from path literals. The order of `paths` does not matter,
// since EmptyLists keeps them in a sorted set of its own strings.
EmptyLists ListsOf(const std::vector<std::string_view>& paths) {
  EmptyLists lists;
  for (auto path : paths) lists.Add(path);
  return lists;
}

// --- Writing ---------------------------------------------------------------

TEST(PlainJsonTest, EmptyUserSpecWritesEveryScalarAndANullList) {
  // A default message has no entry in EmptyLists, so its empty list counts as never set and gives
  // null, while the zero enumeration and the empty string are still written.
  EXPECT_EQ(Compact(yorngrpc::UserSpec()), R"({"allocation_ids":null,"user_role":0,"default_allocation_id":""})");
}

TEST(PlainJsonTest, ListSetEmptyIsWrittenAsEmptyArray) {
  EXPECT_EQ(Compact(yorngrpc::UserSpec(), ListsOf({"allocation_ids"})),
            R"({"allocation_ids":[],"user_role":0,"default_allocation_id":""})");
  // A path in the set matters only while its list is empty.
  yorngrpc::UserSpec spec;
  // With one element present the path passed below is stale. The writer must go by the content,
  // giving ["al1"] and neither [] nor an error.
  spec.add_allocation_ids("al1");
  EXPECT_EQ(Compact(spec, ListsOf({"allocation_ids"})),
            R"({"allocation_ids":["al1"],"user_role":0,"default_allocation_id":""})");
}

TEST(PlainJsonTest, AbsentMessagesAndEmptyMessageListsAreLeftOut) {
  struct Case {
    std::string_view name;
    // Held by reference, so each message must be a named local that outlives the table; a
    // temporary here would not do for a table used later in the test.
    const Message& message;
    std::string_view want;
  };
  yorngrpc::Partition partition;
  partition.set_id("p1");
  yorngrpc::Partition partition_with_empty_spec;
  // Calling the mutable accessor alone makes `spec` present with all its fields at zero. That is
  // what separates this case from the one above: the key appears with its zero scalars, but the
  // message list inside it is still left out.
  partition_with_empty_spec.mutable_spec();
  yorngrpc::CreateUserReply reply;
  reply.set_user_id("u");
  reply.set_access_key("k");
  // A copy, so that setting the spec below leaves `reply` without one and both forms can stand in
  // the same table.
  yorngrpc::CreateUserReply reply_with_spec = reply;
  reply_with_spec.mutable_spec()->set_user_role(yorngrpc::UR_ADMIN);

  // The last two rows pin the key `Spec`: a field is written under its schema name as it stands,
  // capital included, and its absence removes the key instead of giving null.
  const Case kCases[] = {
      {"absent spec", partition, R"({"id":"p1","ready_state":0,"qcuof_server_version":""})"},
      {"present empty spec, message list left out", partition_with_empty_spec,
       R"({"id":"","spec":{"cluster_id":"","qculink_routing_type":0,"sync_type":0,"num_kxds":0,)"
       R"("num_qculink_segments":0,"reconfigurable":false,"gw_routing_type":0,"num_replicas":0,)"
       R"("allocation_id":""},"ready_state":0,"qcuof_server_version":""})"},
      {"capitalised key, absent", reply, R"({"user_id":"u","access_key":"k"})"},
      {"capitalised key, present", reply_with_spec,
       R"({"user_id":"u","access_key":"k","Spec":{"allocation_ids":null,"user_role":1,"default_allocation_id":""}})"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Compact(c.message), c.want) << c.name;
  }
}

// Covers number widths, enumerations, timestamps and bytes at values where a conversion through a
// narrower or signed type would change the text.
TEST(PlainJsonTest, ScalarsOfEveryKind) {
  struct Case {
    std::string_view name;
    const Message& message;
    std::string_view want;
  };
  yorngrpc::ListDiscoveredAgentsReply::Entry entry;
  entry.mutable_last_seen()->set_seconds(1767604502);
  entry.mutable_last_seen()->set_nanos(41200000);
  yorngrpc::PartitionStatus zero_time;
  // Makes the timestamp present at zero seconds and zero nanos. Both parts are left out, so it is
  // written as {} and stays distinct from an absent timestamp, which has no key.
  zero_time.mutable_last_auto_reset_time();
  yorngrpc::ClusterSpec undeclared;
  // The casts produce numbers without going through enumeration names. The writer has to print the
  // stored number, negative ones included, and must not depend on finding a name for it.
  undeclared.set_platform(static_cast<yorngrpc::Platform>(7));
  undeclared.set_topology(static_cast<yorngrpc::GatewayLinkDomainTopologyType>(-3));
  yorngrpc::QCUDescription qcu;
  qcu.set_arch_id(-1);
  // 4294967295 would come out as -1 if the writer passed it through a signed 32-bit integer;
  // arch_id, set to -1 above, checks the opposite mistake.
  qcu.set_zrda_id(std::numeric_limits<std::uint32_t>::max());
  yorngrpc::InfoReply info;
  // 18446744073709551615 is above the signed 64-bit range and cannot be held exactly by a double,
  // so it is right only if written as an unsigned 64-bit integer.
  info.set_system_uptime(std::numeric_limits<std::uint64_t>::max());
  yorngrpc::TestClusterReply test_reply;
  test_reply.set_duration(1.5e-7);
  // The explicit length 4 is needed because the first byte is NUL, which would end a plain C
  // string at once. The bytes 00 FF 7B give "AP97" and the remaining 7D gives "fQ==", so the case
  // covers a zero byte, a byte that is not valid UTF-8, and padding.
  yorngrpc::DiagGetAgentsOSFPJSONReply osfp;
  (*osfp.mutable_agents())["a1"] = std::string("\0\xff{}", 4);

  const Case kCases[] = {
      {"timestamp and zero port", entry,
       R"({"ip":"","port":0,"last_seen":{"seconds":1767604502,"nanos":41200000},"net_interface":""})"},
      {"zero timestamp", zero_time,
       R"({"partition_id":"","ready_state":0,"operation_state":0,"errors":null,"max_auto_reset_retries":0,)"
       R"("auto_reset_retry_count":0,"last_auto_reset_time":{}})"},
      {"undeclared enumeration values", undeclared, R"({"topology":-3,"platform":7})"},
      {"32-bit extremes", qcu,
       R"({"qcu_hw_id":0,"pci_id":"","zrda_id":4294967295,"firmware_version":"","online":false,"arch_name":"",)"
       R"("arch_id":-1,"qcu_id_attr":"","num_tiles":0,"silicon_id":""})"},
      {"double", test_reply, R"({"passed":false,"duration":1.5e-7,"test":0})"},
      {"bytes as base64", osfp, R"({"agents":{"a1":"AP97fQ=="}})"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Compact(c.message), c.want) << c.name;
  }
  // Only a part is compared, as the other fields of this message do not matter here. The trailing
  // comma in the pattern makes sure that the number ends where expected.
  EXPECT_THAT(Compact(info), HasSubstr(R"("linux_kernel_version":"","system_uptime":18446744073709551615,)"));
}

// An unset oneof keeps its key with null, unlike an absent message field, which is left out.
TEST(PlainJsonTest, UnsetOneofIsNull) {
  EXPECT_EQ(Compact(yorngrpc::CreateAllocationRequest()), R"({"Method":null})");
  yorngrpc::CreateAllocationRequest request;
  // Setting a field inside `requirements` also selects that member of the oneof. The CamelCase
  // form applies to the oneof and its member only: the fields inside keep their schema names, as
  // in `cluster_id`.
  request.mutable_requirements()->set_size(4);
  EXPECT_EQ(Compact(request), R"({"Method":{"Requirements":{"id":"","size":4,"cluster_id":""}}})");
}

TEST(PlainJsonTest, RefusesNonFiniteNumbers) {
  yorngrpc::TestClusterReply reply;
  // NaN has no JSON form, so the call must return an error. The message has to name the field,
  // which lets a caller find the bad value.
  reply.set_duration(std::nan(""));
  auto json = PlainJson(reply);
  ASSERT_FALSE(json.has_value());
  EXPECT_THAT(json.error().message(), HasSubstr("duration"));
}

// Golden documents: each message writes as its file, and reading the file
// back gives the same message and the same empty lists.
struct Golden {
  std::string_view file;
  std::string_view message_text;  // the message in protobuf text format
  // The paths expected to be set but empty. Text format cannot express them, so they are given
  // beside the message and compared separately after reading.
  std::vector<std::string_view> empty_lists;
  // A default instance of the message type, used only to create new messages of that type. Default
  // instances live as long as the program, so the reference stays valid while the test framework
  // keeps the parameter.
  const Message& prototype;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Golden. Test output then shows the file name in place of a dump of the struct.
void PrintTo(const Golden& golden, std::ostream* out) { *out << golden.file; }

class PlainJsonGoldenTest : public ::testing::TestWithParam<Golden> {};

// Writes first, then reads from the file's text and not from the text just written, so a writing
// mistake cannot hide a reading mistake. The comparison is on exact text, whitespace included.
TEST_P(PlainJsonGoldenTest, WritesAndReadsBack) {
  const Golden& golden = GetParam();
  std::unique_ptr<Message> message(golden.prototype.New());
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(std::string(golden.message_text), message.get()));
  const EmptyLists empty_lists = ListsOf(golden.empty_lists);
  const std::string want = TestData(golden.file);
  EXPECT_EQ(Tabbed(*message, empty_lists), want);

  // A second, empty message: reading leaves fields without a key untouched, so reading into
  // `message` would let old content pass for content read.
  std::unique_ptr<Message> read(golden.prototype.New());
  auto read_lists = ReadPlainJson(want, *read);
  ASSERT_TRUE(read_lists.has_value()) << read_lists.error().message();
  EXPECT_TRUE(MessageDifferencer::Equals(*read, *message)) << read->DebugString();
  // Message equality cannot tell a null list from an empty one, so the returned set needs its own
  // check.
  EXPECT_EQ(*read_lists, empty_lists);
}

// In the first case the map keys 2, 10 and 3 have to be written as "10", "2", "3", the byte order
// of their texts and not numeric order. Key 3 is listed as set empty, so its attributes are {},
// while those of key 10 are null. The attributes b and a are also given out of order, and the
// second entry has no map at all. Other cases add strings with markup characters, a oneof holding
// a message, and enumerations given by number.
INSTANTIATE_TEST_SUITE_P(Files, PlainJsonGoldenTest,
                         ::testing::Values(Golden{"plain_list_qcu_attributes_reply.json",
                                                  R"pb(entries {
                                                         agent: "a1"
                                                         qcu_attributes {
                                                           key: 2
                                                           value {
                                                             attributes { key: "b" value: "2" }
                                                             attributes { key: "a" value: "1" }
                                                           }
                                                         }
                                                         qcu_attributes {
                                                           key: 10
                                                           value {}
                                                         }
                                                         qcu_attributes {
                                                           key: 3
                                                           value {}
                                                         }
                                                       }
                                                       entries { agent: "a2 <fail>" })pb",
                                                  {R"(entries[0].qcu_attributes["3"].attributes)"},
                                                  yorngrpc::ListQCUAttributesReply::default_instance()},
                                           Golden{"plain_partition_status.json",
                                                  R"pb(partition_id: "p1"
                                                       ready_state: PS_ERROR
                                                       operation_state: POS_FAILED
                                                       errors: "boom & bust"
                                                       max_auto_reset_retries: 10
                                                       auto_reset_retry_count: 2
                                                       last_auto_reset_time { seconds: 1767604502 })pb",
                                                  {},
                                                  yorngrpc::PartitionStatus::default_instance()},
                                           Golden{"plain_create_allocation_request.json",
                                                  R"pb(allocation {
                                                         id: "al1"
                                                         spec { cluster_id: "c1" agent_ids: "a1" agent_ids: "a2" }
                                                       })pb",
                                                  {},
                                                  yorngrpc::CreateAllocationRequest::default_instance()},
                                           Golden{"plain_cluster_spec.json",
                                                  R"pb(topology: 1
                                                       qcu_link_domains {
                                                         topology: QCULD_TT_TORUS
                                                         qcus { agent_id: "a1" }
                                                       }
                                                       qcu_link_domains { topology: QCULD_TT_MESH }
                                                       platform: 7)pb",
                                                  {},
                                                  yorngrpc::ClusterSpec::default_instance()}),
                         [](const auto& param_info) {
                           // Names each case after its file, since GoogleTest wants parameter
                           // names made of letters and digits. The text up to the first dot is
                           // kept and underscores are dropped: "plain_cluster_spec.json" becomes
                           // "plainclusterspec". Names must be unique in the suite, so two files
                           // must not differ only in underscores or in what follows the dot.
                           const std::string_view file = param_info.param.file;
                           std::string name(file.substr(0, file.find('.')));
                           std::erase(name, '_');
                           return name;
                         });

// --- Reading ---------------------------------------------------------------

TEST(ReadPlainJsonTest, MatchesKeysIgnoringCaseAndIgnoresUnknownKeys) {
  // The unknown key `nope` holds a nested object with a list, which must be skipped whole without
  // an error or an entry in the returned set.
  yorngrpc::UserSpec spec;
  auto lists =
      ReadPlainJson(R"({"ALLOCATION_IDS":["a","b"],"User_Role":1,"nope":{"x":[1]},"default_allocation_id":"a"})", spec);
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  EXPECT_THAT(spec.allocation_ids(), ElementsAre("a", "b"));
  EXPECT_EQ(spec.user_role(), yorngrpc::UR_ADMIN);
  EXPECT_EQ(spec.default_allocation_id(), "a");

  yorngrpc::CreateUserReply reply;
  // Here the schema name has the capital, `Spec`, and the document has the lower-case key, so
  // ignoring case works in both directions.
  ASSERT_TRUE(ReadPlainJson(R"({"spec":{"user_role":2}})", reply).has_value());
  EXPECT_EQ(reply.spec().user_role(), yorngrpc::UR_USER);
}

TEST(ReadPlainJsonTest, PrefersTheExactMatch) {
  // Two fields whose names differ only in letter case.
  google::protobuf::FileDescriptorProto file;
  // The type is built at run time because the test needs field names that differ only in case.
  // Declaration order matters: `name` is field 0 and is therefore the fallback for a key that
  // matches neither name exactly.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      R"pb(name: "cases.proto"
           syntax: "proto2"
           message_type {
             name: "Cases"
             field { name: "name" number: 1 type: TYPE_STRING label: LABEL_OPTIONAL }
             field { name: "Name" number: 2 type: TYPE_STRING label: LABEL_OPTIONAL }
           })pb",
      &file));
  // The pool owns the descriptors that the factory and its messages use, so it is declared first
  // and destroyed last.
  google::protobuf::DescriptorPool pool;
  const google::protobuf::FileDescriptor* descriptor = pool.BuildFile(file);
  ASSERT_NE(descriptor, nullptr);
  google::protobuf::DynamicMessageFactory factory(&pool);
  const google::protobuf::Descriptor* type = descriptor->message_type(0);
  // Reads into a fresh message each time and returns both fields as "name|Name". A field that got
  // no value shows as an empty side, so a value that landed in the wrong field is visible at once.
  const auto read = [&](std::string_view json) {
    std::unique_ptr<Message> message(factory.GetPrototype(type)->New());
    EXPECT_TRUE(ReadPlainJson(json, *message).has_value());
    const auto* r = message->GetReflection();
    return r->GetString(*message, type->field(0)) + "|" + r->GetString(*message, type->field(1));
  };
  EXPECT_EQ(read(R"({"Name":"upper"})"), "|upper");
  EXPECT_EQ(read(R"({"name":"lower"})"), "lower|");
  EXPECT_EQ(read(R"({"NAME":"other"})"), "other|");  // the first field that matches
  // An exact key wins over a key that matches only ignoring case, which
  // sorts before or after it.
  EXPECT_EQ(read(R"({"NAME":"other","name":"lower"})"), "lower|");
  // `Name` is exact for the second field, while `nAME` is exact for neither and falls to the
  // first. Both values are therefore kept, where in the line above both keys aim at the same
  // field.
  EXPECT_EQ(read(R"({"nAME":"other","Name":"upper"})"), "other|upper");
}

// Reads each form of the list and writes it back with the returned set, showing that the set alone
// carries the difference between null and [].
TEST(ReadPlainJsonTest, TellsNullFromEmptyLists) {
  struct Case {
    std::string_view json;
    std::vector<std::string_view> want_lists;
    std::string_view want_written;  // the list as written back
  };
  // In the last row the key is repeated and its last value counts: [] followed by null ends as not
  // set, so no path may be left over from the first value.
  const Case kCases[] = {
      {R"({})", {}, "null"},
      {R"({"allocation_ids":null})", {}, "null"},
      {R"({"allocation_ids":[]})", {"allocation_ids"}, "[]"},
      {R"({"allocation_ids":["a"]})", {}, R"(["a"])"},
      {R"({"allocation_ids":[],"allocation_ids":null})", {}, "null"},
  };
  for (const auto& c : kCases) {
    yorngrpc::UserSpec spec;
    auto lists = ReadPlainJson(c.json, spec);
    ASSERT_TRUE(lists.has_value()) << c.json;
    EXPECT_EQ(*lists, ListsOf(c.want_lists)) << c.json;
    // allocation_ids is the first field declared, so its value is at the start of the text. The
    // comma after it makes the match cover the whole value.
    EXPECT_THAT(Compact(spec, *lists),
                ::testing::StartsWith(R"({"allocation_ids":)" + std::string(c.want_written) + ","))
        << c.json;
  }
}

TEST(ReadPlainJsonTest, RecordsNestedEmptyListsAndMaps) {
  yorngrpc::ListDiscoveredClustersReply reply;
  // Only the second domain of the first option is recorded. The empty `qcu_link_domains` of the
  // second option is a list of messages, which is left out when empty whether or not it was given,
  // so it has no path.
  auto lists = ReadPlainJson(
      R"({"options":[{"qcu_link_domains":[{"agent_ids":["a"]},{"agent_ids":[]}]},{"qcu_link_domains":[]}]})", reply);
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  EXPECT_THAT(lists->paths(), ElementsAre("options[0].qcu_link_domains[1].agent_ids"));

  yorngrpc::PartitionConfig config;
  // The result is assigned over the earlier one, and each read returns only the paths of its own
  // document. Of the three maps, {"k":"v"} has content and null is not set, so only the {} at
  // index 1 is recorded.
  lists = ReadPlainJson(R"({"kxd_configs":[{"attributes":{"k":"v"}},{"attributes":{}},{"attributes":null}]})", config);
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  EXPECT_THAT(lists->paths(), ElementsAre("kxd_configs[1].attributes"));
  // Elements whose map is empty or null must still be added, or later indexes would shift against
  // the paths. This is an ASSERT because the next line reads element 0.
  ASSERT_EQ(config.kxd_configs_size(), 3);
  EXPECT_EQ(config.kxd_configs(0).attributes().at("k"), "v");
}

TEST(ReadPlainJsonTest, ReadsTheOneofByItsCamelCaseKeys) {
  yorngrpc::CreateAllocationRequest request;
  // Both the oneof's name and the member's name are matched ignoring case, so lower-case keys
  // select `requirements`.
  ASSERT_TRUE(ReadPlainJson(R"({"method":{"requirements":{"id":"al","size":4}}})", request).has_value());
  ASSERT_TRUE(request.has_requirements());
  EXPECT_EQ(request.requirements().size(), 4u);

  // Uses the request filled above on purpose: null must clear the member that is set, not merely
  // leave an empty oneof alone.
  ASSERT_TRUE(ReadPlainJson(R"({"Method":null})", request).has_value());
  EXPECT_EQ(request.method_case(), yorngrpc::CreateAllocationRequest::METHOD_NOT_SET);

  // The exact key wins over the lower-case one that follows it.
  ASSERT_TRUE(ReadPlainJson(R"({"Method":null,"method":{"requirements":{"id":"al","size":4}}})", request).has_value());
  EXPECT_EQ(request.method_case(), yorngrpc::CreateAllocationRequest::METHOD_NOT_SET);
}

// Null means something different by kind of field: a scalar keeps the value it had, here "p1",
// while a message field that was present becomes absent.
TEST(ReadPlainJsonTest, NullLeavesScalarsAndUnsetsMessages) {
  yorngrpc::Partition partition;
  partition.set_id("p1");
  partition.mutable_spec()->set_cluster_id("c1");
  ASSERT_TRUE(ReadPlainJson(R"({"id":null,"spec":null})", partition).has_value());
  EXPECT_EQ(partition.id(), "p1");
  EXPECT_FALSE(partition.has_spec());
}

TEST(ReadPlainJsonTest, ReadsNumbersAtTheEdgesOfTheirRange) {
  yorngrpc::AgentSpec spec;
  ASSERT_TRUE(ReadPlainJson(R"({"port":4294967295})", spec).has_value());
  EXPECT_EQ(spec.port(), 4294967295u);

  yorngrpc::InfoReply info;
  // Also reads a negative enumeration number, which is accepted as long as it fits a signed 32-bit
  // integer.
  ASSERT_TRUE(ReadPlainJson(R"({"system_uptime":18446744073709551615,"platform":-5})", info).has_value());
  EXPECT_EQ(info.system_uptime(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(info.platform(), -5);

  yorngrpc::TestClusterReply reply;
  // A JSON integer is accepted for a floating-point field, though the reverse, 1.5 into an integer
  // field, is refused.
  ASSERT_TRUE(ReadPlainJson(R"({"duration":3})", reply).has_value());
  EXPECT_EQ(reply.duration(), 3.0);

  yorngrpc::DiagGetQcuAttributesReply attributes;
  // JSON keys are text, so a numeric map key has to be parsed from its string and held to the same
  // range as a number value. The empty object still creates the entry.
  ASSERT_TRUE(ReadPlainJson(R"({"qcu_attributes":{"4294967295":{}}})", attributes).has_value());
  EXPECT_TRUE(attributes.qcu_attributes().contains(4294967295u));
}

TEST(ReadPlainJsonTest, RefusesWrongTypesAndNumbersOutOfRange) {
  struct Case {
    std::string_view json;
    const Message& prototype;
    // A part of the expected message, usually the path of the refused value such as
    // "exporter.port" or "allocation_ids[0]", so that the test does not pin the whole wording.
    std::string_view error_part;
  };
  // Range cases sit one past the limit: 2147483648 for signed 32-bit fields and enumerations,
  // 4294967296 for unsigned ones, and -1 below zero. Enumerations are refused by name, as only
  // numbers are written. Map keys are checked too: "x" and "-1" are quoted in the error, while a
  // key that is too large is reported as a number that does not fit. The last row is text that
  // ends early and fails in the parser, before any field is looked at.
  const Case kCases[] = {
      {R"([])", yorngrpc::UserSpec::default_instance(), "array"},
      {R"({"user_role":"UR_ADMIN"})", yorngrpc::UserSpec::default_instance(), "user_role"},
      {R"({"user_role":2147483648})", yorngrpc::UserSpec::default_instance(), "read number into field user_role"},
      {R"({"allocation_ids":"a"})", yorngrpc::UserSpec::default_instance(), "allocation_ids"},
      {R"({"allocation_ids":[1]})", yorngrpc::UserSpec::default_instance(), "allocation_ids[0]"},
      {R"({"default_allocation_id":5})", yorngrpc::UserSpec::default_instance(), "default_allocation_id"},
      {R"({"port":4294967296})", yorngrpc::AgentSpec::default_instance(), "port"},
      {R"({"port":-1})", yorngrpc::AgentSpec::default_instance(), "read number into field port"},
      {R"({"port":1.5})", yorngrpc::AgentSpec::default_instance(), "read number into field port"},
      {R"({"port":"80"})", yorngrpc::AgentSpec::default_instance(), "port"},
      {R"({"exporter":{"port":true}})", yorngrpc::AgentSpec::default_instance(), "exporter.port"},
      {R"({"exporter":[]})", yorngrpc::AgentSpec::default_instance(), "exporter"},
      {R"({"reconfigurable":1})", yorngrpc::PartitionSpec::default_instance(), "reconfigurable"},
      {R"({"qcus":{}})", yorngrpc::PartitionSpec::default_instance(), "qcus"},
      {R"({"duration":"1"})", yorngrpc::TestClusterReply::default_instance(), "duration"},
      {R"({"last_seen":{"nanos":2147483648}})", yorngrpc::ListDiscoveredAgentsReply::Entry::default_instance(),
       "last_seen.nanos"},
      {R"({"qcu_attributes":{"x":{}}})", yorngrpc::DiagGetQcuAttributesReply::default_instance(), "\"x\""},
      {R"({"qcu_attributes":{"-1":{}}})", yorngrpc::DiagGetQcuAttributesReply::default_instance(), "\"-1\""},
      {R"({"qcu_attributes":{"4294967296":{}}})", yorngrpc::DiagGetQcuAttributesReply::default_instance(),
       "read number into field qcu_attributes"},
      {R"({"agents":{"a":"not base64!"}})", yorngrpc::DiagGetAgentsOSFPJSONReply::default_instance(), "Base64"},
      {R"({"Method":[]})", yorngrpc::CreateAllocationRequest::default_instance(), "Method"},
      {R"({"user_role":)", yorngrpc::UserSpec::default_instance(), "cannot parse"},
  };
  for (const auto& c : kCases) {
    // A new message for each row, because a failed read may leave its message partly filled.
    std::unique_ptr<Message> message(c.prototype.New());
    auto lists = ReadPlainJson(c.json, *message);
    ASSERT_FALSE(lists.has_value()) << c.json;
    EXPECT_THAT(lists.error().message(), HasSubstr(c.error_part)) << c.json;
  }
}

TEST(ReadPlainJsonTest, ReadsAValueOfALargerDocument) {
  nlohmann::json document;
  document["Spec"]["host"] = "h";
  document["Spec"]["port"] = 8080;  // a signed integer in a built document
  yorngrpc::AgentSpec spec;
  // Passes one member of the document directly, without turning it back into text. The parser
  // stores a non-negative integer as unsigned, but 8080 assigned from an int is stored as signed,
  // so the reader must accept both kinds for an unsigned field.
  auto lists = ReadPlainJsonValue(document["Spec"], spec);
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  EXPECT_THAT(lists->paths(), IsEmpty());
  EXPECT_EQ(spec.host(), "h");
  EXPECT_EQ(spec.port(), 8080u);
}

}  // namespace
}  // namespace qavo
