// The agent handlers: the stored record, the fabric core's connection and
// the service-discovery file move together; refusals leave all three as
// they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qavoadmin.pb.h"
#include "server/server.h"
#include "testing/model/storage_testing.h"
#include "testing/server/server_handler_testing.h"
#include "testing/server/server_testing.h"

namespace qavo {
namespace {

using ::testing::_;
using ::testing::Return;

// Leaves `validate` unset and names no exporter, so CreateAgent skips the platform check and fills
// in the default exporter unless the test adds to the request.
yorngrpc::CreateAgentRequest CreateRequest(const std::string& id, const std::string& host, std::uint32_t port) {
  yorngrpc::CreateAgentRequest request;
  request.mutable_agent()->set_id(id);
  request.mutable_agent()->mutable_spec()->set_host(host);
  request.mutable_agent()->mutable_spec()->set_port(port);
  return request;
}

// The service-discovery file of agents each with the default exporter.
std::string TargetsOf(const std::vector<std::pair<std::string, std::string>>& agents) {
  // Builds the file's exact text, so the agents must be passed in the order in which the file
  // lists them. No agents give "[]"; otherwise each entry stands on lines of its own.
  std::string text = "[";
  // Goes before each entry: a line break before the first, a comma and a line break before the
  // later ones, so no comma trails the last.
  const char* separator = "\n";
  for (const auto& [id, host] : agents) {
    text += separator;
    text += "  {\n    \"targets\": [\n      \"" + host +
            ":2112/metrics\"\n    ],\n    \"labels\": {\n      \"agent_id\": \"" + id + "\"\n    }\n  }";
    separator = ",\n";
  }
  return text + (agents.empty() ? "]" : "\n]");
}

// Drives the handlers through the server's own methods and looks at the three things they must
// keep in step: the store, read through StoredAgents; the fabric core, replaced by a mock; and the
// service-discovery file at sd_path_.
class AgentHandlersTest : public test::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    sd_path_ = folder_ / "targets.json";
  }

  std::vector<std::string> StoredAgents() {
    const Result<AgentStates> agents = store().ListAgents();
    EXPECT_TRUE(agents);
    std::vector<std::string> ids;
    for (const auto& [id, agent] : *agents) ids.push_back(id.String());
    // Sorted so that tests can compare with a plain list whatever order the store's map yields.
    std::ranges::sort(ids);
    return ids;
  }
  const Context ctx_ = Context::Background();

  // The next service-discovery write fails: a folder stands in the way.
  void BreakServiceDiscoveryFile() {
    // A file left by an earlier write has to go first, since a directory cannot be created over
    // it; removing a path that does not exist is no error.
    std::filesystem::remove(sd_path_);
    std::filesystem::create_directory(sd_path_);
  }
};

TEST_F(AgentHandlersTest, CreateAgentStoresConnectsAndListsTheAgentWithItsExporter) {
  struct Case {
    std::string name;
    std::optional<std::pair<std::uint32_t, std::string>> exporter;  // none: left out
    std::uint32_t stored_port;
    std::string stored_path;
  };
  // Only a missing exporter brings in the defaults as a whole. A given one keeps its port and at
  // most gains a leading slash, so an empty path becomes "/" and not "/metrics".
  const std::vector<Case> cases = {
      {"no exporter", std::nullopt, 2112, "/metrics"},
      {"path without slash", std::pair(9100u, "metrics"), 9100, "/metrics"},
      {"empty path", std::pair(9100u, ""), 9100, "/"},
      {"path as given", std::pair(9100u, "/custom/path"), 9100, "/custom/path"},
  };
  // The cases share one store, which refuses a second agent with the same identifier or the same
  // host and port. The counter gives each case its own, such as a2 at 10.0.0.2.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "a" + std::to_string(++n);
    yorngrpc::CreateAgentRequest request = CreateRequest(id, "10.0.0." + std::to_string(n), 50051);
    if (c.exporter) {
      request.mutable_agent()->mutable_spec()->mutable_exporter()->set_port(c.exporter->first);
      request.mutable_agent()->mutable_spec()->mutable_exporter()->set_metrics_path(c.exporter->second);
    }
    // With no count given, gMock expects exactly one call. The last two arguments are the
    // program's version and the switch that ignores version differences.
    EXPECT_CALL(fakes_.yorn, OpenAgent(AgentID(id), "10.0.0." + std::to_string(n), 50051u, "1.18.0", false));

    const auto reply = server().CreateAgent(ctx_, request);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->agent_id(), id);
    const auto stored = store().ListAgents();
    ASSERT_TRUE(stored);
    const yorngrpc::AgentSpec& spec = *stored->at(AgentID(id)).spec;
    EXPECT_EQ(spec.exporter().port(), c.stored_port);
    EXPECT_EQ(spec.exporter().metrics_path(), c.stored_path);
    EXPECT_NE(test::ReadFile(sd_path_).find("\"10.0.0." + std::to_string(n) + ":" + std::to_string(c.stored_port) +
                                            c.stored_path + "\""),
              std::string::npos);
  }
}

// An identifier of blanks alone is refused, but blanks around other characters are neither refused
// nor trimmed: they belong to the identifier.
TEST_F(AgentHandlersTest, CreateAgentStoresTheIdentifierAsSent) {
  ASSERT_TRUE(server().CreateAgent(ctx_, CreateRequest(" a1 ", "h1", 1)));
  EXPECT_EQ(StoredAgents(), std::vector<std::string>{" a1 "});
}

// The refusals come from three places: the handler's own checks of identifier and definition, the
// platform check, and the store's insert. All of them lie before the file is written and the
// connection opened. The agent a1 at h1:1 is there to collide with, once by identifier and once by
// host and port.
TEST_F(AgentHandlersTest, CreateAgentRefusalsStoreAndConnectNothing) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
  struct Case {
    std::string name;
    yorngrpc::CreateAgentRequest request;
    grpc::StatusCode code;
    std::string text;
  };
  yorngrpc::CreateAgentRequest without_spec;
  without_spec.mutable_agent()->set_id("a9");
  yorngrpc::CreateAgentRequest validated = CreateRequest("a9", "h9", 9);
  // The handler asks for the platform check only when this flag is set, so the refusal that the
  // mock gives below touches this case alone.
  validated.set_validate(true);
  const std::vector<Case> cases = {
      {"blank identifier", CreateRequest("  ", "h9", 9), grpc::StatusCode::INVALID_ARGUMENT, "agent \"  \" is invalid"},
      {"no agent", yorngrpc::CreateAgentRequest(), grpc::StatusCode::INVALID_ARGUMENT, "agent \"\" is invalid"},
      {"no definition", without_spec, grpc::StatusCode::INVALID_ARGUMENT, "agent \"a9\" is invalid"},
      {"identifier taken", CreateRequest("a1", "h9", 9), grpc::StatusCode::ALREADY_EXISTS,
       "can't insert agent \"a1\": agent \"a1\" already exists"},
      {"host and port taken", CreateRequest("a9", "h1", 1), grpc::StatusCode::ALREADY_EXISTS,
       "can't insert agent \"a9\": agent with the same host:port already exists: \"a1\""},
      {"unsupported platform", validated, grpc::StatusCode::UNKNOWN, "unsupported agent platform: a9"},
  };
  ON_CALL(fakes_.yorn, ValidateAgentPlatformType).WillByDefault(Return(Fail(Error("unsupported agent platform: a9"))));
  EXPECT_CALL(fakes_.yorn, OpenAgent).Times(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = server().CreateAgent(ctx_, c.request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(test::CallCode(reply.error()), c.code);
    EXPECT_EQ(reply.error().message(), c.text);
    // Checked after each case, so a refusal that stored something is reported under its own name.
    EXPECT_EQ(StoredAgents(), std::vector<std::string>{"a1"});
  }
}

// CreateAgent stores the record, writes the file and then opens the connection, and undoes nothing
// when a later step fails. The two halves break the second and the third step; in both, the caller
// gets an error while the agent stays stored.
TEST_F(AgentHandlersTest, CreateAgentKeepsTheStoredAgentWhenALaterStepFails) {
  // The service-discovery file cannot be written: stored, not connected.
  BreakServiceDiscoveryFile();
  EXPECT_CALL(fakes_.yorn, OpenAgent).Times(0);
  const auto unwritten = server().CreateAgent(ctx_, CreateRequest("a1", "h1", 1));
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(unwritten.error().message(), "open " + sd_path_ + ": is a directory");
  EXPECT_EQ(StoredAgents(), std::vector<std::string>{"a1"});

  // The connection cannot be set up: stored and listed in the file.
  std::filesystem::remove(sd_path_);
  // gMock tries the newest matching expectation first, so the call for a2 meets this one, while
  // the earlier Times(0) still stands for any other agent.
  EXPECT_CALL(fakes_.yorn, OpenAgent(AgentID("a2"), _, _, _, _))
      .WillOnce(Return(Fail(Error("unable to add agent a2: dial failed"))));
  const auto unconnected = server().CreateAgent(ctx_, CreateRequest("a2", "h2", 2));
  ASSERT_FALSE(unconnected);
  EXPECT_EQ(unconnected.error().message(), "unable to add agent a2: dial failed");
  EXPECT_EQ(StoredAgents(), (std::vector<std::string>{"a1", "a2"}));
  // a1 is listed too, although its own creation failed at the write: the file is made from the
  // whole store, so the next successful write catches up.
  EXPECT_EQ(test::ReadFile(sd_path_), TargetsOf({{"a1", "h1"}, {"a2", "h2"}}));
}

TEST_F(AgentHandlersTest, RemoveAgentDeletesTheRecordClosesTheConnectionAndRewritesTheFile) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
  ASSERT_TRUE(store().InsertAgent(AgentID("a2"), test::Agent("h2", 2)));
  // Names a1 exactly; closing the connection of a2, which stays stored, would fail the test.
  EXPECT_CALL(fakes_.yorn, CloseAgent(AgentID("a1")));
  yorngrpc::RemoveAgentRequest request;
  request.set_agent_id("a1");
  ASSERT_TRUE(server().RemoveAgent(ctx_, request));
  EXPECT_EQ(StoredAgents(), std::vector<std::string>{"a2"});
  EXPECT_EQ(test::ReadFile(sd_path_), TargetsOf({{"a2", "h2"}}));
}

TEST_F(AgentHandlersTest, RemoveAgentWithoutConnectionSucceeds) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
  // ON_CALL only sets the answer and demands no call. RemoveAgent discards this error, because an
  // agent without a connection is already in the state that the removal wants.
  ON_CALL(fakes_.yorn, CloseAgent).WillByDefault(Return(Fail(Error("agent not found: a1"))));
  yorngrpc::RemoveAgentRequest request;
  request.set_agent_id("a1");
  EXPECT_TRUE(server().RemoveAgent(ctx_, request));
}

// RemoveAgent holds back the write's error until the connection is closed. Returning it at once
// would leave a connection to an agent that the store no longer knows.
TEST_F(AgentHandlersTest, RemoveAgentClosesTheConnectionEvenWhenTheFileCannotBeWritten) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
  BreakServiceDiscoveryFile();
  EXPECT_CALL(fakes_.yorn, CloseAgent(AgentID("a1")));
  yorngrpc::RemoveAgentRequest request;
  request.set_agent_id("a1");
  const auto reply = server().RemoveAgent(ctx_, request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "open " + sd_path_ + ": is a directory");
  // The removal is reported as failed and yet the record is gone, because deleting it is the first
  // step and is not undone.
  EXPECT_TRUE(StoredAgents().empty());
}

// Both refusals come from the store's delete, the first step of RemoveAgent, so neither the file
// nor the connection is touched. An agent that a cluster names cannot be removed while that
// cluster exists.
TEST_F(AgentHandlersTest, RemoveAgentRefusalsKeepTheConnection) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
  ASSERT_TRUE(store().InsertCluster(ClusterID("c1"), test::Cluster({"a1"})));
  EXPECT_CALL(fakes_.yorn, CloseAgent).Times(0);
  const struct {
    std::string agent;
    grpc::StatusCode code;
    std::string text;
  } cases[] = {
      {"a9", grpc::StatusCode::NOT_FOUND, "can't remove agent \"a9\": agent \"a9\" is unknown"},
      {"a1", grpc::StatusCode::INVALID_ARGUMENT,
       "can't remove agent \"a1\": invalid argument: agent \"a1\" already exists in the cluster \"c1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    yorngrpc::RemoveAgentRequest request;
    request.set_agent_id(c.agent);
    const auto reply = server().RemoveAgent(ctx_, request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(test::CallCode(reply.error()), c.code);
    EXPECT_EQ(reply.error().message(), c.text);
  }
  EXPECT_EQ(StoredAgents(), std::vector<std::string>{"a1"});
}

TEST_F(AgentHandlersTest, RenameAgentMovesRecordAndConnectionAndRewritesTheFile) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
  // The connection is renamed in place; the test expects one RenameAgent call, not a close
  // followed by an open.
  EXPECT_CALL(fakes_.yorn, RenameAgent(AgentID("a1"), AgentID("b1")));
  yorngrpc::RenameAgentRequest request;
  request.set_old_agent_id("a1");
  request.set_new_agent_id("b1");
  const auto reply = server().RenameAgent(ctx_, request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->new_agent_id(), "b1");
  EXPECT_EQ(StoredAgents(), std::vector<std::string>{"b1"});
  EXPECT_EQ(test::ReadFile(sd_path_), TargetsOf({{"b1", "h1"}}));
}

// The cases follow the handler's order of checks: the new identifier, the current agent, its
// cluster, and last the store's own refusal of a taken name. Only that last one carries the "can't
// rename" prefix. The fabric core is renamed after the store has agreed, so in no case is it
// called.
TEST_F(AgentHandlersTest, RenameAgentRefusalsChangeNothing) {
  ASSERT_TRUE(store().InsertAgent(AgentID("a1"), test::Agent("h1", 1)));
  ASSERT_TRUE(store().InsertAgent(AgentID("a2"), test::Agent("h2", 2)));
  ASSERT_TRUE(store().InsertAgent(AgentID("a3"), test::Agent("h3", 3)));
  // Puts a3 alone in a cluster, so the cases that use a1 get past the cluster check.
  ASSERT_TRUE(store().InsertCluster(ClusterID("c1"), test::Cluster({"a3"})));
  EXPECT_CALL(fakes_.yorn, RenameAgent).Times(0);
  const struct {
    std::string name, current, renamed;
    grpc::StatusCode code;
    std::string text;
  } cases[] = {
      {"empty new identifier", "a1", "", grpc::StatusCode::INVALID_ARGUMENT, "agent \"\" is invalid"},
      {"blank new identifier", "a1", " \t", grpc::StatusCode::INVALID_ARGUMENT, "agent \" \\t\" is invalid"},
      {"unknown agent", "a9", "b9", grpc::StatusCode::NOT_FOUND, "agent \"a9\" is unknown"},
      {"agent in a cluster", "a3", "b3", grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: agent \"a3\" already exists in the cluster \"c1\""},
      {"new identifier taken", "a1", "a2", grpc::StatusCode::ALREADY_EXISTS,
       "can't rename agent \"a1\" to \"a2\": agent \"a2\" already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    yorngrpc::RenameAgentRequest request;
    request.set_old_agent_id(c.current);
    request.set_new_agent_id(c.renamed);
    const auto reply = server().RenameAgent(ctx_, request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(test::CallCode(reply.error()), c.code);
    EXPECT_EQ(reply.error().message(), c.text);
  }
  EXPECT_EQ(StoredAgents(), (std::vector<std::string>{"a1", "a2", "a3"}));
}

TEST_F(AgentHandlersTest, ListAgentsShowsTheConnectedAgentsInIdentifierOrder) {
  // Stored out of order, so that the sorted reply is the handler's doing. Each agent's host equals
  // its identifier, which lets the test see that an entry carries its own agent's definition.
  for (const char* id : {"a3", "a1", "a2", "a4"}) ASSERT_TRUE(store().InsertAgent(AgentID(id), test::Agent(id, 1)));
  yorngrpc::InfoReply a1_info;
  a1_info.set_platform(yorngrpc::PT_QCUM_P2);
  yorngrpc::AgentStatus up;
  up.set_up(true);
  yorngrpc::AgentStatus down;
  down.set_last_error("Not reachable");
  // a1 answers; a2 is connected but does not answer; a3 has no connection;
  // a4 has a self-description but no status.
  AgentInspection inspection;
  inspection.infos[AgentID("a1")] = std::make_shared<const yorngrpc::InfoReply>(a1_info);
  // A null entry is not the same as none: the connection exists but the agent gave no
  // self-description, so a2 is still listed, with its status and without info.
  inspection.infos[AgentID("a2")] = nullptr;
  inspection.infos[AgentID("a4")] = std::make_shared<const yorngrpc::InfoReply>(a1_info);
  inspection.statuses[AgentID("a1")] = up;
  inspection.statuses[AgentID("a2")] = down;
  ON_CALL(fakes_.yorn, InspectAgents).WillByDefault(Return(inspection));

  const auto reply = server().ListAgents(ctx_, yorngrpc::ListAgentsRequest());
  ASSERT_TRUE(reply) << reply.error().message();
  // Of the four stored agents only a1 and a2 have both an info entry and a status; the other two
  // are left out with a warning, and the call still succeeds.
  ASSERT_EQ(reply->entries_size(), 2);
  EXPECT_EQ(reply->entries(0).agent().id(), "a1");
  EXPECT_EQ(reply->entries(0).agent().spec().host(), "a1");
  EXPECT_EQ(reply->entries(0).info().platform(), yorngrpc::PT_QCUM_P2);
  EXPECT_TRUE(reply->entries(0).status().up());
  EXPECT_EQ(reply->entries(1).agent().id(), "a2");
  EXPECT_FALSE(reply->entries(1).has_info());
  EXPECT_EQ(reply->entries(1).status().last_error(), "Not reachable");
  const auto no_detail = log_.Events("fail to get agent detail");
  ASSERT_EQ(no_detail.size(), 1u);
  EXPECT_EQ(no_detail[0]["sv"], "warn");
  EXPECT_EQ(no_detail[0]["detail"]["agent_id"], "a3");
  const auto no_status = log_.Events("fail to get agent status");
  // a3 has no status either, but the handler goes on to the next agent after the first warning, so
  // only a4 is reported here.
  ASSERT_EQ(no_status.size(), 1u);
  EXPECT_EQ(no_status[0]["detail"]["agent_id"], "a4");
}

}  // namespace
}  // namespace qavo
