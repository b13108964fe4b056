/*
 * Checks the text form of the state file by passing JSON through ReadStateDocument and
 * WriteStateDocument and comparing bytes, fields or error messages. Rewritten chains the two
 * calls, so a test can state what a text becomes after one read and one write, and ReplaceAll
 * makes variants of a known text. Expected texts come from TestData or stand in the test itself.
 * The tests share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "storage/state_file_reader.h"
#include "storage/state_file_writer.h"
#include "storage/storage.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using test::TestData;
using ::testing::HasSubstr;
using ::testing::Not;

// Returns what the writer makes of the document read from `text`. A failure of either step is
// recorded with its message and gives an empty string, so the caller's own comparison still runs.
// EXPECT is used here because ASSERT returns without a value and cannot stand in a function that
// returns a string.
std::string Rewritten(std::string_view text) {
  const Result<StateDocument> document = ReadStateDocument(text);
  EXPECT_TRUE(document) << document.error().message();
  if (!document) return {};
  const Result<std::string> written = WriteStateDocument(*document);
  EXPECT_TRUE(written) << written.error().message();
  return written ? *written : std::string();
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at every position and the loop
// would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(StateFileFormatTest, NewDocumentIsExactlyTheVersionAndFiveEmptyTables) {
  StateDocument document;
  document.version = kStorageVersion;
  const Result<std::string> written = WriteStateDocument(document);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, TestData("new_state.json"));
  // The text ends at the closing brace, with no newline after it.
  EXPECT_NE(written->back(), '\n');
}

// Comparing bytes rather than documents also pins the order of keys, the indentation and the
// escapes.
TEST(StateFileFormatTest, RecordsOfEachKindRoundTripToTheSameBytes) {
  const std::string golden = TestData("one_of_each.json");
  EXPECT_EQ(Rewritten(golden), golden);
}

// Looks at the document between reading and writing. A round trip alone would pass if reader and
// writer agreed on the same mistake, such as two fields exchanged in both.
TEST(StateFileFormatTest, ReadsEveryFieldOfTheRecords) {
  const Result<StateDocument> document = ReadStateDocument(TestData("one_of_each.json"));
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->version, 6u);

  const AgentState& a1 = document->agents.at(AgentID("a1"));
  // ASSERT, because the next lines dereference the definition. An identifier missing from a table
  // needs no such check: at() throws and the test fails.
  ASSERT_TRUE(a1.spec && a1.spec->has_exporter());
  EXPECT_EQ(a1.spec->exporter().metrics_path(), "/metrics");
  EXPECT_FALSE(document->agents.at(AgentID("a2")).spec->has_exporter());

  const ClusterState& c1 = document->clusters.at(ClusterID("c1"));
  ASSERT_EQ(c1.spec->qcu_link_domains_size(), 1);
  EXPECT_EQ(c1.spec->qcu_link_domains(0).qcus(1).qcu_hw_id(), 1u);
  EXPECT_EQ(c1.spec->platform(), yorngrpc::PT_QCUM_P2);

  // Partitions are kept in two levels, by allocation and then by partition. The outer key here is
  // an allocation identifier, though its text is the same as that of the cluster above.
  const PartitionState& p1 = document->partitions.at(AllocationID("c1")).at(PartitionID("p1"));
  EXPECT_EQ(p1.ready_state, yorngrpc::PS_ACTIVE);
  EXPECT_FALSE(p1.disable_auto_reset);
  EXPECT_TRUE(p1.relocatable);
  EXPECT_EQ(p1.spec->qcus(0).routing_id(), 1u);

  // The file holds the hash as Base64 and the document holds it decoded: the expected value
  // contains '$', which is not a Base64 character.
  EXPECT_EQ(document->users.at(UserID("admin")).access_key_hash,
            "$2a$10$XajjQvNhvvRt5GSeFk1xFeyqRrsxkhBkUiQeg0dt.wU1qD4aFDcga");
  // A repeated protobuf field cannot tell an empty list from an absent one, so the names of the
  // lists that the file gave as [] are kept beside the definition. The writer needs them to give
  // back [] instead of null.
  EXPECT_TRUE(document->users.at(UserID("u1")).spec_empty_lists.Contains("allocation_ids"));
  EXPECT_FALSE(document->users.at(UserID("admin")).spec_empty_lists.Contains("allocation_ids"));
}

TEST(StateFileFormatTest, KeysMatchIgnoringLetterCaseAndUnknownKeysAreDropped) {
  std::string text = TestData("one_of_each.json");
  // The quotes are part of each pair so that only whole keys change: "Version" with its quotes
  // does not match the end of "QcuofServerVersion".
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"\"Version\"", "\"version\""},
           {"\"Agents\"", "\"AGENTS\""},
           {"\"Clusters\"", "\"clusters\""},
           {"\"Partitions\"", "\"partitions\""},
           {"\"Allocations\"", "\"allocations\""},
           {"\"Users\"", "\"users\""},
           {"\"Spec\"", "\"spec\""},
           {"\"ReadyState\"", "\"readystate\""},
           {"\"DisableAutoReset\"", "\"DISABLEAUTORESET\""},
           {"\"QcuofServerVersion\"", "\"qcuofserverversion\""},
           {"\"Relocatable\"", "\"relocatable\""},
           {"\"AccessKeyHash\"", "\"accessKeyHash\""},
           {"\"host\"", "\"Host\""},
           {"\"agent_ids\"", "\"Agent_IDs\""},
       }) {
    text = ReplaceAll(std::move(text), from, to);
  }
  // Position 1 is just behind the opening brace, and the trailing comma joins the new members to
  // the first one already there. The nested value shows that an unknown key is dropped with
  // everything below it.
  text.insert(1, "\"Comment\": {\"nested\": [1, 2, {\"x\": null}]}, \"Spare\": 7,");
  EXPECT_EQ(Rewritten(text), TestData("one_of_each.json"));
}

TEST(StateFileFormatTest, ExactKeyWinsOverOneMatchingOnlyIgnoringCaseWhereverItStands) {
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  // Each text holds the exact key and a variant of it, the variant both
  // before and after the exact key in byte order.
  const Case kCases[] = {
      {"root, variant first", R"({"VERSION": 3, "Version": 6})"},
      {"root, variant last", R"({"Version": 6, "version": 3})"},
      {"record", R"({"Version": 6, "Partitions": {"al1": {"p1": {"Relocatable": true, "relocatable": false,
                     "RELOCATABLE": false}}}})"},
      {"definition", R"({"Version": 6, "Agents": {"a1": {"Spec": {"host": "h1", "Host": "x", "hosT": "y"}}}})"},
  };
  // The two root cases work as a pair: a reader that kept the first match would give 3 for the
  // first text, and one that kept the last match would give 3 for the second. Only preferring the
  // exact key gives 6 for both.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<StateDocument> document = ReadStateDocument(c.text);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->version, 6u);
    // Only the record case has this allocation. Both variants there say false, so true can come
    // from the exact key alone.
    if (const auto allocation = document->partitions.find(AllocationID("al1"));
        allocation != document->partitions.end()) {
      EXPECT_TRUE(allocation->second.at(PartitionID("p1")).relocatable);
    }
    if (const auto agent = document->agents.find(AgentID("a1")); agent != document->agents.end()) {
      EXPECT_EQ(agent->second.spec->host(), "h1");
    }
  }
}

TEST(StateFileFormatTest, MissingAndNullTablesReadEmptyAndAreWrittenAsObjects) {
  EXPECT_EQ(Rewritten(R"({"Version": 6, "Agents": null, "Clusters": {}})"), TestData("new_state.json"));
  // Null means something different at each level: a null agent stays as a record whose Spec is
  // null, while a null allocation becomes an empty table of partitions. The missing Version reads
  // as 0.
  EXPECT_EQ(Rewritten(R"({"Partitions": {"al1": null}, "Agents": {"a1": null}})"),
            "{\n\t\"Version\": 0,\n\t\"Agents\": {\n\t\t\"a1\": {\n\t\t\t\"Spec\": null\n\t\t}\n\t},\n"
            "\t\"Clusters\": {},\n\t\"Partitions\": {\n\t\t\"al1\": {}\n\t},\n\t\"Allocations\": {},\n"
            "\t\"Users\": {}\n}");
  // The bare text null is accepted as a document with version 0, unlike an array or a number at
  // the root, which is refused.
  const Result<StateDocument> null_document = ReadStateDocument("null");
  ASSERT_TRUE(null_document);
  EXPECT_EQ(null_document->version, 0u);
}

TEST(StateFileFormatTest, AbsentDefinitionAndHashAreNullEmptyListsKeepTheirForm) {
  const std::string text = R"({"Users": {
    "u1": {"Spec": null, "AccessKeyHash": null},
    "u2": {"Spec": {"allocation_ids": []}},
    "u3": {"Spec": {"allocation_ids": null}},
    "u4": {"Spec": {}}}})";
  // u2 gets its [] back, while u3 with an explicit null and u4 with no list at all both come out
  // as null. So a definition is written with fields its text did not have, but a null Spec, as in
  // u1, is not filled in.
  const std::string written = Rewritten(text);
  EXPECT_THAT(written, HasSubstr("\"u1\": {\n\t\t\t\"Spec\": null,\n\t\t\t\"AccessKeyHash\": null\n"));
  EXPECT_THAT(written, HasSubstr("\"u2\": {\n\t\t\t\"Spec\": {\n\t\t\t\t\"allocation_ids\": [],"));
  EXPECT_THAT(written, HasSubstr("\"u3\": {\n\t\t\t\"Spec\": {\n\t\t\t\t\"allocation_ids\": null,"));
  EXPECT_THAT(written, HasSubstr("\"u4\": {\n\t\t\t\"Spec\": {\n\t\t\t\t\"allocation_ids\": null,"));
}

TEST(StateFileFormatTest, IdentifiersAreSortedByBytesAndTextsEscaped) {
  StateDocument document;
  // By first byte the order is B (0x42), a (0x61), b (0x62), x (0x78) and then 0xC3. Capitals
  // therefore come before small letters, and text outside ASCII comes last.
  for (const char* id : {"b", "\xC3\xA9", "a", "B", "x<y>&z\xE2\x80\xA8"}) {
    document.agents[AgentID(id)] = test::Agent("h<1>&\xE2\x80\xA9", 1);
  }
  const Result<std::string> written = WriteStateDocument(document);
  ASSERT_TRUE(written);
  // A key that is not found gives npos, the greatest position, so its comparison fails when it
  // stands on the left.
  const auto at = [&](std::string_view key) { return written->find(key); };
  EXPECT_LT(at("\"B\""), at("\"a\""));
  EXPECT_LT(at("\"a\""), at("\"b\""));
  EXPECT_LT(at("\"b\""), at("\"x\\u003cy\\u003e\\u0026z\\u2028\""));
  EXPECT_LT(at("\"x\\u003cy\\u003e\\u0026z\\u2028\""), at("\"\xC3\xA9\""));
  EXPECT_THAT(*written, HasSubstr("\"host\": \"h\\u003c1\\u003e\\u0026\\u2029\""));
  EXPECT_EQ(Rewritten(*written), *written);
}

TEST(StateFileFormatTest, ValuesAreTakenAsTheyAreWithinTheirRanges) {
  // 4294967295 is the greatest uint32 and must be read without loss; the refusal tests below use
  // 4294967296, one more, for the same fields.
  const Result<StateDocument> document = ReadStateDocument(R"({"Version": 4294967295,
    "Agents": {"a1": {"Spec": {"port": 4294967295}}},
    "Partitions": {"al1": {"p1": {"ReadyState": 99, "Spec": {"sync_type": -3}}}},
    "Users": {"u1": {"Spec": {"user_role": 7}, "AccessKeyHash": ""}}})");
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->version, 4294967295u);
  EXPECT_EQ(document->agents.at(AgentID("a1")).spec->port(), 4294967295u);
  const PartitionState& partition = document->partitions.at(AllocationID("al1")).at(PartitionID("p1"));
  EXPECT_EQ(partition.ready_state, 99);
  EXPECT_EQ(partition.spec->sync_type(), -3);
  EXPECT_EQ(document->users.at(UserID("u1")).spec->user_role(), 7);
}

// The refusals name where the text went wrong and never quote it: a state
// file holds access-key hashes, and its errors reach callers.
TEST(StateFileFormatTest, RefusesTextsThatHoldNoValidDocument) {
  // Cutting off the last character makes the text invalid only because it ends with the closing
  // brace; with a final newline, that case would still be a valid document.
  const std::string golden = TestData("one_of_each.json");
  struct Case {
    std::string text;
    std::string message;  // empty: the parser's own words
  };
  constexpr std::string_view kHash = "JDJhJDEwJHNlY3JldA";
  // The columns in the parse errors follow from the texts. In the case with the control character,
  // the value's opening quote is column 36 and the 18 characters of kHash end at column 54, so the
  // refused character is at 55. Without the quotes, the value already fails at its first
  // character, column 36.
  const Case kCases[] = {
      {"", ""},
      {"   ", ""},
      {"{", ""},
      {golden.substr(0, golden.size() / 2), ""},
      {golden.substr(0, golden.size() - 1), ""},
      {golden + "}", ""},
      {"garbage", ""},
      {"\x89PNG\r\n\x1a\n", ""},
      {R"({"Version": 6,})", ""},
      {"[]", "json: cannot read array into the state document (object)"},
      {"6", "json: cannot read number into the state document (object)"},
      {R"({"Version": -1})", "json: cannot read number into Version (uint32)"},
      {R"({"Version": 1.5})", "json: cannot read number into Version (uint32)"},
      {R"({"Version": 4294967296})", "json: cannot read number into Version (uint32)"},
      {R"({"Version": "6"})", "json: cannot read string into Version (uint32)"},
      {R"({"Agents": []})", "json: cannot read array into Agents (object)"},
      {R"({"Agents": {"a1": 5}})", R"(json: cannot read number into Agents["a1"] (object))"},
      {R"({"Partitions": {"al1": []}})", R"(json: cannot read array into Partitions["al1"] (object))"},
      {R"({"Partitions": {"al1": {"p1": {"ReadyState": "2"}}}})",
       R"(json: cannot read string into Partitions["al1"]["p1"].ReadyState (int32))"},
      {R"({"Partitions": {"al1": {"p1": {"ReadyState": 2147483648}}}})",
       R"(json: cannot read number into Partitions["al1"]["p1"].ReadyState (int32))"},
      {R"({"Partitions": {"al1": {"p1": {"Relocatable": 1}}}})",
       R"(json: cannot read number into Partitions["al1"]["p1"].Relocatable (bool))"},
      {R"({"Partitions": {"al1": {"p1": {"QcuofServerVersion": false}}}})",
       R"(json: cannot read boolean into Partitions["al1"]["p1"].QcuofServerVersion (string))"},
      {R"({"Users": {"u1": {"AccessKeyHash": "not base64!"}}})",
       R"(json: cannot read string into Users["u1"].AccessKeyHash (Base64 text))"},
      {R"({"Users": {"u1": {"AccessKeyHash": 5}}})",
       R"(json: cannot read number into Users["u1"].AccessKeyHash (Base64 text))"},
      {"{\n\t\"Users\": {\"u1\": {\"AccessKeyHash\": \"" + std::string(kHash),
       "json: parse error at line 2, column 55: syntax error while parsing value - invalid string: missing closing "
       "quote"},
      {R"({"Users": {"u1": {"AccessKeyHash": ")" + std::string(kHash) + "\x01\"}}}",
       "json: parse error at line 1, column 55: syntax error while parsing value - invalid string: control character "
       "U+0001 (SOH) must be escaped to \\u0001"},
      {R"({"Users": {"u1": {"AccessKeyHash": )" + std::string(kHash) + "}}}",
       "json: parse error at line 1, column 36: syntax error while parsing value - invalid literal"},
      {R"({"Version": 1e999999})", "json: number overflow"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Result<StateDocument> document = ReadStateDocument(c.text);
    ASSERT_FALSE(document);
    if (c.message.empty()) {
      EXPECT_THAT(document.error().message(), HasSubstr("json: "));
    } else {
      EXPECT_EQ(document.error().message(), c.message);
    }
    // These words would introduce the piece of text the parser had just taken in, which in the
    // kHash cases is the hash itself.
    EXPECT_THAT(document.error().message(), Not(HasSubstr("last read")));
  }
}

TEST(StateFileFormatTest, RefusesDefinitionsWithValuesOfWrongTypeOrRange) {
  const char* kTexts[] = {
      R"({"Agents": {"a1": {"Spec": {"port": 4294967296}}}})",
      R"({"Agents": {"a1": {"Spec": {"port": -1}}}})",
      R"({"Agents": {"a1": {"Spec": []}}})",
      R"({"Clusters": {"c1": {"Spec": {"qcu_link_domains": {}}}}})",
      R"({"Allocations": {"al1": {"Spec": {"agent_ids": "a1"}}}})",
      R"({"Users": {"u1": {"Spec": {"allocation_ids": [1]}}}})",
      R"({"Partitions": {"al1": {"p1": {"Spec": {"reconfigurable": "yes"}}}}})",
  };
  // The message has two parts: what could not be read, and the path of the record down to its
  // Spec. Both are checked for each kind of record, since the definition's own field name does not
  // say which record is wrong.
  for (const char* text : kTexts) {
    const Result<StateDocument> document = ReadStateDocument(text);
    ASSERT_FALSE(document) << text;
    EXPECT_THAT(document.error().message(), HasSubstr("json: cannot read")) << text;
    EXPECT_THAT(document.error().message(), HasSubstr(".Spec")) << text;
  }
  // The value itself is not quoted.
  EXPECT_EQ(ReadStateDocument(kTexts[0]).error().message(),
            R"(json: cannot read number into field port of yorngrpc.AgentSpec (uint32) in Agents["a1"].Spec)");
}

}  // namespace
}  // namespace qavo
