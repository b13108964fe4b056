// Discovery and diagnostics through qavo-server as a process, in front of a
// simulated fleet run by yorn-sim as a process: an announcement heard in a
// private network namespace, the clusters the fleet's cabling allows,
// attaching and detaching a QCU, the status listings, the cabling graph
// that Graphviz draws, QCU attributes, and the refusals with their codes.
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fleet_server_testing.h"
#include "qavoadmin.grpc.pb.h"
#include "qavodiag.grpc.pb.h"
#include "testing/process/command_testing.h"
#include "testing/process/net_namespace_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn-sim/control/announcer.h"

namespace qavo::test {
namespace {

using grpc::StatusCode;

// The fleet is two domains of two machines, d0-m0, d0-m1, d1-m0 and d1-m1, and the tests address
// them by these names. Clients reach the server through its local socket.
class ServerDiagnosticsTest : public FleetServerFixture {
 protected:
  void SetUp() override {
    FleetServerFixture::SetUp();
    // A fatal failure inside StartFleet returns only from StartFleet; the macro makes SetUp stop
    // as well, so that no server is started in front of a broken fleet.
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "2", "--machines-per-domain", "2", "--topology", "torus"}));
    server_ = StartServer({"--local-sock-only"});
    ASSERT_NE(server_, nullptr);
    // Every agent's first connection is made before a test starts, so that
    // one slowed down by a loaded machine does not read as a failure.
    ASSERT_TRUE(WaitUntil(
        [&] {
          // The dump leaves out a machine without ports and so can succeed with fewer entries;
          // only 2 x 2 = 4 entries show that every machine has answered. Each attempt uses a new
          // reply and a new context.
          yorngrpc::DiagGetAgentsOSFPJSONReply json;
          return Diag()->GetAgentsOSFPJSON(CallContext().get(), {}, &json).ok() && json.agents_size() == 4;
        },
        std::chrono::seconds(30)));
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed, and then there may be no server to stop.
    if (server_) {
      // Every test thus also checks that the server ends with status 0, while the fleet's own
      // teardown is still to come.
      EXPECT_EQ(Stop(*server_), 0);
    }
    FleetServerFixture::TearDown();
  }

  // Each call makes a new stub. In `Diag()->Call(...)` the temporary stub and context live until
  // the end of the full expression, which is long enough for a blocking call.
  std::unique_ptr<yorngrpc::DiagService::Stub> Diag() const {
    return yorngrpc::DiagService::NewStub(Insecure(SocketTarget()));
  }
  std::unique_ptr<yorngrpc::AdminService::Stub> Admin() const {
    return yorngrpc::AdminService::NewStub(Insecure(SocketTarget()));
  }

  // The attach state of QCU `hw_id` of `machine`.
  std::string AttachState(const std::string& machine, std::uint32_t hw_id) const {
    // The state comes back as its enum name, and a machine or QCU that the reply lacks gives
    // "missing", so a failed comparison can be read without looking up numbers.
    yorngrpc::DiagGetQcuStatusReply reply;
    EXPECT_TRUE(Diag()->GetQcuStatus(CallContext().get(), {}, &reply).ok());
    for (const auto& agent : reply.agents()) {
      if (agent.agent_id() != machine) continue;
      for (const yorngrpc::QCUStatus& qcu : agent.qcu_status().qcus()) {
        if (qcu.qcu_hw_id() == hw_id) return yorngrpc::QCUStatus::QCUAttachState_Name(qcu.status().attach_state());
      }
    }
    return "missing";
  }

  std::unique_ptr<ProgramProcess> server_;
};

// The state is read back through the status listing after each change, so the test doesn't rest on
// the status of the call alone.
TEST_F(ServerDiagnosticsTest, AttachesAndDetachesOneQcu) {
  yorngrpc::DiagAttachQcuRequest attach;
  attach.mutable_qcu()->set_agent_id("d1-m0");
  attach.mutable_qcu()->set_qcu_hw_id(3);
  yorngrpc::DiagAttachQcuReply attached;
  ASSERT_TRUE(Diag()->AttachQcu(CallContext().get(), attach, &attached).ok());
  EXPECT_EQ(AttachState("d1-m0", 3), "ATTACH_STATE_ATTACHED");
  // QCU 2 of the same machine has to stay detached, which shows that the request reached one QCU
  // and not the whole machine.
  EXPECT_EQ(AttachState("d1-m0", 2), "ATTACH_STATE_DETACHED");

  yorngrpc::DiagDetachQcuRequest detach;
  detach.mutable_qcu()->set_agent_id("d1-m0");
  detach.mutable_qcu()->set_qcu_hw_id(3);
  yorngrpc::DiagDetachQcuReply detached;
  ASSERT_TRUE(Diag()->DetachQcu(CallContext().get(), detach, &detached).ok());
  EXPECT_EQ(AttachState("d1-m0", 3), "ATTACH_STATE_DETACHED");
}

// One machine that is down must not fail the whole listing: the call still succeeds, and that
// machine's entry carries an error in place of a status.
TEST_F(ServerDiagnosticsTest, StatusListingsShowAMachineThatIsDownWithItsError) {
  ASSERT_EQ(Control("POST", "/machines/d0-m1/stop").status, 200);
  struct Case {
    std::string name;
    // Each entry as "agent has-error has-status".
    std::function<std::vector<std::string>()> list;
  };
  // The three replies have unrelated types and name their status field differently, so the lambda
  // is generic and takes the test for the field as a parameter.
  auto entries = [](const auto& agents, auto has_status) {
    std::vector<std::string> listed;
    for (const auto& agent : agents) {
      // A stopped d0-m1 gives "d0-m1 error none", and a running d0-m0 gives "d0-m0 ok status".
      listed.push_back(agent.agent_id() + (agent.error().empty() ? " ok" : " error") +
                       (has_status(agent) ? " status" : " none"));
    }
    return listed;
  };
  // The calls are wrapped in functions and run in the loop below, so that a failure inside one of
  // them is reported under its case's name.
  const Case cases[] = {
      {"QCUs",
       [&] {
         yorngrpc::DiagGetQcuStatusReply reply;
         EXPECT_TRUE(Diag()->GetQcuStatus(CallContext().get(), {}, &reply).ok());
         return entries(reply.agents(), [](const auto& agent) { return agent.has_qcu_status(); });
       }},
      {"gateways",
       [&] {
         yorngrpc::DiagGetGatewayStatusReply reply;
         EXPECT_TRUE(Diag()->GetGatewayStatus(CallContext().get(), {}, &reply).ok());
         return entries(reply.agents(), [](const auto& agent) { return agent.has_gateway_status(); });
       }},
      {"network interfaces",
       [&] {
         yorngrpc::DiagGetNetInterfaceStatusReply reply;
         EXPECT_TRUE(Diag()->GetNetInterfaceStatus(CallContext().get(), {}, &reply).ok());
         return entries(reply.agents(), [](const auto& agent) { return agent.has_network_status(); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> listed = c.list();
    // Sorting takes the order of the agents out of the comparison, so the test doesn't depend on
    // it.
    std::ranges::sort(listed);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"d0-m0 ok status", "d0-m1 error none", "d1-m0 ok status", "d1-m1 ok status"}));
  }
}

TEST_F(ServerDiagnosticsTest, TheCablingGraphIsDrawnByGraphviz) {
  yorngrpc::DiagGetAgentsOSFPGraphReply reply;
  const grpc::Status status = Diag()->GetAgentsOSFPGraph(CallContext().get(), {}, &reply);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // This check comes before the skip below, so the form of the reply is tested even where Graphviz
  // is not installed.
  EXPECT_TRUE(reply.dot_file().starts_with("graph G {\n")) << reply.dot_file();
  if (RunCommand("command -v dot").status != 0) GTEST_SKIP() << "Graphviz dot is not installed";
  WriteFile(work() / "cabling.dot", reply.dot_file());
  // Plain output is text with a line for each node, which can be searched. Standard error is
  // merged into it so that a syntax error in the graph shows up in the failure message.
  const auto drawn = RunCommand("dot -Tplain '" + (work() / "cabling.dot").string() + "' 2>&1");
  ASSERT_EQ(drawn.status, 0) << drawn.output;
  for (const std::string& machine : machine_ids_) {
    // The names are expected in quotes because a Graphviz identifier with a hyphen, such as d0-m0,
    // has to be quoted.
    EXPECT_NE(drawn.output.find("node \"" + machine + "\""), std::string::npos) << machine << "\n" << drawn.output;
  }
}

TEST_F(ServerDiagnosticsTest, PortDumpsFailAsAWholeOrSkipAMachineWithoutPorts) {
  yorngrpc::DiagGetAgentsOSFPJSONReply json;
  ASSERT_TRUE(Diag()->GetAgentsOSFPJSON(CallContext().get(), {}, &json).ok());
  EXPECT_EQ(json.agents_size(), 4);

  // Code 0 lets the call succeed, so this is a machine that answers but has no ports to show, not
  // one that fails. It is left out of the dump: 4 - 1 = 3.
  ASSERT_NO_FATAL_FAILURE(SetFault("d1-m1", "StatusService/GetPortStatus", 0, {"ports"}));
  // The reply object is used again; parsing a new answer replaces the old content, so the four
  // earlier entries don't linger.
  ASSERT_TRUE(Diag()->GetAgentsOSFPJSON(CallContext().get(), {}, &json).ok());
  EXPECT_EQ(json.agents_size(), 3);
  EXPECT_FALSE(json.agents().contains("d1-m1"));

  // 14 is gRPC's UNAVAILABLE. The client sees UNKNOWN instead, with the agent and the failed step
  // in the text. The fault on d1-m1 is still set, yet the text names only d0-m0, so missing ports
  // don't count as an error.
  ASSERT_NO_FATAL_FAILURE(SetFault("d0-m0", "StatusService/GetPortStatus", 14));
  yorngrpc::DiagGetAgentsOSFPDataReply data;
  const grpc::Status failed = Diag()->GetAgentsOSFPData(CallContext().get(), {}, &data);
  EXPECT_EQ(failed.error_code(), StatusCode::UNKNOWN);
  EXPECT_EQ(failed.error_message(), "(Agent d0-m0: get_port_status: simulated failure)");
}

TEST_F(ServerDiagnosticsTest, AttributesAreSetAndReadBack) {
  yorngrpc::DiagSetQcuAttributesRequest set;
  set.set_agent("d0-m0");
  set.set_attr_type(yorngrpc::QCU_ERR_THRESHOLD_NUM);
  set.add_qcu_hw_ids(1);
  set.add_qcu_hw_ids(2);
  set.set_value("77");
  yorngrpc::DiagSetQcuAttributesReply set_reply;
  ASSERT_TRUE(Diag()->SetAgentQcuAttributes(CallContext().get(), set, &set_reply).ok());

  yorngrpc::DiagGetQcuAttributesRequest get;
  get.set_agent("d0-m0");
  get.add_attr_types(yorngrpc::QCU_ERR_THRESHOLD_NUM);
  yorngrpc::DiagGetQcuAttributesReply got;
  ASSERT_TRUE(Diag()->GetAgentQcuAttributes(CallContext().get(), get, &got).ok());
  // Both sides are booleans: QCUs 1 and 2 must read "77", and QCUs 0 and 3 must not. This catches
  // a value that was not set as well as one set on the whole machine.
  for (const std::uint32_t hw_id : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(got.qcu_attributes().at(hw_id).attributes().at("qcu_error_threshold_num") == "77",
              hw_id == 1 || hw_id == 2)
        << hw_id;
  }

  yorngrpc::ListQCUAttributesRequest listing;
  // The known agent comes first and the unknown one second; the checks below expect the entries in
  // that order.
  for (const char* agent : {"d1-m1", "nobody"}) listing.add_agents(agent);
  yorngrpc::ListQCUAttributesReply listed;
  ASSERT_TRUE(Admin()->ListAllQCUAttributes(CallContext().get(), listing, &listed).ok());
  ASSERT_EQ(listed.entries_size(), 2);
  EXPECT_EQ(listed.entries(0).qcu_attributes_size(), 4);
  // An unknown agent doesn't fail this listing, unlike GetAgentQcuAttributes. Its entry still has
  // QCU numbers, and the reason is stored as an attribute named "error".
  EXPECT_EQ(listed.entries(1).qcu_attributes().at(3).attributes().at("error"), "agent \"nobody\" is unknown");
}

TEST_F(ServerDiagnosticsTest, RefusalsReachTheClientWithTheirCodes) {
  struct Case {
    std::string name;
    std::function<grpc::Status()> call;
    StatusCode code;
    std::string message;
  };
  // The calls run one at a time in the loop, so each is reported under its own name. A row with an
  // empty message has only its code compared.
  const Case cases[] = {
      {"attach without a QCU",
       [&] {
         yorngrpc::DiagAttachQcuReply reply;
         return Diag()->AttachQcu(CallContext().get(), {}, &reply);
       },
       StatusCode::NOT_FOUND, "agent \"\" is unknown"},
      {"detach on an unknown agent",
       [&] {
         yorngrpc::DiagDetachQcuRequest request;
         request.mutable_qcu()->set_agent_id("nobody");
         yorngrpc::DiagDetachQcuReply reply;
         return Diag()->DetachQcu(CallContext().get(), request, &reply);
       },
       StatusCode::NOT_FOUND, "agent \"nobody\" is unknown"},
      {"attach a QCU the machine lacks",
       [&] {
         yorngrpc::DiagAttachQcuRequest request;
         request.mutable_qcu()->set_agent_id("d0-m0");
         // The machines have 4 QCUs, numbered 0 to 3, so 9 names none of them while the agent
         // itself is known.
         request.mutable_qcu()->set_qcu_hw_id(9);
         yorngrpc::DiagAttachQcuReply reply;
         return Diag()->AttachQcu(CallContext().get(), request, &reply);
       },
       StatusCode::UNKNOWN, ""},
      {"attributes of an unknown agent",
       [&] {
         yorngrpc::DiagGetQcuAttributesRequest request;
         request.set_agent("nobody");
         yorngrpc::DiagGetQcuAttributesReply reply;
         return Diag()->GetAgentQcuAttributes(CallContext().get(), request, &reply);
       },
       StatusCode::NOT_FOUND, "agent \"nobody\" is unknown"},
      {"clusters of an agent not stored",
       [&] {
         yorngrpc::ListDiscoveredClustersRequest request;
         // The first agent is stored, so the refusal has to come from the second: one unknown
         // identifier is enough to refuse the whole request.
         request.add_agents_ids("d0-m0");
         request.add_agents_ids("nobody");
         yorngrpc::ListDiscoveredClustersReply reply;
         return Admin()->ListDiscoveredClusters(CallContext().get(), request, &reply);
       },
       StatusCode::NOT_FOUND, "agent \"nobody\" is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grpc::Status status = c.call();
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    // Only the row for a QCU the machine lacks leaves its message empty; the others must match to
    // the letter.
    if (!c.message.empty()) {
      EXPECT_EQ(status.error_message(), c.message);
    }
  }
}

TEST_F(ServerDiagnosticsTest, DiscoversTheClustersOfTheFleetsCabling) {
  yorngrpc::ListDiscoveredClustersReply reply;
  const grpc::Status status = Admin()->ListDiscoveredClusters(CallContext().get(), {}, &reply);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The same cabling allows two clusters, and their order is part of the check: the torus comes
  // first and the mesh second.
  ASSERT_EQ(reply.options_size(), 2);
  EXPECT_EQ(reply.options(0).qculink_topology(), yorngrpc::QCULD_TT_TORUS);
  EXPECT_EQ(reply.options(1).qculink_topology(), yorngrpc::QCULD_TT_MESH);
  for (const auto& option : reply.options()) {
    EXPECT_EQ(option.gw_topology(), yorngrpc::GWLD_TT_LOOPED);
    EXPECT_EQ(option.num_qculink_domains(), 2u);
    ASSERT_EQ(option.qcu_link_domains_size(), 2);
    // The repeated field is copied into a vector so that it can be compared in one step. The order
    // counts, and it is not alphabetical: d0-m1 comes before d0-m0.
    EXPECT_EQ(std::vector<std::string>(option.qcu_link_domains(0).agent_ids().begin(),
                                       option.qcu_link_domains(0).agent_ids().end()),
              (std::vector<std::string>{"d0-m1", "d0-m0"}));
  }
}

// Autodiscovery as a process: the server listens on the loopback interface
// of a network namespace of the test's own, where an agent announces
// itself.
class ServerAutodiscoveryTest : public ServerFixture {};

TEST_F(ServerAutodiscoveryTest, AnAnnouncedAgentIsListed) {
  InitStorage();
  // Kept outside the lambda because an ASSERT in there returns only from the lambda; the check
  // after it still has to see whether the agent was found.
  bool listed = false;
  const bool isolated = RunInNetworkNamespace([&] {
    // The server is started inside the lambda so that the child process inherits the private
    // namespace and hears what is sent on its loopback interface.
    const auto server = StartServer({"--local-sock-only", "--autodiscovery-listen-interfaces", "lo"});
    ASSERT_NE(server, nullptr);
    const auto admin = yorngrpc::AdminService::NewStub(Insecure(SocketTarget()));
    yorngrpc::ListDiscoveredAgentsReply reply;
    const auto end = std::chrono::steady_clock::now() + kProgramLimit;
    // An announcement sent before the server listens is lost, so it is sent again in every round,
    // about 50 ms apart, until the agent is listed or the time limit has passed.
    while (!listed && std::chrono::steady_clock::now() < end) {
      yornsim::Announcement announcement;
      announcement.listening_port = 50123;
      announcement.interface = "lo";
      announcement.source = "127.0.0.7";
      ASSERT_TRUE(yornsim::SendAnnouncement(announcement));
      // A client context serves a single call, so every round needs a new one.
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
      ASSERT_TRUE(admin->ListDiscoveredAgents(&context, {}, &reply).ok());
      listed = reply.agents_size() > 0;
      if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Several announcements may have been sent by now, and they all have to end up in one entry.
    ASSERT_EQ(reply.agents_size(), 1);
    EXPECT_EQ(reply.agents(0).ip(), "127.0.0.7");
    EXPECT_EQ(reply.agents(0).port(), 50123u);
    EXPECT_EQ(reply.agents(0).net_interface(), "lo");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The time the agent was last seen may differ from the clock by up to 60 seconds either way,
    // which leaves room for a slow machine but rules out a field that was never set.
    EXPECT_LE(
        std::abs(reply.agents(0).last_seen().seconds() - std::chrono::duration_cast<std::chrono::seconds>(now).count()),
        60);
    EXPECT_EQ(Stop(*server), 0);
  });
  // Where the system doesn't allow a private namespace, the body proves nothing about the server,
  // so the test is skipped before `listed` is checked.
  if (!isolated) GTEST_SKIP() << kNoNetworkNamespace;
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace qavo::test
