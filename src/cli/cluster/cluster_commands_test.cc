// The cluster commands as an administrator meets them, run in-process
// against a fake controller: what each sends, prints and refuses.
#include "cli/cluster/cluster_commands.h"

#include <grpcpp/support/status_code_enum.h>
#include <gtest/gtest.h>

#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "testing/cli/tool_run_testing.h"

namespace qavo::cli::cluster_commands_tests {
namespace {

// Method paths tell the fake controller which call a reply, an error or a handler belongs to.
constexpr char kCreateCluster[] = QAVO_RPC_METHOD_PATH(AdminService, CreateCluster);
constexpr char kCreateAllocation[] = QAVO_RPC_METHOD_PATH(AdminService, CreateAllocation);
constexpr char kGetAllocation[] = QAVO_RPC_METHOD_PATH(AdminService, GetAllocation);
constexpr char kRemoveAllocation[] = QAVO_RPC_METHOD_PATH(AdminService, RemoveAllocation);
constexpr char kRemoveCluster[] = QAVO_RPC_METHOD_PATH(AdminService, RemoveCluster);
constexpr char kListClusters[] = QAVO_RPC_METHOD_PATH(AdminService, ListClusters);

// A looped cluster c1 with a mesh domain of five QCUs and one of two.
yorngrpc::Cluster MeshCluster() {
  // The expected tables depend on these figures: two domains and 5 + 2 = 7 QCUs in all.
  yorngrpc::Cluster cluster;
  cluster.set_id("c1");
  cluster.mutable_spec()->set_topology(yorngrpc::GWLD_TT_LOOPED);
  for (int domain = 0; domain < 2; ++domain) {
    yorngrpc::QcuLinkDomainSpec& spec = *cluster.mutable_spec()->add_qcu_link_domains();
    spec.set_topology(yorngrpc::QCULD_TT_MESH);
    // Five QCUs overflow a table row of four, so the first domain needs a second row; the two of
    // the other domain fit in one.
    for (std::uint32_t i = 0; i < (domain == 0 ? 5u : 2u); ++i) {
      yorngrpc::QcuLinkDomainQcu& qcu = *spec.add_qcus();
      qcu.set_agent_id(domain == 0 ? "a1" : "a2");
      // Both ids are the index within the domain and start again at 0 in the second one, so the
      // agent is what tells the first QCUs of the two domains apart.
      qcu.set_qcu_hw_id(i);
      qcu.set_topology_id(i);
    }
  }
  return cluster;
}

// Runs the tool against a fake controller on which creating a cluster and creating an allocation
// both succeed from the start. A test that needs another outcome replaces the reply with SetReply,
// SetError or SetHandler before its run.
class ClusterCommandsTest : public test::FakeControllerToolTest {
 protected:
  ClusterCommandsTest() {
    yorngrpc::CreateClusterReply created;
    created.set_cluster_id("c1");
    controller_.SetReply(kCreateCluster, created);
    controller_.SetReply(kCreateAllocation, yorngrpc::CreateAllocationReply());
  }

  // Sets what the controller knows as its clusters. The tests of `get cluster` prepare nothing
  // else, because the tool finds a single cluster by searching this same list.
  void ReplyClusters(const std::vector<yorngrpc::Cluster>& clusters) {
    yorngrpc::ListClustersReply reply;
    for (const auto& cluster : clusters) *reply.add_clusters() = cluster;
    controller_.SetReply(kListClusters, reply);
  }
};

// Follows one command line with every create option but the allocation switch into the two
// requests it causes. The allocation must come second, as it refers to the cluster by id.
TEST_F(ClusterCommandsTest, CreateClusterSendsTheClusterThenItsAllocation) {
  const test::ToolRun run = Admin({"create", "cluster", "c1", "--agents", "b,a", "--agents", "c", "-t", "torus",
                                   "--cluster-topology", "switched", "--num-qculinkdomains", "3"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "create cluster (c1): success.\ncreate allocation (c1): success.\n");
  // An ASSERT, because the checks below take requests 0 and 1 and make no sense unless exactly
  // these two calls were made.
  ASSERT_EQ(Methods(), (std::vector<std::string>{"CreateCluster", "CreateAllocation"}));
  const yorngrpc::ClusterRequirements& requirements = RequestOf<yorngrpc::CreateClusterRequest>(0).requirements();
  EXPECT_EQ(requirements.id(), "c1");
  // The agents keep the order of the command line, across both uses of the flag, and are not
  // sorted.
  EXPECT_EQ(std::vector<std::string>(requirements.agent_ids().begin(), requirements.agent_ids().end()),
            (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(requirements.qculink_topology(), yorngrpc::QCULD_TT_TORUS);
  EXPECT_EQ(requirements.gw_topology(), yorngrpc::GWLD_TT_SWITCHED);
  EXPECT_EQ(requirements.num_qculink_domains(), 3u);
  // The allocation takes the cluster's name both as its own id and as the cluster it lies over,
  // which is how `remove cluster` later recognises it. It covers all three agents.
  const yorngrpc::Allocation& allocation = RequestOf<yorngrpc::CreateAllocationRequest>(1).allocation();
  EXPECT_EQ(allocation.id(), "c1");
  EXPECT_EQ(allocation.spec().cluster_id(), "c1");
  EXPECT_EQ(allocation.spec().agent_ids_size(), 3);
}

TEST_F(ClusterCommandsTest, CreateClusterTopologyNames) {
  // With no options the request asks for a mesh and a looped cluster. The deprecated names ladder
  // and hamster are sent as mesh and torus after a warning, which appears even with -q. An empty
  // name is not the same as a missing option: it is accepted and sent as UNDEFINED in place of the
  // default.
  const struct Case {
    std::vector<std::string> options;
    yorngrpc::QcuLinkDomainTopologyType qculink;
    yorngrpc::GatewayLinkDomainTopologyType gateway;
    std::string warning;
  } cases[] = {
      {{}, yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, ""},
      {{"-t", "ladder"},
       yorngrpc::QCULD_TT_MESH,
       yorngrpc::GWLD_TT_LOOPED,
       "WARNING: 'ladder' topology is deprecated and is going away. Use 'mesh' instead\n"},
      {{"-q", "-t", "hamster"},
       yorngrpc::QCULD_TT_TORUS,
       yorngrpc::GWLD_TT_LOOPED,
       "WARNING: 'hamster' topology is deprecated and is going away. Use 'torus' instead\n"},
      {{"-t", "", "--cluster-topology", ""}, yorngrpc::QCULD_TT_UNDEFINED, yorngrpc::GWLD_TT_UNDEFINED, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"create", "cluster", "c1", "--agents", "a"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ToolRun run = Admin(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole error stream is compared, so an empty `warning` means that nothing at all was
    // written there.
    EXPECT_EQ(run.err, c.warning);
    // Request 0 is the one of the current run: the record of calls starts again with each Admin
    // call, or the later cases would see the first case's topology.
    const auto& requirements = RequestOf<yorngrpc::CreateClusterRequest>(0).requirements();
    EXPECT_EQ(requirements.qculink_topology(), c.qculink) << testing::PrintToString(c.options);
    EXPECT_EQ(requirements.gw_topology(), c.gateway) << testing::PrintToString(c.options);
  }
}

TEST_F(ClusterCommandsTest, CreateClusterRefusesBeforeAnyCall) {
  // The first two cases fail on the argument count in CreateCluster, the others in the checks of
  // CreateClusterByAgents. A blank name counts as no name, and the message then has no name in
  // parentheses. For a,b,a,b the agent reported is a, the first to come up again. Topology names
  // are case-sensitive, so Mesh is refused although mesh is valid.
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "cluster"},
       "create cluster: failed: Cluster name must be provided. Use \"--help\" to get the command "
       "syntax"},
      {{"create", "cluster", "a", "b"},
       "create cluster: failed: Too many arguments provided. Use \"--help\" to get the command syntax"},
      {{"create", "cluster", " ", "--agents", "a"}, "create cluster: failed: cluster name must be provided"},
      {{"create", "cluster", "c1"},
       "create cluster (c1): failed: at least one agent name must be provided. Use \"list agents\" command to get a "
       "list of agents"},
      {{"create", "cluster", "c1", "--agents", "a,b,a,b"},
       "create cluster (c1): failed: duplicate agent id found in the agent list: a"},
      {{"create", "cluster", "c1", "--agents", "a", "-t", "Mesh"},
       "create cluster (c1): failed: invalid QCU-Link topology type, only 'mesh' and 'torus' are supported"},
      {{"create", "cluster", "c1", "--agents", "a", "--cluster-topology", "line"},
       "create cluster (c1): failed: invalid cluster topology type \"line\""},
  };
  for (const Case& c : cases) {
    const test::ToolRun run = Admin(c.args);
    EXPECT_EQ(run.status, 1);
    // The table holds the messages without their end; the tool closes a returned error with a
    // period and a newline.
    EXPECT_EQ(run.err, c.err + ".\n");
    EXPECT_EQ(run.out, "");
    // Refusal has to happen locally: even a later valid step must not have reached the controller.
    EXPECT_TRUE(Methods().empty()) << testing::PrintToString(c.args);
  }
  // The warning comes before the name is refused.
  EXPECT_EQ(Admin({"create", "cluster", "c1", "--agents", "a", "-t", "ladder", "--cluster-topology", "x"}).err,
            "WARNING: 'ladder' topology is deprecated and is going away. Use 'mesh' instead\n"
            "create cluster (c1): failed: invalid cluster topology type \"x\".\n");
}

TEST_F(ClusterCommandsTest, TheDefaultAllocationIsOptionalAndItsFailureLeavesTheCluster) {
  // With the switch off, CreateCluster is the only call; leaving the option out, as the next run
  // does, asks for the allocation too.
  const test::ToolRun without =
      Admin({"create", "cluster", "c1", "--agents", "a", "--create-default-allocation=false"});
  EXPECT_EQ(without.status, 0);
  EXPECT_EQ(Methods(), std::vector<std::string>{"CreateCluster"});

  // Replaces the successful reply set by the fixture, so the cluster is created and only the
  // second step fails.
  controller_.SetError(kCreateAllocation, Error("allocation c1 already exists"));
  const test::ToolRun failed = Admin({"create", "cluster", "c1", "--agents", "a"});
  EXPECT_EQ(failed.status, 1);
  // The success line for the cluster is printed before the allocation is tried, so it stands
  // beside the failure. The command still ends with status 1, and its error is labelled as one of
  // create cluster.
  EXPECT_EQ(failed.out, "create cluster (c1): success.\n");
  EXPECT_EQ(failed.err, "create cluster (c1): failed: allocation c1 already exists.\n");

  controller_.SetError(kCreateCluster, Error("agent a is unknown"));
  EXPECT_EQ(Admin({"create", "cluster", "c1", "--agents", "a"}).err,
            "create cluster (c1): failed: agent a is unknown.\n");
  // The allocation is not attempted once creating the cluster has failed, even though its own
  // error is still set up.
  EXPECT_EQ(Methods(), std::vector<std::string>{"CreateCluster"});
}

TEST_F(ClusterCommandsTest, GetClusterShowsEachDomainsQcusFourToARow) {
  ReplyClusters({MeshCluster()});
  const test::ToolRun run = Admin({"get", "cluster", "c1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Cells are padded to the widest value, here a full row of four six-character entries and three
  // spaces, 27 characters. The spaces at the line ends are part of the expected text, so an editor
  // that trims them breaks the test. The domain headings and the second row leave the label column
  // blank.
  EXPECT_EQ(run.out, R"(-------------------------------------------------
 Cluster           | c1                         
 GW-Link Topology  | LOOPED                     
 Number of QLDs    | 2                          
 QCU-Link Topology | MESH                       
 Number of QCUs    | 7                          
 QCUs              | QCU-Link Domain 0          
                   | 0=a1:0 1=a1:1 2=a1:2 3=a1:3
                   | 4=a1:4                     
                   | QCU-Link Domain 1          
                   | 0=a2:0 1=a2:1              
-------------------------------------------------
)");

  const test::ToolRun json = Admin({"get", "cluster", "c1", "--showjson"});
  // Only the beginning is compared. It fixes the tab indentation and shows that the topology enum
  // is written as a number, not by name.
  EXPECT_TRUE(json.out.starts_with("{\n\t\"id\": \"c1\",\n\t\"spec\": {\n\t\t\"topology\": 2,\n")) << json.out;

  // The controller still lists only c1, so c9 is a well-formed request that finds nothing, while
  // the first case fails before any lookup.
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"get", "cluster"}, "get cluster: failed: exactly one cluster name should be provided on the command line.\n"},
      {{"get", "cluster", "c9"}, "get cluster (c9): failed: no cluster with id \"c9\" found.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Admin(c.args).err, c.err);
}

TEST_F(ClusterCommandsTest, ListClustersAndClustersWithoutDomains) {
  // Only the id is set. The unset spec reads as its defaults, which gives an UNDEFINED topology
  // and no domains, and the tables must cope with both.
  yorngrpc::Cluster bare;
  bare.set_id("c0");
  ReplyClusters({bare, MeshCluster()});
  const test::ToolRun run = Admin({"list", "clusters"});
  EXPECT_EQ(run.status, 0) << run.err;
  // One line per cluster, in the order of the reply. The QCUs of c1 are summed over its domains, 5
  // + 2 = 7, and a cluster without domains shows UNDEFINED for the domain topology.
  EXPECT_EQ(run.out, R"( Cluster     | GW Topology | QLDs | QLD Topology | QCUs
--------------------------------------------------------
 c0          | UNDEFINED   | 0    | UNDEFINED    | 0   
 c1          | LOOPED      | 2    | MESH         | 7   
--------------------------------------------------------
)");

  const test::ToolRun details = Admin({"get", "cluster", "c0"});
  EXPECT_EQ(details.status, 0) << details.err;
  // Without domains the row that lists the QCUs is left out altogether, and the widest value is
  // now UNDEFINED, which sets the column to 9 characters.
  EXPECT_EQ(details.out, R"(-------------------------------
 Cluster           | c0       
 GW-Link Topology  | UNDEFINED
 Number of QLDs    | 0        
 QCU-Link Topology | UNDEFINED
 Number of QCUs    | 0        
-------------------------------
)");

  // The list is indented with four spaces where `get cluster` uses tabs, since the two commands
  // print through different JSON functions.
  EXPECT_TRUE(Admin({"list", "cluster", "--showjson"}).out.starts_with("{\n    \"clusters\": [\n        {\n"));
  // An empty list is a failure in the table form; the singular `list cluster` reports it under the
  // same label as the plural.
  ReplyClusters({});
  EXPECT_EQ(Admin({"list", "cluster"}).err,
            "list clusters: failed: No cluster has been added yet! Use \"create cluster\" command to add clusters.\n");
}

TEST_F(ClusterCommandsTest, RemoveClusterRemovesItsOwnAllocationFirstIfThere) {
  // Allocations by name: c1's is gone already; c2's cannot be removed; c5
  // names an allocation over cluster c1; c6's cannot be looked up; c3 is an
  // unknown cluster whose allocation is there.
  controller_.SetHandler(
      kGetAllocation,
      [](const google::protobuf::Message& request) -> Result<std::shared_ptr<google::protobuf::Message>> {
        // The cast is to a reference, so a request of another type would throw instead of passing
        // unnoticed.
        const std::string& id = dynamic_cast<const yorngrpc::GetAllocationRequest&>(request).allocation_id();
        // The code is what makes this failure silent. The one for c6 carries no NOT_FOUND and must
        // therefore be reported.
        if (id == "c1") return Fail(Error("allocation c1 is unknown").WithCode(grpc::StatusCode::NOT_FOUND));
        if (id == "c6") return Fail(Error("state file unreadable"));
        auto reply = std::make_shared<yorngrpc::GetAllocationReply>();
        reply->mutable_allocation()->set_id(id);
        reply->mutable_allocation()->mutable_spec()->set_cluster_id(id == "c5" ? "c1" : id);
        return reply;
      });
  controller_.SetHandler(
      kRemoveAllocation,
      [](const google::protobuf::Message& request) -> Result<std::shared_ptr<google::protobuf::Message>> {
        if (dynamic_cast<const yorngrpc::RemoveAllocationRequest&>(request).allocation_id() == "c2") {
          return Fail(Error("allocation c2 holds partitions"));
        }
        return std::make_shared<yorngrpc::RemoveAllocationReply>();
      });
  controller_.SetHandler(
      kRemoveCluster,
      [](const google::protobuf::Message& request) -> Result<std::shared_ptr<google::protobuf::Message>> {
        if (dynamic_cast<const yorngrpc::RemoveClusterRequest&>(request).cluster_id() == "c3") {
          return Fail(Error("cluster c3 is unknown"));
        }
        return std::make_shared<yorngrpc::RemoveClusterReply>();
      });
  // The failing c3 is placed before c4 on purpose of the order check: the command stops there, so
  // c4 appears neither in the output nor among the calls.
  const test::ToolRun run = Admin({"remove", "cluster", "c1", "c2", "c5", "c6", "c3", "c4"});
  EXPECT_EQ(run.status, 1);
  // c2 and c6 are removed although their allocations gave trouble. For c3 it is the other way
  // round: its allocation is gone before the cluster's own removal fails.
  EXPECT_EQ(run.out,
            "remove cluster (c1): success.\n"
            "remove cluster (c2): success.\n"
            "remove cluster (c5): success.\n"
            "remove cluster (c6): success.\n"
            "remove allocation (c3): success.\n");
  // The two allocation messages are written directly and have no closing period; the last one is
  // the returned error, which gets it.
  EXPECT_EQ(run.err,
            "remove allocation (c2): failed: allocation c2 holds partitions\n"
            "remove allocation (c6): failed: state file unreadable\n"
            "remove cluster (c3): failed: cluster c3 is unknown.\n");
  // RemoveAllocation is called only after a lookup that found an allocation over the cluster of
  // the same name, so c1, c5 and c6 go straight from the lookup to RemoveCluster. The last line
  // belongs to c3.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"GetAllocation", "RemoveCluster",                      // c1
                                                 "GetAllocation", "RemoveAllocation", "RemoveCluster",  // c2
                                                 "GetAllocation", "RemoveCluster",                      // c5
                                                 "GetAllocation", "RemoveCluster",                      // c6
                                                 "GetAllocation", "RemoveAllocation", "RemoveCluster"}));
  // These are the removals asked for, not those that succeeded: c2 is listed although the
  // controller refused it. The c5 allocation over c1 must not show up here.
  std::vector<std::string> removed_allocations;
  for (const auto& request : Requests<yorngrpc::RemoveAllocationRequest>(kRemoveAllocation)) {
    removed_allocations.push_back(request.allocation_id());
  }
  EXPECT_EQ(removed_allocations, (std::vector<std::string>{"c2", "c3"}));

  EXPECT_EQ(Admin({"remove", "cluster"}).err, "remove cluster: failed: No cluster specified.\n");
}

TEST_F(ClusterCommandsTest, RenameCluster) {
  yorngrpc::RenameClusterReply reply;
  reply.set_new_cluster_id("c2");
  controller_.SetReply(QAVO_RPC_METHOD_PATH(AdminService, RenameCluster), reply);
  // Uses the plural alias, which runs the same action; the message says `rename cluster` all the
  // same.
  const test::ToolRun run = Admin({"rename", "clusters", "c1", "c2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "rename cluster (c1 --> renamed to --> c2): success.\n");

  // An empty new name is treated like a missing one. None of the messages names a cluster,
  // whatever arguments were given.
  const struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"rename", "cluster"}, "cluster name must be provided"},
      {{"rename", "cluster", "a"}, "precise the new name of the cluster"},
      {{"rename", "cluster", "a", "b", "c"}, "too many arguments"},
      {{"rename", "cluster", "a", "a"}, "the old name and the new name are the same"},
      {{"rename", "cluster", "a", ""}, "precise the new name of the cluster"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Admin(c.args).err,
              "rename cluster: failed: " + c.message + ". Use \"--help\" to get the command syntax.\n");
    // The arguments are refused before the controller is called.
    EXPECT_TRUE(Methods().empty());
  }
}

}  // namespace
}  // namespace qavo::cli::cluster_commands_tests
