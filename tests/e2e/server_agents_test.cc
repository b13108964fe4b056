// qavo-server with a simulated fleet, both as processes, driven through the
// client API: agents and a cluster are created, listed, renamed and
// removed; the service-discovery file and the gauges follow every change;
// a restarted server reconnects the stored agents.
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qavoadmin.grpc.pb.h"
#include "fleet_server_testing.h"

namespace qavo::test {
namespace {

// The service-discovery file of agents each with the default exporter.
std::string Targets(const std::vector<std::string>& agents) {
  std::string text = "[";
  const char* separator = "\n";
  for (const std::string& id : agents) {
    text += separator;
    text += "  {\n    \"targets\": [\n      \"127.0.0.1:2112/metrics\"\n    ],\n    \"labels\": {\n      \"agent_id\": \"" +
            id + "\"\n    }\n  }";
    separator = ",\n";
  }
  return text + (agents.empty() ? "]" : "\n]");
}

class ServerAgentsTest : public FleetServerFixture {
 protected:
  void SetUp() override {
    FleetServerFixture::SetUp();
    // One domain of three qcum-p2 machines, none of them stored yet.
    StartFleet({"--machines-per-domain", "3"});
    std::filesystem::remove(work() / "qavo-server.json");
    InitStorage();
    for (const nlohmann::json& machine : nlohmann::json::parse(Control("GET", "/machines").body)) {
      ports_.push_back(machine["port"].get<std::uint32_t>());
    }
    ASSERT_EQ(ports_.size(), 3u);
  }

  std::unique_ptr<ProgramProcess> Start(const std::string& name = "server") {
    auto server = StartServer({"--listen", "127.0.0.1:0", "--exporter-activate", "--exporter-listen", "127.0.0.1:0",
                               "--prometheus-sd-config-file", "targets.json"},
                              Setup(), name);
    if (server != nullptr) admin_ = yorngrpc::AdminService::NewStub(Insecure(SocketTarget()));
    return server;
  }

  // Calls `method` of the administrator service with `request`; the reply
  // goes to `reply`.
  template <typename Request, typename Reply>
  grpc::Status Call(grpc::Status (yorngrpc::AdminService::Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                    const Request& request, Reply* reply) {
    return ((*admin_).*method)(CallContext().get(), request, reply);
  }

  grpc::Status CreateAgent(const std::string& id, std::uint32_t port) {
    yorngrpc::CreateAgentRequest request;
    request.mutable_agent()->set_id(id);
    request.mutable_agent()->mutable_spec()->set_host("127.0.0.1");
    request.mutable_agent()->mutable_spec()->set_port(port);
    request.set_validate(true);
    yorngrpc::CreateAgentReply reply;
    return Call(&yorngrpc::AdminService::Stub::CreateAgent, request, &reply);
  }

  grpc::Status CreateCluster(const std::string& id, const std::vector<std::string>& agents, std::uint32_t domains = 0) {
    yorngrpc::CreateClusterRequest request;
    request.mutable_requirements()->set_id(id);
    for (const std::string& agent : agents) request.mutable_requirements()->add_agent_ids(agent);
    request.mutable_requirements()->set_num_qculink_domains(domains);
    yorngrpc::CreateClusterReply reply;
    return Call(&yorngrpc::AdminService::Stub::CreateCluster, request, &reply);
  }

  yorngrpc::ListAgentsReply ListAgents() {
    yorngrpc::ListAgentsReply reply;
    const grpc::Status status = Call(&yorngrpc::AdminService::Stub::ListAgents, yorngrpc::ListAgentsRequest(), &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }

  // The server's gauges as its exporter shows them.
  static std::string Gauge(ProgramProcess& server, const std::string& name) {
    const std::optional<int> port = MetricsPort(server);
    if (!port) return "no exporter";
    const std::string body = HttpGet(*port, "/metrics");
    const auto at = body.find("\n" + name + " ");
    if (at == std::string::npos) return "no " + name;
    return body.substr(at + 1, body.find('\n', at + 1) - at - 1);
  }

  std::string SDFile() const { return ReadFile(work() / "targets.json"); }

  std::vector<std::uint32_t> ports_;
  std::unique_ptr<yorngrpc::AdminService::Stub> admin_;
};

TEST_F(ServerAgentsTest, AgentsAndAClusterThroughTheirLifeCycle) {
  const auto server = Start();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(SDFile(), "[]");

  ASSERT_TRUE(CreateAgent("m0", ports_[0]).ok());
  ASSERT_TRUE(CreateAgent("m1", ports_[1]).ok());
  EXPECT_EQ(SDFile(), Targets({"m0", "m1"}));
  EXPECT_EQ(Gauge(*server, "qavo_num_agents"), "qavo_num_agents 2");

  const yorngrpc::ListAgentsReply agents = ListAgents();
  ASSERT_EQ(agents.entries_size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(agents.entries(i).agent().id(), "m" + std::to_string(i));
    EXPECT_TRUE(agents.entries(i).status().up()) << agents.entries(i).status().last_error();
    EXPECT_EQ(agents.entries(i).info().platform(), yorngrpc::PT_QCUM_P2);
    EXPECT_EQ(agents.entries(i).info().qcus_size(), 4);
  }

  ASSERT_TRUE(CreateCluster("c1", {"m0", "m1"}).ok());
  yorngrpc::ListClustersReply clusters;
  ASSERT_TRUE(Call(&yorngrpc::AdminService::Stub::ListClusters, yorngrpc::ListClustersRequest(), &clusters).ok());
  ASSERT_EQ(clusters.clusters_size(), 1);
  EXPECT_EQ(clusters.clusters(0).id(), "c1");
  EXPECT_EQ(clusters.clusters(0).spec().qcu_link_domains(0).qcus_size(), 8);
  EXPECT_EQ(clusters.clusters(0).spec().platform(), yorngrpc::PT_UNDEFINED);
  EXPECT_EQ(Gauge(*server, "qavo_num_clusters"), "qavo_num_clusters 1");

  // A renamed cluster keeps its agents; an agent of a cluster can be
  // neither renamed nor removed.
  yorngrpc::RenameClusterRequest rename_cluster;
  rename_cluster.set_old_cluster_id("c1");
  rename_cluster.set_new_cluster_id("fabric");
  yorngrpc::RenameClusterReply renamed_cluster;
  ASSERT_TRUE(Call(&yorngrpc::AdminService::Stub::RenameCluster, rename_cluster, &renamed_cluster).ok());
  EXPECT_EQ(renamed_cluster.new_cluster_id(), "fabric");
  yorngrpc::RenameAgentRequest rename_agent;
  rename_agent.set_old_agent_id("m0");
  rename_agent.set_new_agent_id("m0-new");
  yorngrpc::RenameAgentReply renamed_agent;
  const grpc::Status in_cluster = Call(&yorngrpc::AdminService::Stub::RenameAgent, rename_agent, &renamed_agent);
  EXPECT_EQ(in_cluster.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(in_cluster.error_message(), "invalid argument: agent \"m0\" already exists in the cluster \"fabric\"");

  yorngrpc::RemoveClusterRequest remove_cluster;
  remove_cluster.set_cluster_id("fabric");
  yorngrpc::RemoveClusterReply removed_cluster;
  ASSERT_TRUE(Call(&yorngrpc::AdminService::Stub::RemoveCluster, remove_cluster, &removed_cluster).ok());
  EXPECT_EQ(Gauge(*server, "qavo_num_clusters"), "qavo_num_clusters 0");

  // Out of the cluster, the agent is renamed with its connection.
  ASSERT_TRUE(Call(&yorngrpc::AdminService::Stub::RenameAgent, rename_agent, &renamed_agent).ok());
  EXPECT_EQ(SDFile(), Targets({"m0-new", "m1"}));
  const yorngrpc::ListAgentsReply after_rename = ListAgents();
  ASSERT_EQ(after_rename.entries_size(), 2);
  EXPECT_EQ(after_rename.entries(0).agent().id(), "m0-new");
  EXPECT_TRUE(after_rename.entries(0).status().up());

  yorngrpc::RemoveAgentRequest remove_agent;
  remove_agent.set_agent_id("m1");
  yorngrpc::RemoveAgentReply removed_agent;
  ASSERT_TRUE(Call(&yorngrpc::AdminService::Stub::RemoveAgent, remove_agent, &removed_agent).ok());
  EXPECT_EQ(SDFile(), Targets({"m0-new"}));
  EXPECT_EQ(ListAgents().entries_size(), 1);
  EXPECT_EQ(Gauge(*server, "qavo_num_agents"), "qavo_num_agents 1");
  EXPECT_EQ(Stop(*server), 0);
}

TEST_F(ServerAgentsTest, RefusalsKeepTheirCodesAndTexts) {
  const auto server = Start();
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(CreateAgent("m0", ports_[0]).ok());
  ASSERT_TRUE(CreateAgent("m1", ports_[1]).ok());
  ASSERT_TRUE(CreateAgent("m2", ports_[2]).ok());
  // d0-m2 is stored and connected, but does not answer.
  ASSERT_EQ(Control("POST", "/machines/d0-m2/stop").status, 200);
  const struct {
    std::string name;
    grpc::Status status;
    grpc::StatusCode code;
    std::string text;
  } cases[] = {
      {"an agent created twice", CreateAgent("m0", ports_[0]), grpc::StatusCode::ALREADY_EXISTS,
       "can't insert agent \"m0\": agent \"m0\" already exists"},
      {"a cluster over an unknown agent", CreateCluster("c1", {"m0", "m9"}), grpc::StatusCode::NOT_FOUND,
       "agent \"m9\" is unknown"},
      {"agents that do not divide into the domains", CreateCluster("c1", {"m0", "m1", "m2"}, 2),
       grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: number of agents (3) needs to be divisible by number of QLDs (2)"},
      {"more domains than agents", CreateCluster("c1", {"m0", "m1"}, 3), grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: number of QLDs (3) cannot be greater than number of agents (2)"},
      {"a cluster over an agent that does not answer", CreateCluster("c1", {"m0", "m2"}), grpc::StatusCode::UNKNOWN,
       "m2 not reachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status.error_code(), c.code);
    EXPECT_EQ(c.status.error_message(), c.text);
  }
  EXPECT_EQ(Stop(*server), 0);
}

TEST_F(ServerAgentsTest, ARestartedServerReconnectsTheStoredAgents) {
  {
    const auto first = Start("first");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(CreateAgent("m0", ports_[0]).ok());
    ASSERT_TRUE(CreateAgent("m1", ports_[1]).ok());
    ASSERT_TRUE(CreateCluster("c1", {"m0", "m1"}).ok());
    EXPECT_EQ(Stop(*first), 0);
  }
  std::filesystem::remove(work() / "targets.json");

  const auto second = Start("second");
  ASSERT_NE(second, nullptr);
  int reopened = 0;
  for (const nlohmann::json& record : Records(second->Stdout())) {
    reopened += record.value("ev", "") == "startup_open_agent" ? 1 : 0;
  }
  EXPECT_EQ(reopened, 2);
  EXPECT_EQ(SDFile(), Targets({"m0", "m1"}));
  const yorngrpc::ListAgentsReply agents = ListAgents();
  ASSERT_EQ(agents.entries_size(), 2);
  for (const auto& entry : agents.entries()) EXPECT_TRUE(entry.status().up()) << entry.agent().id();
  EXPECT_EQ(Gauge(*second, "qavo_num_clusters"), "qavo_num_clusters 1");
  EXPECT_EQ(Stop(*second), 0);
}

}  // namespace
}  // namespace qavo::test
