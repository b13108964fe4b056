// The JSON forms and readable durations of the tools' output.
#include <gtest/gtest.h>

#include <map>

#include "cli/output/human_readable.h"
#include "cli/output/json_output.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo::cli {
namespace {

// Only the id and the role are set, so the empty list and the empty default_allocation_id prove
// that unset fields are written too.
TEST(JsonOutputTest, TheReplyFormNamesEnumerationsAndWritesEveryField) {
  yorngrpc::ChangeUserReply reply;
  reply.mutable_user()->set_id("alice");
  reply.mutable_user()->mutable_spec()->set_user_role(yorngrpc::UR_ADMIN);
  EXPECT_EQ(*ToJSON(reply),
            "{\n"
            "    \"user\": {\n"
            "        \"id\": \"alice\",\n"
            "        \"spec\": {\n"
            "            \"allocation_ids\": [],\n"
            "            \"user_role\": \"UR_ADMIN\",\n"
            "            \"default_allocation_id\": \"\"\n"
            "        }\n"
            "    }\n"
            "}");
  // An absent message prints as null, not as an object of empty fields.
  EXPECT_EQ(*ToJSON(yorngrpc::ChangeUserReply()), "{\n    \"user\": null\n}");
}

// The same kind of record as above, but the role is its number, 2, and each level adds one tab.
// The empty default_allocation_id is still written, as only empty message fields are left out.
TEST(JsonOutputTest, TheRecordFormNumbersEnumerationsAndIndentsByTabs) {
  yorngrpc::User user;
  user.set_id("alice");
  user.mutable_spec()->set_user_role(yorngrpc::UR_USER);
  user.mutable_spec()->add_allocation_ids("a1");
  EXPECT_EQ(*RecordJson(user),
            "{\n"
            "\t\"id\": \"alice\",\n"
            "\t\"spec\": {\n"
            "\t\t\"allocation_ids\": [\n"
            "\t\t\t\"a1\"\n"
            "\t\t],\n"
            "\t\t\"user_role\": 2,\n"
            "\t\t\"default_allocation_id\": \"\"\n"
            "\t}\n"
            "}");

  std::vector<yorngrpc::Allocation> allocations(2);
  allocations[0].set_id("a1");
  allocations[1].set_id("a2");
  // A vector has no mapped_type, so the overload for lists is chosen over the one for maps.
  EXPECT_EQ(*RecordJson(allocations),
            "[\n"
            "\t{\n"
            "\t\t\"id\": \"a1\"\n"
            "\t},\n"
            "\t{\n"
            "\t\t\"id\": \"a2\"\n"
            "\t}\n"
            "]");
  // An empty list stays on one line, without a break between the brackets.
  EXPECT_EQ(*RecordJson(std::vector<yorngrpc::Allocation>()), "[]");
}

// The map itself runs through 1, 2, 10 in numeric order, so the expected 1, 10, 2 appears only if
// RecordJson sorts the keys again as texts.
TEST(JsonOutputTest, MapKeysAreSortedAsTexts) {
  std::map<std::uint32_t, yorngrpc::Allocation> by_number;
  for (const std::uint32_t key : {2u, 10u, 1u}) by_number[key].set_id("a" + std::to_string(key));
  EXPECT_EQ(*RecordJson(by_number),
            "{\n"
            "\t\"1\": {\n"
            "\t\t\"id\": \"a1\"\n"
            "\t},\n"
            "\t\"10\": {\n"
            "\t\t\"id\": \"a10\"\n"
            "\t},\n"
            "\t\"2\": {\n"
            "\t\t\"id\": \"a2\"\n"
            "\t}\n"
            "}");
}

// The cases sit at the edges of the units: 59,999 ms loses its fraction and stays "59s", 86,399 s
// is one second short of a day, and 3 * 86,400 + 61 s leaves 61 s after the days, giving "0h 1m
// 1s" with the zero hour kept.
TEST(HumanReadableTest, LeadingUnitAndEveryUnitBelowIt) {
  using std::chrono::seconds;
  const struct Case {
    std::chrono::nanoseconds duration;
    std::string text;
  } cases[] = {
      {seconds(0), "0s"},
      {std::chrono::milliseconds(59'999), "59s"},
      {seconds(90), "1m 30s"},
      {seconds(3600), "1h 0m 0s"},
      {seconds(86'399), "23h 59m 59s"},
      {seconds(90'000), "1d 1h 0m 0s"},
      {seconds(3 * 86'400 + 61), "3d 0h 1m 1s"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanReadable(c.duration), c.text) << c.duration.count();
}

TEST(SortTest, KeysInAscendingByteOrder) {
  // std::greater makes the map run b, a, B, the reverse of the expected order, so Sort cannot pass
  // by merely copying the keys. 'B' (0x42) comes before 'a' (0x61) in byte order.
  const std::map<std::string, std::string, std::greater<>> attributes = {{"b", "1"}, {"B", "2"}, {"a", "3"}};
  EXPECT_EQ(Sort(attributes), (std::vector<std::string>{"B", "a", "b"}));
}

}  // namespace
}  // namespace qavo::cli
