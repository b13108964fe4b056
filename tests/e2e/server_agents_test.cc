// qavo-server with a simulated fleet, both as processes, driven through the
// client API: agents and a cluster are created, listed, renamed and
// removed; the service-discovery file and the gauges follow every change;
// a restarted server reconnects the stored agents.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "partition_api_testing.h"
#include "refusal_table_testing.h"

namespace qavo::test {
namespace {

// The service-discovery file of agents each with the default exporter.
std::string Targets(const std::vector<std::string>& agents) {
  // The text is built by hand and compared whole, so spacing and the order of the agents count as
  // much as the content.
  std::string text = "[";
  // The first entry needs only a line break after the bracket; from the second on the separator is
  // ",\n", which leaves no comma after the last entry.
  const char* separator = "\n";
  for (const std::string& id : agents) {
    text += separator;
    // All agents share one target address, because the simulated machines are on the loopback
    // address, so the agent_id label is what tells the entries apart.
    text +=
        "  {\n    \"targets\": [\n      \"127.0.0.1:2112/metrics\"\n    ],\n    \"labels\": {\n      \"agent_id\": \"" +
        id + "\"\n    }\n  }";
    separator = ",\n";
  }
  // Without agents the loop adds no line break, so the result is exactly "[]"; otherwise the
  // closing bracket stands on a line of its own.
  return text + (agents.empty() ? "]" : "\n]");
}

// Starts the simulated machines but not the server: each test calls Start itself, since one of
// them starts the server twice on the same storage.
class ServerAgentsTest : public PartitionApiFixture {
 protected:
  void SetUp() override {
    PartitionApiFixture::SetUp();
    // One domain of three qcum-p2 machines, none of them stored yet.
    StartFleet({"--machines-per-domain", "3"});
    // The state file goes before InitStorage runs, so that the tests begin without stored agents.
    // The expected "[]" and the first creation of "m0" both depend on this.
    std::filesystem::remove(work() / "qavo-server.json");
    InitStorage();
    // Ports are taken in the order of the simulator's listing. The refusal test stores the machine
    // at ports_[2] as "m2" and then stops d0-m2 by name, so the third port has to be that
    // machine's.
    for (const nlohmann::json& machine : nlohmann::json::parse(Control("GET", "/machines").body)) {
      ports_.push_back(machine["port"].get<std::uint32_t>());
    }
    // The tests index ports_ from 0 to 2 without checking, so a shorter listing has to end the
    // test here.
    ASSERT_EQ(ports_.size(), 3u);
  }

  // Port 0 lets the system choose free ports for the API and for the exporter, so Gauge has to ask
  // for the exporter's port instead of knowing it. The relative name targets.json has to resolve
  // to the work folder, where SDFile reads it.
  void Start() {
    StartController({"--listen", "127.0.0.1:0", "--exporter-activate", "--exporter-listen", "127.0.0.1:0",
                     "--prometheus-sd-config-file", "targets.json"});
  }

  // Creates an agent, validated, on the machine at `port`.
  grpc::Status CreateValidAgent(const std::string& id, std::uint32_t port) {
    return CreateAgent(id, port, /*validate=*/true).status;
  }

  yorngrpc::ListAgentsReply ListAgents() {
    const Answer<yorngrpc::ListAgentsReply> listed =
        Admin(&yorngrpc::AdminService::Stub::ListAgents, yorngrpc::ListAgentsRequest());
    // A failed call is recorded but the reply is still returned, so callers assert the number of
    // entries before they index them.
    EXPECT_TRUE(listed.status.ok()) << listed.status.error_message();
    return listed.reply;
  }

  // The server's gauges as its exporter shows them.
  std::string Gauge(const std::string& name) {
    // Failures come back as text, such as "no exporter", so that a failed comparison shows the
    // reason. The port is looked up on every call, as a restarted server may have another one.
    const std::optional<int> port = MetricsPort(*server_);
    if (!port) return "no exporter";
    const std::string body = HttpGet(*port, "/metrics");
    // The line break before the name and the space after it make this match a whole sample line,
    // not a "# HELP" line or a longer name with the same beginning.
    const auto at = body.find("\n" + name + " ");
    if (at == std::string::npos) return "no " + name;
    // `at` is the line break before the sample. With it at 10 and the next one at 28, the result
    // is 28 - 10 - 1 = 17 characters from 11 on: "qavo_num_agents 2".
    return body.substr(at + 1, body.find('\n', at + 1) - at - 1);
  }

  std::string SDFile() const { return ReadFile(work() / "targets.json"); }

  std::vector<std::uint32_t> ports_;
};

// The steps build on each other: the agents must exist before the cluster, and the cluster must be
// gone before m0 can be renamed and m1 removed.
TEST_F(ServerAgentsTest, AgentsAndAClusterThroughTheirLifeCycle) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The server writes the file at its start even when it has no agent to put in it.
  EXPECT_EQ(SDFile(), "[]");

  ASSERT_TRUE(CreateValidAgent("m0", ports_[0]).ok());
  ASSERT_TRUE(CreateValidAgent("m1", ports_[1]).ok());
  // The file is read right after the reply, without waiting, so the server has to have written it
  // by the time it answers the creation. The later checks of the file rely on the same order.
  EXPECT_EQ(SDFile(), Targets({"m0", "m1"}));
  EXPECT_EQ(Gauge("qavo_num_agents"), "qavo_num_agents 2");

  const yorngrpc::ListAgentsReply agents = ListAgents();
  ASSERT_EQ(agents.entries_size(), 2);
  // Entries are compared by position, so the listing has to come in the order m0, m1.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(agents.entries(i).agent().id(), "m" + std::to_string(i));
    EXPECT_TRUE(agents.entries(i).status().up()) << agents.entries(i).status().last_error();
    EXPECT_EQ(agents.entries(i).info().platform(), yorngrpc::PT_QCUM_P2);
    EXPECT_EQ(agents.entries(i).info().qcus_size(), 4);
  }

  ASSERT_TRUE(CreateCluster("c1", {"m0", "m1"}).status.ok());
  const Answer<yorngrpc::ListClustersReply> clusters =
      Admin(&yorngrpc::AdminService::Stub::ListClusters, yorngrpc::ListClustersRequest());
  ASSERT_TRUE(clusters.status.ok());
  ASSERT_EQ(clusters.reply.clusters_size(), 1);
  EXPECT_EQ(clusters.reply.clusters(0).id(), "c1");
  // Two machines of 4 QCUs each give 8 in the cluster's single domain.
  EXPECT_EQ(clusters.reply.clusters(0).spec().qcu_link_domains(0).qcus_size(), 8);
  // The cluster's platform reads as undefined even though both of its agents report PT_QCUM_P2.
  EXPECT_EQ(clusters.reply.clusters(0).spec().platform(), yorngrpc::PT_UNDEFINED);
  EXPECT_EQ(Gauge("qavo_num_clusters"), "qavo_num_clusters 1");

  // A renamed cluster keeps its agents; an agent of a cluster can be
  // neither renamed nor removed.
  const Answer<yorngrpc::RenameClusterReply> renamed_cluster = RenameCluster("c1", "fabric");
  ASSERT_TRUE(renamed_cluster.status.ok());
  EXPECT_EQ(renamed_cluster.reply.new_cluster_id(), "fabric");
  // The refusal has to name "fabric", which shows that the agent's membership followed the
  // renaming of the cluster.
  const grpc::Status in_cluster = RenameAgent("m0", "m0-new").status;
  EXPECT_EQ(in_cluster.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(in_cluster.error_message(), "invalid argument: agent \"m0\" already exists in the cluster \"fabric\"");

  // Removing the cluster releases both agents but leaves them stored, which the renaming and the
  // removal below need.
  ASSERT_TRUE(RemoveCluster("fabric").status.ok());
  EXPECT_EQ(Gauge("qavo_num_clusters"), "qavo_num_clusters 0");

  // Out of the cluster, the agent is renamed with its connection.
  ASSERT_TRUE(RenameAgent("m0", "m0-new").status.ok());
  EXPECT_EQ(SDFile(), Targets({"m0-new", "m1"}));
  const yorngrpc::ListAgentsReply after_rename = ListAgents();
  ASSERT_EQ(after_rename.entries_size(), 2);
  EXPECT_EQ(after_rename.entries(0).agent().id(), "m0-new");
  // The agent is up under its new identifier in the very next listing, with no step in between to
  // connect it again.
  EXPECT_TRUE(after_rename.entries(0).status().up());

  ASSERT_TRUE(RemoveAgent("m1").status.ok());
  EXPECT_EQ(SDFile(), Targets({"m0-new"}));
  EXPECT_EQ(ListAgents().entries_size(), 1);
  EXPECT_EQ(Gauge("qavo_num_agents"), "qavo_num_agents 1");
  StopController();
}

// The set-up gives the rows each kind of agent they need: m0 in a cluster and an allocation, m1 in
// the same cluster, and m2 stored but in no cluster.
TEST_F(ServerAgentsTest, RefusalsKeepTheirCodesAndTexts) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(CreateValidAgent("m0", ports_[0]).ok());
  ASSERT_TRUE(CreateValidAgent("m1", ports_[1]).ok());
  ASSERT_TRUE(CreateValidAgent("m2", ports_[2]).ok());
  ASSERT_TRUE(CreateCluster("c1", {"m0", "m1"}).status.ok());
  // The allocation takes 4 of the cluster's 8 QCUs, as many as one machine has; the texts expected
  // below name m0 as the allocated agent.
  ASSERT_TRUE(CreateAllocation("al1", "c1", 4).status.ok());
  // d0-m2 is stored and connected, but does not answer.
  ASSERT_EQ(Control("POST", "/machines/d0-m2/stop").status, 200);
  // The identifier is set and only the specification is left out, so the refusal can't come from a
  // blank identifier.
  yorngrpc::CreateAgentRequest without_spec;
  without_spec.mutable_agent()->set_id("m9");
  // Seventeen is one over the limit of 16. None of these agents is stored, so the expected text
  // also shows that the number is checked before the agents are looked up.
  std::vector<std::string> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back("a" + std::to_string(i));
  // The calls run from top to bottom while the array is initialised. Each one must be refused and
  // so leave the state as it was: the rows that try to create "c2" can share that name only
  // because none of them succeeds.
  const Refusal refusals[] = {
      {"an agent created twice", CreateValidAgent("m0", ports_[0]), grpc::StatusCode::ALREADY_EXISTS,
       "can't insert agent \"m0\": agent \"m0\" already exists"},
      {"an agent at another agent's address", CreateAgent("m9", ports_[0]).status, grpc::StatusCode::ALREADY_EXISTS,
       "can't insert agent \"m9\": agent with the same host:port already exists: \"m0\""},
      {"an agent of a blank identifier", CreateAgent(" ", ports_[0]).status, grpc::StatusCode::INVALID_ARGUMENT,
       "agent \" \" is invalid"},
      {"an agent without specification", Admin(&yorngrpc::AdminService::Stub::CreateAgent, without_spec).status,
       grpc::StatusCode::INVALID_ARGUMENT, "agent \"m9\" is invalid"},
      {"an unknown agent removed", RemoveAgent("m9").status, grpc::StatusCode::NOT_FOUND,
       "can't remove agent \"m9\": agent \"m9\" is unknown"},
      {"an agent of a cluster removed", RemoveAgent("m0").status, grpc::StatusCode::INVALID_ARGUMENT,
       "can't remove agent \"m0\": invalid argument: agent \"m0\" already exists in the cluster \"c1\""},
      {"an unknown agent renamed", RenameAgent("m9", "m10").status, grpc::StatusCode::NOT_FOUND,
       "agent \"m9\" is unknown"},
      {"an agent renamed to a blank identifier", RenameAgent("m2", " ").status, grpc::StatusCode::INVALID_ARGUMENT,
       "agent \" \" is invalid"},
      {"an agent renamed to a stored one", RenameAgent("m2", "m1").status, grpc::StatusCode::ALREADY_EXISTS,
       "can't rename agent \"m2\" to \"m1\": agent \"m1\" already exists"},
      {"a cluster without requirements",
       Admin(&yorngrpc::AdminService::Stub::CreateCluster, yorngrpc::CreateClusterRequest()).status,
       grpc::StatusCode::INVALID_ARGUMENT, "is invalid: *protos.ClusterRequirements request is nil"},
      {"a cluster without agents", CreateCluster("c2", {}).status, grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: at least one agent id must be provided"},
      {"a cluster naming an agent twice", CreateCluster("c2", {"m2", "m2"}).status, grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: duplicate agent id found: \"m2\""},
      {"a cluster over an unknown agent", CreateCluster("c2", {"m0", "m9"}).status, grpc::StatusCode::NOT_FOUND,
       "agent \"m9\" is unknown"},
      {"agents that do not divide into the domains", CreateCluster("c2", {"m0", "m1", "m2"}, 2).status,
       grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: number of agents (3) needs to be divisible by number of QLDs (2)"},
      {"more domains than agents", CreateCluster("c2", {"m0", "m1"}, 3).status, grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: number of QLDs (3) cannot be greater than number of agents (2)"},
      {"more than 16 agents in a domain", CreateCluster("c2", seventeen).status, grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: more than 16 agents (64 QCUs) per QLD is not supported"},
      {"a cluster over an agent that does not answer", CreateCluster("c2", {"m0", "m2"}).status,
       grpc::StatusCode::UNKNOWN, "m2 not reachable"},
      {"a cluster created twice", CreateCluster("c1", {"m0", "m1"}).status, grpc::StatusCode::ALREADY_EXISTS,
       "can't insert cluster \"c1\": cluster \"c1\" already exists"},
      {"a cluster over an agent of another cluster", CreateCluster("c2", {"m0"}).status,
       grpc::StatusCode::INVALID_ARGUMENT,
       "can't insert cluster \"c2\": invalid argument: agent \"m0\" already exists in the cluster \"c1\""},
      {"an unknown cluster removed", RemoveCluster("c9").status, grpc::StatusCode::NOT_FOUND,
       "can't remove cluster \"c9\": cluster \"c9\" is unknown"},
      {"a cluster with allocated agents removed", RemoveCluster("c1").status, grpc::StatusCode::INVALID_ARGUMENT,
       "can't remove cluster \"c1\": invalid argument: agent \"m0\" already exists in the allocation \"al1\" in "
       "cluster \"c1\""},
      {"an unknown cluster renamed", RenameCluster("c9", "c10").status, grpc::StatusCode::NOT_FOUND,
       "cluster \"c9\" is unknown"},
      {"a cluster renamed to a blank identifier", RenameCluster("c1", " ").status, grpc::StatusCode::INVALID_ARGUMENT,
       "cluster \" \" is invalid"},
      {"a cluster with allocated agents renamed", RenameCluster("c1", "c2").status, grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: agent \"m0\" already exists in the allocation \"al1\" in cluster \"c1\""},
  };
  // Comparing starts after the last call has returned, so a row with a wrong answer doesn't keep
  // the others from being checked.
  ExpectRefusals(refusals);
  StopController();
}

TEST_F(ServerAgentsTest, ARestartedServerReconnectsTheStoredAgents) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(CreateValidAgent("m0", ports_[0]).ok());
  ASSERT_TRUE(CreateValidAgent("m1", ports_[1]).ok());
  ASSERT_TRUE(CreateCluster("c1", {"m0", "m1"}).status.ok());
  ASSERT_NO_FATAL_FAILURE(StopController());
  // With the old file gone, the one read below can only have been written by the restarted server.
  std::filesystem::remove(work() / "targets.json");

  ASSERT_NO_FATAL_FAILURE(Start());
  // server_ is the second process by now, so its standard output holds no records of the first
  // run. Records without an "ev" field fall back to the empty string and don't count.
  int reopened = 0;
  for (const nlohmann::json& record : Records(server_->Stdout())) {
    reopened += record.value("ev", "") == "startup_open_agent" ? 1 : 0;
  }
  EXPECT_EQ(reopened, 2);
  // No request has changed an agent since the restart, so the file has to come from the start
  // itself.
  EXPECT_EQ(SDFile(), Targets({"m0", "m1"}));
  const yorngrpc::ListAgentsReply agents = ListAgents();
  ASSERT_EQ(agents.entries_size(), 2);
  for (const auto& entry : agents.entries()) EXPECT_TRUE(entry.status().up()) << entry.agent().id();
  // The cluster was restored from storage too, as this run never created one.
  EXPECT_EQ(Gauge("qavo_num_clusters"), "qavo_num_clusters 1");
  StopController();
}

}  // namespace
}  // namespace qavo::test
