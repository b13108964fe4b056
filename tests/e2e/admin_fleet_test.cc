// qavo-admin as a process against qavo-server and a simulated fleet: the
// administrator's commands on agents and clusters, and the discovery of
// clusters and of announced agents.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin_fleet_testing.h"
#include "simulated_fleet_testing.h"

namespace qavo::test {
namespace {

// Runs qavo-admin as a separate process and judges it by exit status, standard output and standard
// error. The first three tests start the fixture's fleet and server before anything reads fleet_
// or server_; the last builds its own pair inside a separate network namespace and leaves those
// members unset. Within a test the commands share the server's stored state, so each one depends
// on the agents and clusters left by those before it.
class AdminFleetTest : public AdminFleetFixture {
 protected:
  // Adds every machine as an agent named after it.
  void AddAgents() {
    for (const auto& [machine, port] : fleet_->ports()) {
      const RunResult run =
          RunAdmin({"create", "agent", machine, "--host", "127.0.0.1", "--port", std::to_string(port)});
      // A fatal assertion returns from this helper only, so the calling test carries on with the
      // agents added so far.
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
};

TEST_F(AdminFleetTest, AgentsAndClusters) {
  StartFleetAndServer({"--domains", "1", "--machines-per-domain", "2"});
  const std::string p0 = std::to_string(fleet_->ports().at("d0-m0"));
  const std::string p1 = std::to_string(fleet_->ports().at("d0-m1"));

  RunResult run = RunAdmin({"create", "agent", "a1", "--host", "127.0.0.1", "--port", p0});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "create agent (a1): success.\n");
  // With -q the success line is gone but the agent is still stored, which the refused repeat below
  // confirms.
  run = RunAdmin({"-q", "create", "agent", "a2", "--host", "127.0.0.1", "--port", p1});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  run = RunAdmin({"create", "agent", "a2", "--host", "127.0.0.1", "--port", p1});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("create agent (a2): failed: ")) << run.err;

  run = RunAdmin({"list", "agents"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The leading newline and space tie the match to the start of a table row, so a1 cannot match
  // inside another column.
  EXPECT_NE(run.out.find("\n a1          | 127.0.0.1 | " + p0 + " | Up     | "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("| 4/4  |"), std::string::npos) << run.out;

  run = RunAdmin({"get", "agent", "a1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n Exporter             | http://127.0.0.1:2112/metrics\n Platform             | qcum-p2  "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n Num of QCUs          | 4 "), std::string::npos) << run.out;
  EXPECT_EQ(RunAdmin({"get", "agent", "zz"}).err, "get agent (zz): failed: no agent with id \"zz\" found.\n");

  run = RunAdmin({"create", "cluster", "c1", "--agents", "a1,a2", "--create-default-allocation=false"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "create cluster (c1): success.\n");
  // The error is about the repeated id, even though a1 already belongs to c1 at this point.
  run = RunAdmin({"create", "cluster", "c2", "--agents", "a1,a1"});
  EXPECT_EQ(run.err, "create cluster (c2): failed: duplicate agent id found in the agent list: a1.\n");

  run = RunAdmin({"list", "clusters"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole table is compared, padding included, so a c2 row left by the failed creation would
  // show up here. The 8 QCUs are two agents with 4 each.
  EXPECT_EQ(run.out,
            " Cluster     | GW Topology | QLDs | QLD Topology | QCUs\n"
            "--------------------------------------------------------\n"
            " c1          | LOOPED      | 1    | MESH         | 8   \n"
            "--------------------------------------------------------\n");
  run = RunAdmin({"get", "cluster", "c1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n QCUs              | QCU-Link Domain 0"), std::string::npos) << run.out;
  run = RunAdmin({"rename", "cluster", "c1", "c9"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "rename cluster (c1 --> renamed to --> c9): success.\n");

  run = RunAdmin({"remove", "cluster", "c9"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("remove cluster (c9): success.\n")) << run.out;
  EXPECT_EQ(RunAdmin({"list", "cluster"}).err,
            "list clusters: failed: No cluster has been added yet! Use \"create cluster\" command to add clusters.\n");

  // The expected agent message has two spaces before the arrow where the cluster message has one;
  // the comparison is exact.
  run = RunAdmin({"rename", "agent", "a2", "b2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "rename agent (a2  --> renamed to --> b2): success.\n");
  // The unknown id sits between two stored ones to show that removal runs in order and stops at
  // the first failure: a1 is gone, zz fails, and b2 is still there for the next command to remove.
  run = RunAdmin({"remove", "agent", "a1", "zz", "b2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "remove agent (a1): success.\n");
  EXPECT_TRUE(run.err.starts_with("remove agent (zz): failed: ")) << run.err;
  EXPECT_EQ(RunAdmin({"remove", "agent", "b2"}).out, "remove agent (b2): success.\n");
  EXPECT_EQ(RunAdmin({"list", "agent"}).err,
            "list agents: failed: No agent has been added yet! Use \"create agent\" command to add agents.\n");
}

TEST_F(AdminFleetTest, ExcludedOptionsNeverReachTheServer) {
  StartFleetAndServer({"--domains", "1", "--machines-per-domain", "1"});
  const RunResult run = RunAdmin({"create", "allocation", "x", "--agents", "d0-m0", "--size", "4"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "flag --agents is mutually exclusive with flag --size.\n");
  // The tool met the server, and made no call beyond the version query.
  EXPECT_NE(FindRecord(server_->Stdout(), "VersionService/GetVersion calling..."), nullptr) << server_->Stdout();
  // The match above shows that calls do appear in the log in this form; without it, this absence
  // would prove nothing.
  EXPECT_EQ(FindRecord(server_->Stdout(), "AdminService/CreateAllocation calling..."), nullptr);
}

// The ranked options of `discover cluster --showjson`.
std::vector<nlohmann::json> RankedOptions(const RunResult& run) {
  // Parsing without exceptions turns malformed output into a discarded value, which is not an
  // object. The failure is then recorded with the tool's output and an empty list goes back to the
  // caller.
  const nlohmann::json reply = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_TRUE(reply.is_object()) << run.out << run.err;
  if (!reply.is_object()) return {};
  return reply["options"].get<std::vector<nlohmann::json>>();
}

// Counts an option's agents from its first domain, taking the domains to be equally large: 2
// domains of 2 agents give 4. The empty case must come first, since domains[0] needs an element.
std::size_t OptionSize(const nlohmann::json& option) {
  const auto& domains = option["qcu_link_domains"];
  return domains.empty() ? 0 : domains.size() * domains[0]["agent_ids"].size();
}

TEST_F(AdminFleetTest, DiscoverClusterRanksTheCablingsOptions) {
  StartFleetAndServer({"--domains", "2", "--machines-per-domain", "2", "--topology", "torus"});
  AddAgents();
  const std::vector<nlohmann::json> options = RankedOptions(RunAdmin({"discover", "cluster", "--showjson"}));
  ASSERT_FALSE(options.empty());
  // Comparing neighbours is enough to prove that sizes never increase along the list. Topology is
  // compared only when size and domain count both tie; then a mesh may not come directly before a
  // torus.
  for (std::size_t i = 1; i < options.size(); ++i) {
    const nlohmann::json& before = options[i - 1];
    const nlohmann::json& after = options[i];
    EXPECT_GE(OptionSize(before), OptionSize(after));
    if (OptionSize(before) == OptionSize(after) && before["num_qculink_domains"] == after["num_qculink_domains"]) {
      EXPECT_FALSE(before["qculink_topology"] == "QCULD_TT_MESH" && after["qculink_topology"] == "QCULD_TT_TORUS")
          << before << after;
    }
  }
  EXPECT_EQ(options[0]["qculink_topology"], "QCULD_TT_TORUS") << options[0];

  // Answering no still counts as success. The input comes from a file and is not echoed, so the
  // reply follows the prompt on the same line.
  RunResult run = RunAdmin({"discover", "cluster", "--add", "0", "-n", "c7"}, "n\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("Do you wish to create the specified cluster? (Y/n) Nothing done. Exiting..\n"))
      << run.out;
  run = RunAdmin({"discover", "cluster", "--add", "0", "-n", "c7"}, "y\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("(Y/n) create cluster (c7): success.\n")) << run.out;
  run = RunAdmin({"list", "cluster"});
  // Four machines with 4 QCUs each make the 16, spread over 2 domains.
  EXPECT_NE(run.out.find("\n c7          | LOOPED      | 2    | TORUS        | 16  \n"), std::string::npos) << run.out;
}

TEST_F(AdminFleetTest, DiscoverAgentListsAnAnnouncement) {
  // Every process of the test shares the network namespace of this one.
  ProgramSetup isolated = Setup();
  isolated.own_network_namespace = true;
  // The sleeping process does nothing but hold the new namespace, which the later processes join
  // through its pid.
  ProgramProcess holder("/bin/sleep", {"600"}, work().parent_path() / "out" / "holder", isolated);
  // An exit within 200 ms is taken to mean that the namespace could not be made, so the test is
  // skipped instead of failed.
  if (const auto ended = holder.WaitFor(std::chrono::milliseconds(200)); ended) {
    GTEST_SKIP() << "cannot make a network namespace here";
  }
  const pid_t network = holder.pid();
  // Linux does not set the multicast flag on loopback by default, and lo is the interface both the
  // server and the announcement are given.
  const auto [ip, ip_args] = InNetworkOf(network, "/usr/sbin/ip", {"link", "set", "lo", "multicast", "on"});
  ASSERT_EQ(ProgramProcess(ip, ip_args, work().parent_path() / "out" / "ip").Wait(), 0);

  const auto fleet = SimulatedFleet::Start(work().parent_path() / "fleet", {"--machines-per-domain", "1"}, network);
  ASSERT_NE(fleet, nullptr);
  InitStorage();
  // Launched directly with the namespace wrapper, so the test itself has to prepare storage first
  // and wait for readiness afterwards.
  const auto [server_program, server_args] =
      InNetworkOf(network, QAVO_SERVER_PROGRAM, {"--listen", "127.0.0.1:0", "-a", "lo"});
  const auto server =
      std::make_unique<ProgramProcess>(server_program, server_args, work().parent_path() / "out" / "server", Setup());
  ASSERT_TRUE(WaitForRecord(*server,
                            [](const nlohmann::json& record) {
                              // The tags are looked up only once the event name matches, because
                              // other records may lack them.
                              return record.value("ev", "") == "starting" &&
                                     record["tags"].value("grpc_server", "").starts_with("Admin");
                            }))
      << server->Stdout() << server->Stderr();

  const std::string port = std::to_string(fleet->ports().at("d0-m0"));
  const std::string id = "127.0.0.1-" + port;
  RunResult run;
  // An announcement can be missed, so every round sends a fresh one before asking again. The loop
  // runs at least once, and on timeout the last output remains for the checks below.
  const auto end = std::chrono::steady_clock::now() + kProgramLimit;
  do {
    fleet->Control("POST", "/announce", R"({"machine": "d0-m0", "interface": "lo", "source": "127.0.0.1"})");
    // The server listens on the namespace's own loopback, so the tool has to run in there to reach
    // it.
    run = RunAdmin({"discover", "agent"}, "", network);
  } while (run.out.find(id) == std::string::npos && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" 127.0.0.1   | " + port + " | lo "), std::string::npos) << run.out;

  run = RunAdmin({"discover", "agent", "--auto-add"}, "", network);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Added agent " + id + "\n");
  // The announced agent is stored by now, so a second pass no longer counts it as new.
  EXPECT_EQ(RunAdmin({"discover", "agent", "-a"}, "", network).out, "No new agents found\n");
  // Locals are destroyed in reverse order: the server goes first, then the fleet, and the
  // namespace holder last.
  server->Signal(SIGTERM);
}

}  // namespace
}  // namespace qavo::test
