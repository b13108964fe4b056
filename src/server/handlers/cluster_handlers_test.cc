// The cluster handlers: clusters made from the connected agents, listed
// without their platform, removed unless a test runs in them, renamed
// unless allocations or partitions name them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qavoadmin.pb.h"
#include "server/handlers/stored_lookups.h"
#include "server/server.h"
#include "testing/model/storage_testing.h"
#include "testing/server/server_handler_testing.h"
#include "testing/server/server_testing.h"

namespace qavo {
namespace {

using ::testing::Return;

// A status that is down also carries an error text. ValidateAgentStatus takes either sign alone as
// not reachable, so the agent "down" fails on both.
yorngrpc::AgentStatus Status(bool up) {
  yorngrpc::AgentStatus status;
  status.set_up(up);
  if (!up) status.set_last_error("Not reachable");
  return status;
}

// Describes a machine with four QCUs, hardware ids 0 to 3, so two agents in one domain give eight
// QCUs. An empty power profile leaves the attribute out of the map instead of storing an empty
// text under its key.
std::shared_ptr<const yorngrpc::InfoReply> Info(yorngrpc::Platform platform, const std::string& power_profile) {
  auto reply = std::make_shared<yorngrpc::InfoReply>();
  reply->set_platform(platform);
  if (!power_profile.empty()) (*reply->mutable_platform_attributes())["power_profile"] = power_profile;
  for (std::uint32_t hw = 0; hw < 4; ++hw) reply->add_qcus()->set_qcu_hw_id(hw);
  return reply;
}

// Sets only the identifier and the agents, in the order given, because that order decides the
// positions of the QCUs in the cluster. The number of domains and both topologies stay open, so
// the tests also see the defaults at work.
yorngrpc::CreateClusterRequest CreateRequest(const std::string& id, const std::vector<std::string>& agents) {
  yorngrpc::CreateClusterRequest request;
  request.mutable_requirements()->set_id(id);
  for (const std::string& agent : agents) request.mutable_requirements()->add_agent_ids(agent);
  return request;
}

class ClusterHandlersTest : public test::HandlerTest {
 protected:
  // A failed ASSERT here leaves SetUp at once, and GoogleTest then skips the test body, so no test
  // runs on a half-filled store.
  void SetUp() override {
    HandlerTest::SetUp();
    // RenameClusterMovesTheRecordAndRewritesTheFile deletes this file and expects to find it again
    // after the rename.
    sd_path_ = folder_ / "targets.json";
    // p2a and p2b answer as qcum-p2 machines, turbo as a qcum-p2.2 machine
    // in turbo; down is connected and silent.
    AgentInspection inspection;
    inspection.infos[AgentID("p2a")] = Info(yorngrpc::PT_QCUM_P2, "default");
    inspection.infos[AgentID("p2b")] = Info(yorngrpc::PT_QCUM_P2, "default");
    inspection.infos[AgentID("turbo")] = Info(yorngrpc::PT_QCUM_P2W, "turbo");
    // The key is present with a null pointer, which is not the same as an absent key: the agent
    // counts as connected but has described nothing.
    inspection.infos[AgentID("down")] = nullptr;
    for (const char* id : {"p2a", "p2b", "turbo"}) inspection.statuses[AgentID(id)] = Status(true);
    inspection.statuses[AgentID("down")] = Status(false);
    // Return keeps a copy of the inspection as it is here, so it must be filled completely before
    // this line. Without argument matchers the answer is the same for whatever arguments a handler
    // passes.
    ON_CALL(fakes_.yorn, InspectAgents).WillByDefault(Return(inspection));
    // All four agents get a record, even the silent one. The "a9" of the refusals is in neither
    // the inspection nor the store.
    for (const char* id : {"p2a", "p2b", "turbo", "down"}) {
      ASSERT_TRUE(store().InsertAgent(AgentID(id), test::Agent(id, 1)));
    }
  }

  const Context ctx_ = Context::Background();

  // Reads the store directly and not through the ListClusters handler, so the tests compare what
  // was kept and not what a reply claims. Sorting makes the comparison independent of the order in
  // which the store lists.
  std::vector<std::string> StoredClusters() {
    const Result<ClusterStates> clusters = store().ListClusters();
    EXPECT_TRUE(clusters);
    std::vector<std::string> ids;
    for (const auto& [id, cluster] : *clusters) ids.push_back(id.String());
    std::ranges::sort(ids);
    return ids;
  }
};

TEST_F(ClusterHandlersTest, CreateClusterStoresTheClusterOfTheConnectedAgents) {
  // p2b is named before p2a on purpose: the domain has to follow the request, not the alphabet.
  const auto reply = server().CreateCluster(ctx_, CreateRequest("c1", {"p2b", "p2a"}));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->cluster_id(), "c1");
  const auto clusters = store().ListClusters();
  ASSERT_TRUE(clusters);
  // The reference points into `clusters`, which therefore has to stay alive until the last check
  // of the specification.
  const yorngrpc::ClusterSpec& spec = *clusters->at(ClusterID("c1")).spec;
  EXPECT_EQ(spec.topology(), yorngrpc::GWLD_TT_LOOPED);
  EXPECT_EQ(spec.platform(), yorngrpc::PT_QCUM_P2);
  ASSERT_EQ(spec.qcu_link_domains_size(), 1);
  // With the number of domains left open there is one domain, and it takes both agents: 2 agents
  // of 4 QCUs each make 8.
  ASSERT_EQ(spec.qcu_link_domains(0).qcus_size(), 8);
  EXPECT_EQ(spec.qcu_link_domains(0).qcus(0).agent_id(), "p2b");
  EXPECT_EQ(spec.qcu_link_domains(0).qcus(7).agent_id(), "p2a");
  // The position runs on from one agent to the next within a domain. p2b takes 0 to 3 and p2a
  // takes 4 to 7, so p2a's last QCU has position 7 although its hardware id is 3.
  EXPECT_EQ(spec.qcu_link_domains(0).qcus(7).topology_id(), 7u);
  const auto created = log_.Events("create_cluster");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["sv"], "notice");
  EXPECT_EQ(created[0]["detail"]["cluster_id"], "c1");
}

TEST_F(ClusterHandlersTest, CreateClusterRefusals) {
  // Two cases lean on this cluster: one asks for its agent p2a, the other for its identifier. p2b
  // stays free, so the cases that name it fail for their own reason and not because it is taken.
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c1", {"p2a"})));
  yorngrpc::CreateClusterRequest gateway_topology = CreateRequest("c2", {"p2b"});
  // The cast carries a number that the enumeration does not declare. The defaults replace only the
  // undefined value, so 7 survives them and reaches the validity check.
  gateway_topology.mutable_requirements()->set_gw_topology(static_cast<yorngrpc::GatewayLinkDomainTopologyType>(7));
  yorngrpc::CreateClusterRequest qcu_link_topology = CreateRequest("c2", {"p2b"});
  qcu_link_topology.mutable_requirements()->set_qculink_topology(static_cast<yorngrpc::QcuLinkDomainTopologyType>(5));
  // The texts are compared whole, so a changed word or prefix in a message fails the case. In the
  // power profile case both agents belong to the same platform family, which leaves the profile as
  // the only difference between them.
  const struct {
    std::string name;
    yorngrpc::CreateClusterRequest request;
    grpc::StatusCode code;
    std::string text;
  } cases[] = {
      {"no requirements", yorngrpc::CreateClusterRequest(), grpc::StatusCode::INVALID_ARGUMENT,
       "is invalid: *protos.ClusterRequirements request is nil"},
      {"an agent twice", CreateRequest("c2", {"p2b", "p2b"}), grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: duplicate agent id found: \"p2b\""},
      {"an agent that is not connected", CreateRequest("c2", {"p2b", "a9"}), grpc::StatusCode::NOT_FOUND,
       "agent \"a9\" is unknown"},
      {"an agent that does not answer", CreateRequest("c2", {"p2b", "down"}), grpc::StatusCode::UNKNOWN,
       "down not reachable"},
      {"incompatible power profiles", CreateRequest("c2", {"p2b", "turbo"}), grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: Agent \"turbo\" with power profile \"turbo\" is incompatible with agent \"p2b\" "
       "with power profile \"default\""},
      {"an agent of another cluster", CreateRequest("c2", {"p2a", "p2b"}), grpc::StatusCode::INVALID_ARGUMENT,
       "can't insert cluster \"c2\": invalid argument: agent \"p2a\" already exists in the cluster \"c1\""},
      {"the identifier taken", CreateRequest("c1", {"p2b"}), grpc::StatusCode::ALREADY_EXISTS,
       "can't insert cluster \"c1\": cluster \"c1\" already exists"},
      {"an undeclared gateway topology", gateway_topology, grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: unknown gateway link domain topology 7"},
      {"an undeclared QCU link topology", qcu_link_topology, grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: unknown QCU link domain topology 5"},
  };
  // The cases share one store and run in order. A request for c2 that was accepted by mistake
  // would take p2b and disturb the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = server().CreateCluster(ctx_, c.request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(test::CallCode(reply.error()), c.code);
    EXPECT_EQ(reply.error().message(), c.text);
  }
  // Checked once after the loop: none of the refused requests may have left a record behind.
  EXPECT_EQ(StoredClusters(), std::vector<std::string>{"c1"});
}

TEST_F(ClusterHandlersTest, ListClustersLeavesThePlatformOut) {
  // Created in the order c2, c1 but expected back as c1, c2, so the reply is ordered by identifier
  // and not by time of creation.
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c2", {"p2b"})));
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c1", {"p2a"})));
  const auto reply = server().ListClusters(ctx_, yorngrpc::ListClustersRequest());
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->clusters_size(), 2);
  EXPECT_EQ(reply->clusters(0).id(), "c1");
  EXPECT_EQ(reply->clusters(1).id(), "c2");
  for (const yorngrpc::Cluster& cluster : reply->clusters()) {
    // An undefined platform here means that the listing left it out, not that the store lacks it:
    // LookupCluster returns PT_QCUM_P2 for a cluster made of the same agent.
    EXPECT_EQ(cluster.spec().platform(), yorngrpc::PT_UNDEFINED);
    EXPECT_EQ(cluster.spec().topology(), yorngrpc::GWLD_TT_LOOPED);
    EXPECT_EQ(cluster.spec().qcu_link_domains(0).qcus_size(), 4);
  }
}

TEST_F(ClusterHandlersTest, RemoveClusterIsRefusedWhileATestRunsInIt) {
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c1", {"p2a"})));
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c2", {"p2b"})));
  TestClusterRunStatus running;
  running.reply.set_cluster_id("c1");
  running.reply.set_test_state(yorngrpc::TCS_RUNNING);
  // The controller goes on reporting a running test in c1 for the rest of this test, also during
  // the removal of c2 below.
  ON_CALL(*fakes_.test_cluster_controller, GetTestStatus).WillByDefault(Return(running));

  yorngrpc::RemoveClusterRequest request;
  request.set_cluster_id("c1");
  const auto busy = server().RemoveCluster(ctx_, request);
  ASSERT_FALSE(busy);
  EXPECT_EQ(test::CallCode(busy.error()), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(busy.error().message(), "cluster \"c1\" is busy: a cluster test is running");
  EXPECT_EQ(log_.Events("test_running_in_cluster").size(), 1u);

  // A test in another cluster does not keep this one.
  request.set_cluster_id("c2");
  // Succeeds although a test is still running, because the running test names c1. What counts is
  // the cluster of the test, not whether one runs at all.
  ASSERT_TRUE(server().RemoveCluster(ctx_, request));
  EXPECT_EQ(StoredClusters(), std::vector<std::string>{"c1"});
  // Two events stand against one removed cluster, so the number of events must not be read as the
  // number of removals.
  EXPECT_EQ(log_.Events("remove_cluster").size(), 2u);
}

TEST_F(ClusterHandlersTest, RemoveClusterPassesOnTheStoresRefusals) {
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c1", {"p2a"})));
  // The allocation holds c1's only agent, which is what blocks the removal of c1. The other case,
  // c9, was never created.
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al1"), test::Allocation({"p2a"})));
  const struct {
    std::string cluster;
    grpc::StatusCode code;
    std::string text;
  } cases[] = {
      {"c9", grpc::StatusCode::NOT_FOUND, "can't remove cluster \"c9\": cluster \"c9\" is unknown"},
      {"c1", grpc::StatusCode::INVALID_ARGUMENT,
       "can't remove cluster \"c1\": invalid argument: agent \"p2a\" already exists in the allocation \"al1\" in "
       "cluster \"c1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cluster);
    yorngrpc::RemoveClusterRequest request;
    request.set_cluster_id(c.cluster);
    const auto reply = server().RemoveCluster(ctx_, request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(test::CallCode(reply.error()), c.code);
    EXPECT_EQ(reply.error().message(), c.text);
  }
}

TEST_F(ClusterHandlersTest, RenameClusterMovesTheRecordAndRewritesTheFile) {
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c1", {"p2a"})));
  // With the file gone beforehand, its existence at the end can only come from the rename.
  std::filesystem::remove(sd_path_);
  yorngrpc::RenameClusterRequest request;
  request.set_old_cluster_id("c1");
  request.set_new_cluster_id("c2");
  const auto reply = server().RenameCluster(ctx_, request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->new_cluster_id(), "c2");
  // Comparing the whole list shows both halves of the move: c2 is there and c1 is gone.
  EXPECT_EQ(StoredClusters(), std::vector<std::string>{"c2"});
  EXPECT_TRUE(std::filesystem::exists(sd_path_));
}

TEST_F(ClusterHandlersTest, RenameClusterRefusals) {
  // Each cluster serves its own refusal. c1 has neither an allocated agent nor a partition, c2 has
  // the allocated agent p2b, and c3 is named by a partition while its agent turbo is in no
  // allocation. So c3 can only fail on the partition, and c1 gets as far as the taken identifier.
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c1", {"p2a"})));
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c2", {"p2b"})));
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c3", {"turbo"})));
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al1"), test::Allocation({"p2b"})));
  // A partition of al1 that names c3.
  ASSERT_TRUE(store().InsertPartition({AllocationID("al1"), PartitionID("p1")}, test::Partition("c3")));
  const struct {
    std::string name, current, renamed;
    grpc::StatusCode code;
    std::string text;
  } cases[] = {
      {"blank new identifier", "c1", "  ", grpc::StatusCode::INVALID_ARGUMENT, "cluster \"  \" is invalid"},
      {"unknown cluster", "c9", "c8", grpc::StatusCode::NOT_FOUND, "cluster \"c9\" is unknown"},
      {"an agent allocated", "c2", "c8", grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: agent \"p2b\" already exists in the allocation \"al1\" in cluster \"c2\""},
      {"a partition in it", "c3", "c8", grpc::StatusCode::INVALID_ARGUMENT,
       "invalid argument: cluster \"c3\" has still partition \"p1\""},
      {"new identifier taken", "c1", "c2", grpc::StatusCode::ALREADY_EXISTS,
       "can't rename cluster \"c1\" to \"c2\": cluster \"c2\" already exists"},
  };
  // The blank identifier consists of two spaces, so a check for an empty text alone would let it
  // through. The message quotes it unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    yorngrpc::RenameClusterRequest request;
    request.set_old_cluster_id(c.current);
    request.set_new_cluster_id(c.renamed);
    const auto reply = server().RenameCluster(ctx_, request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(test::CallCode(reply.error()), c.code);
    EXPECT_EQ(reply.error().message(), c.text);
  }
  EXPECT_EQ(StoredClusters(), (std::vector<std::string>{"c1", "c2", "c3"}));
  // The allocations' agents outside the cluster are logged one by one.
  const auto agents = log_.Events("rename_cluster");
  // Calling back() on an empty vector is undefined, so this has to be an ASSERT that ends the
  // test.
  ASSERT_FALSE(agents.empty());
  // The last event belongs to the last case, the rename of c1 to c2. p2b is allocated in al1 but
  // is not an agent of c1, hence the entry.
  EXPECT_EQ(agents.back()["detail"], (nlohmann::json{{"cluster", "c1"}, {"allocation_id", "al1"}, {"agentID", "p2b"}}));
}

// The cluster lookup that the cluster-test handlers use.
TEST_F(ClusterHandlersTest, LookupClusterGivesTheStoredDefinition) {
  ASSERT_TRUE(server().CreateCluster(ctx_, CreateRequest("c1", {"p2a"})));
  // Calls the lookup on the store itself, without a request to the server in between.
  const Result<yorngrpc::Cluster> found = LookupCluster(store(), ClusterID("c1"));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->id(), "c1");
  // Unlike the listing, with its platform.
  EXPECT_EQ(found->spec().platform(), yorngrpc::PT_QCUM_P2);
  const Result<yorngrpc::Cluster> missing = LookupCluster(store(), ClusterID("c9"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(test::CallCode(missing.error()), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(missing.error().message(), "cluster \"c9\" is unknown");
}

}  // namespace
}  // namespace qavo
