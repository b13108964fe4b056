// The QCU-attribute handlers against a simulated fleet: one agent's
// attributes read and set through the diagnostics service, and the
// administrator's listing, which never fails because of an agent; and the
// user's listing, which reaches only the agents of the caller's allocations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/error_kinds.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "testing/fleet/fleet_server_handler_testing.h"
#include "testing/server/server_handler_testing.h"
#include "testing/server/tenants_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using test::ExpectFailure;

// Attribute -> value of each hardware id, as a listing entry holds them.
using QcuAttributes = std::map<std::uint32_t, std::map<std::string, std::string>>;

// Copies a reply's protobuf map into ordered standard maps, so that two replies compare with ==
// whatever order the protobuf map iterates in. It is a template because it serves both the
// diagnostics reply and the listing entries; it needs only pairs of hardware id and a message with
// attributes().
template <typename AttributeMap>
QcuAttributes AttributesOf(const AttributeMap& listed) {
  QcuAttributes attributes;
  for (const auto& [hw_id, qcu] : listed) attributes[hw_id] = {qcu.attributes().begin(), qcu.attributes().end()};
  return attributes;
}

// The form an entry takes when its agent gives no answer: hardware ids 0 to 3, each with the
// single attribute "error". The ids are fixed here, so even an unknown agent is expected to show
// four QCUs.
QcuAttributes ErrorOnEveryQcu(const std::string& error) {
  return {{0, {{"error", error}}}, {1, {{"error", error}}}, {2, {{"error", error}}}, {3, {{"error", error}}}};
}

// Runs the handlers against a generated fleet whose two agents are d0-m0 and d0-m1, each with four
// QCUs.
class QcuAttributeHandlersTest : public test::FleetHandlerTest {
 protected:
  // A fatal assertion inside StartServer leaves only that function; the wrapper makes SetUp stop
  // as well.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartServer(test::GeneratedFleet(1, 2))); }

  // Without agents the request names none, which lists the whole fleet. A failed call is recorded
  // as a non-fatal failure and gives an empty reply, so the calling test goes on.
  yorngrpc::ListQCUAttributesReply ListAll(const std::vector<std::string>& agents = {}) {
    yorngrpc::ListQCUAttributesRequest request;
    for (const std::string& agent : agents) request.add_agents(agent);
    auto reply = server().ListAllQCUAttributes(Context::Background(), request);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? *reply : yorngrpc::ListQCUAttributesReply();
  }

  // Keeps the entries' order and repetitions, so a comparison with the result checks both.
  static std::vector<std::string> Agents(const yorngrpc::ListQCUAttributesReply& reply) {
    std::vector<std::string> agents;
    for (const auto& entry : reply.entries()) agents.push_back(entry.agent());
    return agents;
  }
};

// The set names QCUs 0, 2 and 3 and leaves out 1, so that the read of 2 and 1 compares a changed
// QCU with an untouched one.
TEST_F(QcuAttributeHandlersTest, SetsOneAttributeOnEveryNamedQcuAndReadsItBack) {
  yorngrpc::DiagSetQcuAttributesRequest set;
  set.set_agent("d0-m1");
  set.set_attr_type(yorngrpc::QCU_ERR_THRESHOLD_SECONDS);
  // Hardware id 0 is the default value, which the JSON form leaves out.
  for (const std::uint32_t hw_id : {0u, 2u, 3u}) set.add_qcu_hw_ids(hw_id);
  set.set_value("45");
  ASSERT_TRUE(server().SetAgentQcuAttributes(Context::Background(), set));
  // The expected list has one element: the three QCUs travel in a single request to the agent,
  // with the type and the value repeated for each of them.
  EXPECT_EQ(
      RequestsOf("InfoService/SetQcuAttributes"),
      std::vector<std::string>{"d0-m1 {\"qcu_attributes\":[{\"type\":\"QCU_ERR_THRESHOLD_SECONDS\",\"value\":\"45\"},"
                               "{\"qcu_hw_id\":2,\"type\":\"QCU_ERR_THRESHOLD_SECONDS\",\"value\":\"45\"},"
                               "{\"qcu_hw_id\":3,\"type\":\"QCU_ERR_THRESHOLD_SECONDS\",\"value\":\"45\"}]}"});

  yorngrpc::DiagGetQcuAttributesRequest get;
  get.set_agent("d0-m1");
  get.add_attr_types(yorngrpc::QCU_ERR_THRESHOLD_SECONDS);
  get.add_qcu_hw_ids(2);
  get.add_qcu_hw_ids(1);
  const auto reply = server().GetAgentQcuAttributes(Context::Background(), get);
  ASSERT_TRUE(reply) << reply.error().message();
  // The hardware ids reach the agent in the order the caller gave, 2 before 1, not sorted.
  EXPECT_EQ(RequestsOf("InfoService/GetQcuAttributes"),
            std::vector<std::string>{"d0-m1 {\"qcu_hw_ids\":[2,1],\"types\":[\"QCU_ERR_THRESHOLD_SECONDS\"]}"});
  const QcuAttributes attributes = AttributesOf(reply->qcu_attributes());
  // Exactly the two QCUs asked for come back. The check is fatal because at() below throws on a
  // missing id.
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes.at(2).at("qcu_error_threshold_seconds"), "45");
  // QCU 1 was not named in the set, so the new value must not have reached it.
  EXPECT_NE(attributes.at(1).at("qcu_error_threshold_seconds"), "45");
}

// A set that names no QCU is not widened to all of them. The agent still gets one request, but it
// is empty: the value 7 has no QCU to belong to and is dropped.
TEST_F(QcuAttributeHandlersTest, SettingNoQcuSendsAnEmptyList) {
  yorngrpc::DiagSetQcuAttributesRequest set;
  set.set_agent("d0-m0");
  set.set_value("7");
  ASSERT_TRUE(server().SetAgentQcuAttributes(Context::Background(), set));
  EXPECT_EQ(RequestsOf("InfoService/SetQcuAttributes"), std::vector<std::string>{"d0-m0 {}"});
}

// A call about a single agent fails with that agent's error, unlike the listings, which place the
// error in the agent's entry.
TEST_F(QcuAttributeHandlersTest, OneAgentsAttributesRefusals) {
  // Both methods get the fault because each case below runs a get and a set, and each must report
  // its own operation's name.
  SetFault("d0-m0", "InfoService/GetQcuAttributes", 9);
  SetFault("d0-m0", "InfoService/SetQcuAttributes", 9);
  struct Case {
    std::string agent;
    std::string get_message;
    std::string set_message;
    // Null in the case of the failing agent, whose error is matched without a kind; the two
    // unknown names must carry the not-found kind.
    const ErrorKind* kind;
  };
  const Case cases[] = {
      {"", "agent \"\" is unknown", "agent \"\" is unknown", &ErrEntityIsNotFound},
      {"zz", "agent \"zz\" is unknown", "agent \"zz\" is unknown", &ErrEntityIsNotFound},
      {"d0-m0", "(Agent d0-m0: get_qcu_attributes: simulated failure)",
       "(Agent d0-m0: set_qcu_attributes: simulated failure)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    yorngrpc::DiagGetQcuAttributesRequest get;
    get.set_agent(c.agent);
    ExpectFailure(server().GetAgentQcuAttributes(Context::Background(), get), c.get_message, c.kind);
    yorngrpc::DiagSetQcuAttributesRequest set;
    set.set_agent(c.agent);
    set.add_qcu_hw_ids(1);
    ExpectFailure(server().SetAgentQcuAttributes(Context::Background(), set), c.set_message, c.kind);
  }
}

// Lists the healthy fleet first and keeps that reply as the measure for the listing made with one
// agent failing.
TEST_F(QcuAttributeHandlersTest, ListingEveryAgentNeverFailsBecauseOfOne) {
  const auto all = ListAll();
  EXPECT_EQ(Agents(all), (std::vector<std::string>{"d0-m0", "d0-m1"}));
  for (const auto& entry : all.entries()) {
    const QcuAttributes attributes = AttributesOf(entry.qcu_attributes());
    EXPECT_EQ(attributes.size(), 4u) << entry.agent();
    EXPECT_TRUE(attributes.at(0).contains("qcu_error_threshold_num")) << entry.agent();
  }
  // Every attribute of every QCU is asked for.
  EXPECT_EQ(RequestsOf("InfoService/GetQcuAttributes").front().substr(5), " {}");

  // Set only after the healthy listing, so that `all` holds real attributes of both agents.
  SetFault("d0-m0", "InfoService/GetQcuAttributes", 14);
  const auto one_down = ListAll();
  ASSERT_EQ(Agents(one_down), (std::vector<std::string>{"d0-m0", "d0-m1"}));
  // The failing agent keeps its place in the listing. Its text carries the status code and
  // description around the agent's message.
  EXPECT_EQ(AttributesOf(one_down.entries(0).qcu_attributes()),
            ErrorOnEveryQcu("rpc error: code = Unavailable desc = "
                            "(Agent d0-m0: get_qcu_attributes: simulated failure)"));
  // The other agent's entry is the same as before the fault.
  EXPECT_EQ(AttributesOf(one_down.entries(1).qcu_attributes()), AttributesOf(all.entries(1).qcu_attributes()));
}

// Names are answered one entry per mention: four names, one of them unknown and one repeated, give
// four entries in the request's order.
TEST_F(QcuAttributeHandlersTest, ListingNamedAgentsKeepsTheirOrderAndRepetitions) {
  const auto all = ListAll();
  const auto named = ListAll({"d0-m1", "zz", "d0-m0", "d0-m1"});
  EXPECT_EQ(Agents(named), (std::vector<std::string>{"d0-m1", "zz", "d0-m0", "d0-m1"}));
  // An unknown name becomes an entry with the error, where the single-agent calls refuse it with
  // the same text.
  EXPECT_EQ(AttributesOf(named.entries(1).qcu_attributes()), ErrorOnEveryQcu("agent \"zz\" is unknown"));
  // The indexes differ because the orders do: d0-m0 is third in the named listing and first in the
  // full one.
  EXPECT_EQ(AttributesOf(named.entries(2).qcu_attributes()), AttributesOf(all.entries(0).qcu_attributes()));

  // A repeated agent's entries all show its last answer: here the first
  // question fails and the second succeeds.
  yornsim::FaultRule once;
  once.machine = "d0-m1";
  once.method = "InfoService/GetQcuAttributes";
  once.code = 14;
  once.message = "simulated failure";
  // The fault is spent on the first matching request, so the second question about d0-m1 gets a
  // real answer.
  once.times = 1;
  ASSERT_TRUE(fleet_->SetFault(once));
  const auto repeated = ListAll({"d0-m1", "d0-m1"});
  ASSERT_EQ(Agents(repeated), (std::vector<std::string>{"d0-m1", "d0-m1"}));
  // Entry 0 belongs to the question that failed, yet it must hold the attributes and no trace of
  // the error.
  EXPECT_EQ(AttributesOf(repeated.entries(0).qcu_attributes()), AttributesOf(all.entries(1).qcu_attributes()));
  EXPECT_EQ(AttributesOf(repeated.entries(1).qcu_attributes()), AttributesOf(all.entries(1).qcu_attributes()));
}

// The user's listing on the tenants: each agent answers with its own name
// as an attribute of hardware id 0, but a2, which cannot be asked.
class UserQcuAttributeListingTest : public test::HandlersTest {
 protected:
  void SetUp() override {
    test::HandlersTest::SetUp();
    ON_CALL(fakes_.yorn, GetAgentQCUAttributes)
        .WillByDefault([this](const Context&, const AgentID& agent, const yorngrpc::QcuAttributesRequest& query) {
          // Recorded before the failure below, so a2 counts as asked too. A query that serializes
          // to zero bytes has no filter set; any other gets a suffix that makes the comparison
          // with the plain agent names fail.
          asked_.push_back(agent.String() + (query.ByteSizeLong() == 0 ? "" : " (filtered)"));
          if (agent.String() == "a2") return Result<yorngrpc::QcuAttributesReply>(Fail(Error("agent a2: unavailable")));
          yorngrpc::QcuAttributesReply reply;
          (*(*reply.mutable_qcu_attributes())[0].mutable_attributes())["name"] = agent.String();
          return Result<yorngrpc::QcuAttributesReply>(reply);
        });
  }

  // Calls as `user` and returns the result unchecked, since the tests expect both listings and
  // refusals.
  Result<yorngrpc::ListQCUAttributesReply> List(const std::string& user, const std::vector<std::string>& agents) {
    yorngrpc::ListQCUAttributesRequest request;
    for (const std::string& agent : agents) request.add_agents(agent);
    return server().ListQCUAttributes(As(user), request);
  }

  // The agents asked so far, one element per question.
  std::vector<std::string> asked_;
};

TEST_F(UserQcuAttributeListingTest, ListsOnlyTheCallersAgents) {
  struct Case {
    std::string user;
    std::vector<std::string> agents;
    std::vector<std::string> listed;
  };
  // In the last case five names give five entries, but only the three distinct agents a1, a2 and
  // a3 are asked.
  const Case cases[] = {
      {"alice", {}, {"a1"}},
      {"bob", {}, {"a3"}},
      {"carol", {}, {}},
      {"alice", {"a1", "a1", "a1"}, {"a1", "a1", "a1"}},
      // Every allocation's agents, but none outside the allocations (a4).
      {"admin", {}, {"a1", "a2", "a3"}},
      {"admin", {"a3", "a1"}, {"a3", "a1"}},
      {"admin", {"a3", "a1", "a3", "a2", "a3"}, {"a3", "a1", "a3", "a2", "a3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + ::testing::PrintToString(c.agents));
    // The cases share one fixture, so the questions of the case before must be dropped.
    asked_.clear();
    const auto reply = List(c.user, c.agents);
    ASSERT_TRUE(reply) << reply.error().message();
    std::vector<std::string> listed;
    for (const auto& entry : reply->entries()) {
      listed.push_back(entry.agent());
      // The entry of a2 holds an error instead of its name; the next test checks its content.
      if (entry.agent() == "a2") continue;
      EXPECT_EQ(AttributesOf(entry.qcu_attributes()), (QcuAttributes{{0, {{"name", entry.agent()}}}}));
    }
    // Without named agents the order is not fixed.
    if (c.agents.empty()) std::ranges::sort(listed);
    // With named agents `listed` was not sorted, so this compares order and repetitions too.
    EXPECT_EQ(listed, c.listed);
    // Each listed agent is asked once for every attribute of every QCU,
    // however often the request names it.
    const std::set<std::string> distinct(c.listed.begin(), c.listed.end());
    // The order of the questions is left open, but not their number: an agent asked twice adds an
    // element and fails the match. For carol the set is empty, so no agent may be asked.
    EXPECT_THAT(asked_, ::testing::UnorderedElementsAreArray(distinct));
  }
}

// The call succeeds although the only agent listed cannot answer.
TEST_F(UserQcuAttributeListingTest, AnAgentThatCannotBeAskedIsListedWithTheErrorReply) {
  const auto reply = List("dave", {"a2"});
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->entries_size(), 1);
  EXPECT_EQ(AttributesOf(reply->entries(0).qcu_attributes()), ErrorOnEveryQcu("agent a2: unavailable"));
}

// One name outside the caller's allocations is enough: alice may list a1, but a1 together with a3
// gives her no listing at all. The message is the same for an agent of someone else (a3) and an
// unknown one (zz), so it does not tell them apart.
TEST_F(UserQcuAttributeListingTest, AnAgentOutsideTheCallersAllocationsRefusesTheWholeListing) {
  struct Case {
    std::string user;
    std::vector<std::string> agents;
    std::string refused;
  };
  // In the last case a name of 300 characters is cut to its first 256 and "..." in the message.
  const Case cases[] = {
      {"alice", {"a3"}, "a3"}, {"alice", {"a1", "a3"}, "a3"},
      {"alice", {"zz"}, "zz"}, {"carol", {"a1"}, "a1"},
      {"admin", {"a4"}, "a4"}, {"alice", {std::string(300, 'z')}, std::string(256, 'z') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + ::testing::PrintToString(c.agents));
    test::ExpectRefused(List(c.user, c.agents),
                        {"agent \"" + c.refused + "\" does not exist or is not accessible by the user", nullptr});
  }
}

}  // namespace
}  // namespace qavo
