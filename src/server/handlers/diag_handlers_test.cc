// The diagnostics handlers for single QCUs, the agents' status and their
// OSFP cabling, against a simulated fleet over real gRPC: what reaches the
// machines, what the replies carry, the refusals, and the replies that
// miss what a handler reads. Stopping a partition's traffic, against a
// fake fabric core: which partition it reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/cabling_dot.h"
#include "model/error_kinds.h"
#include "qavodiag.pb.h"
#include "testing/fleet/fleet_server_handler_testing.h"
#include "testing/model/fabric_testing.h"
#include "testing/process/command_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "testing/server/server_handler_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using test::ExpectFailure;

// Calling mutable_qcu() makes the nested message present even for an empty agent and hardware id
// 0. The request that names no QCU at all is therefore written as {} in the refusal test, not
// built here.
yorngrpc::DiagAttachQcuRequest AttachOf(const std::string& agent, std::uint32_t hw_id) {
  yorngrpc::DiagAttachQcuRequest request;
  request.mutable_qcu()->set_agent_id(agent);
  request.mutable_qcu()->set_qcu_hw_id(hw_id);
  return request;
}

yorngrpc::DiagDetachQcuRequest DetachOf(const std::string& agent, std::uint32_t hw_id) {
  yorngrpc::DiagDetachQcuRequest request;
  request.mutable_qcu()->set_agent_id(agent);
  request.mutable_qcu()->set_qcu_hw_id(hw_id);
  return request;
}

// The fleet is one domain of three machines, d0-m0 to d0-m2. The tests below use these names as
// literals, and PortRequests counts to the same three, so a change of the fleet's size has to be
// carried into them.
class DiagHandlersTest : public test::FleetHandlerTest {
 protected:
  // A fatal failure inside StartServer returns from that helper alone. The macro makes SetUp
  // return as well, and gtest then skips the test body instead of running it without a server.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartServer(test::GeneratedFleet(1, 3))); }

  // The attach state of each QCU of `machine` by hardware id, as its status
  // tells.
  std::map<std::uint32_t, std::string> AttachStates(const std::string& machine) {
    // The states are read through the status handler, not from the simulator, so the attach test
    // also depends on GetQcuStatus. An id that the agent did not report is missing from the map,
    // and operator[] then yields an empty string, which equals no state name and fails the
    // comparison.
    const auto reply = server().GetQcuStatus(Context::Background(), {});
    // The ASSERT_ macros need a function that returns void, so a helper that returns a map has to
    // use EXPECT_.
    EXPECT_TRUE(reply);
    std::map<std::uint32_t, std::string> states;
    for (const auto& agent : reply->agents()) {
      if (agent.agent_id() != machine) continue;
      for (const yorngrpc::QCUStatus& qcu : agent.qcu_status().qcus()) {
        states[qcu.qcu_hw_id()] = yorngrpc::QCUStatus::QCUAttachState_Name(qcu.status().attach_state());
      }
    }
    return states;
  }

  // The requests of `method`, whatever order the fan-out sent them in.
  std::vector<std::string> SortedRequestsOf(const std::string& method) const {
    // Each request text starts with its machine's name, so sorting groups the texts by machine and
    // makes them comparable with PortRequests, which builds its list in rising machine order.
    std::vector<std::string> requests = RequestsOf(method);
    std::ranges::sort(requests);
    return requests;
  }

  // One port-status request of `type` to each machine.
  static std::vector<std::string> PortRequests(const std::string& type) {
    // For PORTS_BY_FILES the first entry reads d0-m0 {"request_type":"PORTS_BY_FILES"}. The texts
    // must match the recorded ones to the character, the JSON spacing included.
    std::vector<std::string> requests;
    for (int i = 0; i < 3; ++i) requests.push_back(test::Machine(i) + " {\"request_type\":\"" + type + "\"}");
    return requests;
  }
};

// Two things are checked after each call: the request that reached the machine and the state it
// reports afterwards. The handler wraps its single hardware id in a list, so id 2 arrives as [2].
// The comparison with a one-element vector also shows that no other machine was asked.
TEST_F(DiagHandlersTest, AttachesAndDetachesOneQcu) {
  ASSERT_TRUE(server().AttachQcu(Context::Background(), AttachOf("d0-m1", 2)));
  EXPECT_EQ(RequestsOf("QcuService/Attach"), std::vector<std::string>{"d0-m1 {\"qcu_hw_ids\":[2]}"});
  EXPECT_EQ(AttachStates("d0-m1")[2], "ATTACH_STATE_ATTACHED");
  // QCU 1 was not named, so it must still be detached: attaching one QCU leaves its neighbour
  // alone.
  EXPECT_EQ(AttachStates("d0-m1")[1], "ATTACH_STATE_DETACHED");

  // The detach has to follow the attach. On a QCU that was never attached, the final check for the
  // detached state would pass even if the call did nothing.
  ASSERT_TRUE(server().DetachQcu(Context::Background(), DetachOf("d0-m1", 2)));
  EXPECT_EQ(RequestsOf("QcuService/Detach"), std::vector<std::string>{"d0-m1 {\"qcu_hw_ids\":[2]}"});
  EXPECT_EQ(AttachStates("d0-m1")[2], "ATTACH_STATE_DETACHED");
}

// Attach and detach must refuse the same requests in the same way, so each case runs both calls
// and holds both errors to one expectation.
TEST_F(DiagHandlersTest, AttachAndDetachRefusals) {
  // Both methods need a fault on d0-m2, because the last case calls both there. The other cases
  // name agents the server does not know.
  SetFault("d0-m2", "QcuService/Attach", 9);
  SetFault("d0-m2", "QcuService/Detach", 9);
  struct Case {
    std::string name;
    std::string agent;
    std::uint32_t hw_id;
    // A prefix and not the whole text, because the attach error and the detach error must both
    // start with it.
    std::string message;
    // Null means that the kind is not checked, which is the case where the agent itself refuses.
    const ErrorKind* kind;
  };
  // With no QCU in the request, protobuf reads the agent id as "" and the hardware id as 0. The
  // refusal is therefore the one for an unknown agent, with the empty name in quotes; the handlers
  // have no separate check for a missing QCU.
  const Case cases[] = {
      {"no QCU named", "", 0, "agent \"\" is unknown", &ErrEntityIsNotFound},
      {"unknown agent", "zz", 1, "agent \"zz\" is unknown", &ErrEntityIsNotFound},
      {"the agent refuses", "d0-m2", 1, "(Agent d0-m2: qcu_", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty agent name selects a request without the nested QCU message. AttachOf with an empty
    // name would send a message that is present but blank, which is a different input.
    const auto attach = c.agent.empty() ? server().AttachQcu(Context::Background(), {})
                                        : server().AttachQcu(Context::Background(), AttachOf(c.agent, c.hw_id));
    const auto detach = c.agent.empty() ? server().DetachQcu(Context::Background(), {})
                                        : server().DetachQcu(Context::Background(), DetachOf(c.agent, c.hw_id));
    // A call that wrongly succeeds has no error to read, so it becomes a null pointer, and the
    // assertion below stops the test before anything is dereferenced. The pointers refer into
    // attach and detach, which live until the end of the iteration.
    for (const Error* error : {attach ? nullptr : &attach.error(), detach ? nullptr : &detach.error()}) {
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(error->message().starts_with(c.message)) << error->message();
      if (c.kind != nullptr) {
        EXPECT_TRUE(Is(*error, *c.kind)) << error->message();
      }
    }
  }
}

// The three listings share one contract, so one table drives them: the failing agent keeps its
// place in the list, carries an error text and has no status, while its neighbours are untouched.
TEST_F(DiagHandlersTest, StatusListingsShowAnAgentThatFailsWithItsErrorOnly) {
  struct Case {
    std::string method;  // the agent method that fails on d0-m1
    // The listing as "agent error has-status" per entry.
    std::function<std::vector<std::string>()> list;
  };
  // The three replies have unrelated entry types, and each names its status field differently. The
  // lambda is therefore generic and takes the presence check as an argument. A healthy agent
  // becomes "d0-m0 [] status", a failed one "d0-m1 [error text] none".
  auto entries = [](const auto& agents, auto has_status) {
    std::vector<std::string> listed;
    for (const auto& agent : agents) {
      listed.push_back(agent.agent_id() + " [" + agent.error() + "] " + (has_status(agent) ? "status" : "none"));
    }
    return listed;
  };
  const Case cases[] = {
      {"QcuService/GetQCUStatus",
       [&] {
         // The temporary reply lives until the end of the whole expression, so entries may read
         // its agents by reference. It returns strings of its own, which outlive the reply.
         return entries(server().GetQcuStatus(Context::Background(), {})->agents(),
                        [](const auto& agent) { return agent.has_qcu_status(); });
       }},
      {"GatewayService/State",
       [&] {
         // Every run of the lambda asks the agents again, which lets the loop below list the same
         // case before and after its fault.
         return entries(server().GetGatewayStatus(Context::Background(), {})->agents(),
                        [](const auto& agent) { return agent.has_gateway_status(); });
       }},
      {"StatusService/GetNetInterfaceStatus",
       [&] {
         return entries(server().GetNetInterfaceStatus(Context::Background(), {})->agents(),
                        [](const auto& agent) { return agent.has_network_status(); });
       }},
  };
  // Faults set by earlier cases are not removed. That does no harm because each case breaks a
  // different method, so the next listing still starts out healthy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The healthy listing comes first, to show that the missing status further down is the work of
    // the fault.
    EXPECT_EQ(c.list(), (std::vector<std::string>{"d0-m0 [] status", "d0-m1 [] status", "d0-m2 [] status"}));
    // Status 14 is what appears as "Unavailable" in the error text expected below.
    SetFault("d0-m1", c.method, 14);
    const std::vector<std::string> listed = c.list();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], "d0-m0 [] status");
    // Only the two ends of the entry are fixed, because one check serves three different agent
    // methods. The closing "] none" shows that the error text comes without a status.
    EXPECT_TRUE(listed[1].starts_with("d0-m1 [rpc error: code = Unavailable desc = (Agent d0-m1: ")) << listed[1];
    EXPECT_TRUE(listed[1].ends_with(": simulated failure)] none")) << listed[1];
    // The agent behind the failed one is still listed with its status, so one failure neither ends
    // the listing nor shifts it.
    EXPECT_EQ(listed[2], "d0-m2 [] status");
  }
}

// Unlike the status listings, the port dumps do not put an agent's failure into its entry.
// GetPortStatus hands back one error for the whole fan-out, and the handler returns it before
// building a reply.
TEST_F(DiagHandlersTest, OsfpDataListsEveryAgentsPortsOrFailsAsAWhole) {
  const auto reply = server().GetAgentsOSFPData(Context::Background(), {});
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->agents_size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reply->agents(i).agent_id(), test::Machine(i));
    // More than one port shows that the handler moves the agent's whole port list into the reply.
    // The JSON dump differs: it reads the first port alone.
    EXPECT_GT(reply->agents(i).ports_size(), 1) << test::Machine(i);
  }
  // Compared before the further GetPortStatus calls of this test, so the list holds the requests
  // of this one fan-out: one per machine, with the type that asks for files.
  EXPECT_EQ(SortedRequestsOf("StatusService/GetPortStatus"), PortRequests("PORTS_BY_FILES"));

  // The fault sits on the last agent, so the answers of the two healthy ones must be dropped, not
  // returned as a partial list.
  SetFault("d0-m2", "StatusService/GetPortStatus", 14);
  const auto failed = server().GetAgentsOSFPData(Context::Background(), {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("(Agent d0-m2: get_port_status: ")) << failed.error().message();
  // The JSON dump goes through the same agent method with another request type, so the same fault
  // fails it too.
  const auto failed_json = server().GetAgentsOSFPJSON(Context::Background(), {});
  ASSERT_FALSE(failed_json);
  EXPECT_TRUE(failed_json.error().message().starts_with("(Agent d0-m2: get_port_status: "))
      << failed_json.error().message();
}

TEST_F(DiagHandlersTest, OsfpJsonHoldsEachAgentsDocumentAndSkipsAReplyWithoutPorts) {
  const auto reply = server().GetAgentsOSFPJSON(Context::Background(), {});
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->agents_size(), 3);
  for (const auto& [agent, document] : reply->agents()) {
    // The last argument turns exceptions off. Malformed text then gives a discarded value, for
    // which is_array() is false, and the failure message can show the document instead of the test
    // ending in an exception.
    const nlohmann::json parsed = nlohmann::json::parse(document, nullptr, false);
    EXPECT_TRUE(parsed.is_array()) << agent << ": " << document;
  }
  EXPECT_EQ(SortedRequestsOf("StatusService/GetPortStatus"), PortRequests("PORTS_BY_JSON"));

  // This rule leaves a field out of the reply and does not make the call fail. The agent counts as
  // answered, so the handler itself has to cope with an empty port list before it reads ports(0).
  yornsim::FaultRule no_ports;
  no_ports.machine = "d0-m1";
  no_ports.method = "StatusService/GetPortStatus";
  no_ports.shape.omit = {"ports"};
  ASSERT_TRUE(fleet_->SetFault(no_ports));
  const auto partial = server().GetAgentsOSFPJSON(Context::Background(), {});
  ASSERT_TRUE(partial) << partial.error().message();
  // Three agents answered and one had no port to read, so two documents remain. The skipped agent
  // has no key in the map at all, not an empty document.
  EXPECT_EQ(partial->agents_size(), 2);
  EXPECT_TRUE(partial->agents().contains("d0-m0"));
  EXPECT_FALSE(partial->agents().contains("d0-m1"));
  // The data dump treats the same reply differently: it adds the entry before it looks at the
  // ports, so d0-m1 stays at index 1 with an empty list.
  const auto data = server().GetAgentsOSFPData(Context::Background(), {});
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->agents(1).agent_id(), "d0-m1");
  EXPECT_EQ(data->agents(1).ports_size(), 0);
}

// The fleet has two domains of two machines each, d0-m0 to d1-m1.
class CablingGraphHandlerTest : public test::FleetHandlerTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartServer(spec_)); }

  // Kept as a member because the test needs the specification twice: to start the fleet and to
  // work out the graph expected from it. It is initialized before SetUp runs, so StartServer can
  // read it.
  const yornsim::FleetSpec spec_ = test::GeneratedFleet(2, 2, yornsim::DomainTopology::kTorus);
};

TEST_F(CablingGraphHandlerTest, TheGraphIsTheFleetsCablingAndGraphvizReadsIt) {
  const auto reply = server().GetAgentsOSFPGraph(Context::Background(), {});
  ASSERT_TRUE(reply) << reply.error().message();
  // The expected text is built straight from the specification, without server or agents, but by
  // the same DOT writer. Equality therefore shows that the cable data came through complete; it
  // cannot show that the DOT syntax is valid, which is what the Graphviz part is for.
  EXPECT_EQ(reply->dot_file(),
            discovery::CablingGraphAsDOT(discovery::AgentsPortData(test::CableDataOf(spec_)).value()).value());

  // The skip ends the test here on a machine without dot. The checks above have already run by
  // then and do not depend on the tool.
  if (test::RunCommand("command -v dot").status != 0) GTEST_SKIP() << "Graphviz dot is not installed";
  test::TempFolder folder;
  test::WriteFile(folder / "cabling.dot", reply->dot_file());
  // Plain output is line-based: a node line holds the word node and then the name, and an edge
  // line starts with the word edge. Error output is merged in so that a failed run can show its
  // reason.
  const auto laid_out = test::RunCommand("dot -Tplain '" + (folder / "cabling.dot") + "' 2>&1");
  ASSERT_EQ(laid_out.status, 0) << laid_out.output;
  // Graphviz places every machine and draws every cable the text holds.
  std::istringstream lines(laid_out.output);
  std::vector<std::string> nodes;
  int edges = 0;
  for (std::string line; std::getline(lines, line);) {
    // On an edge line the second word is one of the cable's ends; it is read but not used, since
    // edges are just counted.
    std::istringstream words(line);
    std::string word, name;
    words >> word >> name;
    if (word == "node") nodes.push_back(name);
    if (word == "edge") ++edges;
  }
  std::ranges::sort(nodes);
  // Graphviz puts names that contain a hyphen in quotes, so the quotes are part of the expected
  // strings.
  EXPECT_EQ(nodes, (std::vector<std::string>{"\"d0-m0\"", "\"d0-m1\"", "\"d1-m0\"", "\"d1-m1\""})) << laid_out.output;
  int cables = 0;
  // In an undirected DOT graph "--" joins the two ends of an edge, so counting it counts the
  // cables. The machine names hold single hyphens, as in d0-m0, and do not match.
  for (auto at = reply->dot_file().find("--"); at != std::string::npos; at = reply->dot_file().find("--", at + 1)) {
    ++cables;
  }
  // Without this check, a graph with no cables would pass the comparison below as 0 equal to 0.
  EXPECT_GT(cables, 0);
  EXPECT_EQ(edges, cables) << laid_out.output;
}

// The graph needs every agent's ports, so a single failure fails it as a whole, as with the port
// dumps. The agent's error reaches the caller with its prefix unchanged.
TEST_F(CablingGraphHandlerTest, AnAgentWhosePortsCannotBeReadFailsTheGraph) {
  SetFault("d1-m0", "StatusService/GetPortStatus", 14);
  const auto reply = server().GetAgentsOSFPGraph(Context::Background(), {});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message().starts_with("(Agent d1-m0: get_port_status: ")) << reply.error().message();
}

// With no agent connected the listings are empty, not errors.
using EmptyFabricDiagTest = test::HandlerTest;

TEST_F(EmptyFabricDiagTest, ListingsOfNoAgentAreEmpty) {
  const auto qcus = server().GetQcuStatus(Context::Background(), {});
  const auto gateways = server().GetGatewayStatus(Context::Background(), {});
  const auto networks = server().GetNetInterfaceStatus(Context::Background(), {});
  const auto data = server().GetAgentsOSFPData(Context::Background(), {});
  const auto json = server().GetAgentsOSFPJSON(Context::Background(), {});
  // All five results are checked before the sizes are read. None of the sizes can be negative, so
  // a sum of 0 means that each listing is empty.
  ASSERT_TRUE(qcus && gateways && networks && data && json);
  EXPECT_EQ(qcus->agents_size() + gateways->agents_size() + networks->agents_size() + data->agents_size() +
                json->agents_size(),
            0);
}

// Two allocations of one resolvable cluster: al1 of a0 with the partition
// p1, al2 of a1 with p2.
class StopTrafficTest : public test::HandlerTest {
 protected:
  void SetUp() override {
    test::HandlerTest::SetUp();
    // The cluster is stored ahead of the allocations and partitions that refer to it as c1.
    ASSERT_NO_FATAL_FAILURE(
        test::StoreResolvableCluster(store(), fakes_, fabric_testing::MakeCluster({.agents_per_domain = 2})));
    for (const auto& [allocation, agent, partition] : {std::tuple{"al1", "a0", "p1"}, std::tuple{"al2", "a1", "p2"}}) {
      // The allocation goes in before its partition, which is stored under the allocation's id.
      ASSERT_TRUE(store().InsertAllocation(AllocationID(allocation), test::Allocation({agent}, "c1")));
      ASSERT_TRUE(store().InsertPartition({AllocationID(allocation), PartitionID(partition)},
                                          test::ResolvablePartition("c1", allocation, yorngrpc::PS_ACTIVE)));
    }
  }

  static yorngrpc::DiagStopTrafficRequest Stop(const std::string& allocation, const std::string& partition) {
    yorngrpc::DiagStopTrafficRequest request;
    request.set_allocation_id(allocation);
    request.set_partition_id(partition);
    return request;
  }
};

TEST_F(StopTrafficTest, StopsTheNamedPartitionsTraffic) {
  // The fabric core receives the resolved partition, not the two ids, so the matcher looks at its
  // two QCUs. Two WillOnce actions without Times mean exactly two calls: the first succeeds and
  // the second fails.
  EXPECT_CALL(fakes_.yorn,
              StopTraffic(::testing::_, ::testing::Property(&fabric::Partition::GetQcus, ::testing::SizeIs(2))))
      .WillOnce(::testing::Return(Result<void>()))
      .WillOnce(::testing::Return(Fail(Error("agent a0: unavailable"))));
  EXPECT_TRUE(server().StopTraffic(Context::Background(), Stop("al1", "p1")));
  // The fabric core's error must come back with its text unchanged.
  ExpectFailure(server().StopTraffic(Context::Background(), Stop("al2", "p2")), "agent a0: unavailable", nullptr);
}

TEST_F(StopTrafficTest, APartitionIsNamedByBothIdentifiers) {
  // Every case has to be refused by the lookup, so no traffic may be stopped on any partition.
  EXPECT_CALL(fakes_.yorn, StopTraffic).Times(0);
  struct Case {
    std::string allocation;
    std::string partition;
    std::string message;
  };
  // The allocation is resolved first. That is why al9 with p1 complains about the allocation, and
  // why an empty request is reported as the unknown allocation "".
  const Case cases[] = {
      // Each partition exists, but only in the other allocation.
      {"al2", "p1", "partition \"p1\" is unknown"},
      {"al1", "p2", "partition \"p2\" is unknown"},
      {"al9", "p1", "can't list partitions in allocation \"al9\": allocation \"al9\" is unknown"},
      {"", "", "can't list partitions in allocation \"\": allocation \"\" is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allocation + "/" + c.partition);
    ExpectFailure(server().StopTraffic(Context::Background(), Stop(c.allocation, c.partition)), c.message,
                  &ErrEntityIsNotFound);
  }
}

}  // namespace
}  // namespace qavo
