// The discovery commands run in-process against a fake controller: the
// listing and adding of announced agents, and the discovery, choice and
// creation of clusters with its question.
#include "cli/discover/discovery_commands.h"

#include <chrono>
#include <memory>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qavoadmin.pb.h"
#include "testing/cli/tool_run_testing.h"
#include "testing/model/cluster_option_testing.h"

namespace qavo::cli::discovery_commands_tests {
namespace {

using testing::MatchesRegex;

// Method paths under which the fake controller is given its replies, handlers and errors.
constexpr char kListDiscoveredAgents[] = QAVO_RPC_METHOD_PATH(AdminService, ListDiscoveredAgents);
constexpr char kListDiscoveredClusters[] = QAVO_RPC_METHOD_PATH(AdminService, ListDiscoveredClusters);
constexpr char kListAgents[] = QAVO_RPC_METHOD_PATH(AdminService, ListAgents);
constexpr char kCreateAgent[] = QAVO_RPC_METHOD_PATH(AdminService, CreateAgent);
constexpr char kCreateCluster[] = QAVO_RPC_METHOD_PATH(AdminService, CreateCluster);

using Message = std::shared_ptr<google::protobuf::Message>;

// Sets up a fake controller with four announcements and a list of managed agents that grows with
// each successful creation, so a run can see what it added earlier.
class DiscoverAgentTest : public test::FakeControllerToolTest {
 protected:
  DiscoverAgentTest() {
    yorngrpc::ListDiscoveredAgentsReply reply;
    // Ninety seconds back, cut to whole seconds. The cut can add almost a second to the age, and
    // the run takes some time too, which is why the listing test accepts both 1m30s and 1m31s.
    const auto seconds_ago = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch() - std::chrono::seconds(90))
                                 .count();
    for (const char* ip : {"10.0.0.1", "fd00::2", "10.0.0.3", "10.0.0.1"}) {
      auto& entry = *reply.add_agents();
      entry.set_ip(ip);
      entry.set_port(50051);
      entry.set_net_interface("eth0");
      entry.mutable_last_seen()->set_seconds(seconds_ago);
    }
    controller_.SetReply(kListDiscoveredAgents, reply);
    // The managed agents: 10.0.0.3 under a name of its own, and every agent
    // created since.
    managed_.push_back(Managed("old-name", "10.0.0.3", 50051));
    controller_.SetHandler(kListAgents, [this](const google::protobuf::Message&) -> Result<Message> {
      auto agents = std::make_shared<yorngrpc::ListAgentsReply>();
      for (const auto& entry : managed_) *agents->add_entries() = entry;
      return agents;
    });
    controller_.SetHandler(kCreateAgent, [this](const google::protobuf::Message& request) -> Result<Message> {
      const auto& agent = dynamic_cast<const yorngrpc::CreateAgentRequest&>(request).agent();
      // Has to contain the phrase "unsupported agent platform" that the command searches for; what
      // follows the colon plays no part in the match.
      if (agent.spec().host() == "fd00::2") return Fail(Error("unsupported agent platform: qcum-p1"));
      managed_.push_back(Managed(agent.id(), agent.spec().host(), agent.spec().port()));
      return std::make_shared<yorngrpc::CreateAgentReply>();
    });
  }

  // Builds a list entry with the host and port that the command compares, and an ID that the
  // comparison ignores.
  static yorngrpc::ListAgentsReply_Entry Managed(const std::string& id, const std::string& host, std::uint32_t port) {
    yorngrpc::ListAgentsReply_Entry entry;
    entry.mutable_agent()->set_id(id);
    entry.mutable_agent()->mutable_spec()->set_host(host);
    entry.mutable_agent()->mutable_spec()->set_port(port);
    return entry;
  }

  // Read and written by the fake's handlers, one call at a time.
  std::vector<yorngrpc::ListAgentsReply_Entry> managed_;
};

// Listing shows the announcements as they came, with the managed agent and the repeated address
// included, since only auto-add sorts those out.
TEST_F(DiscoverAgentTest, TheListingShowsWhenEachWasLastSeenAndItsAutoAddId) {
  const test::ToolRun run = Admin({"discover", "agents"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The fraction of the elapsed time changes from run to run, so it is matched by a pattern. The
  // last two rows are checked by address alone.
  EXPECT_THAT(run.out,
              MatchesRegex(" Host +\\| Port  \\| Network Interface \\| Time Since Last Seen \\| Agent Auto-Add ID\n"
                           "-{84}\n"
                           " 10\\.0\\.0\\.1 +\\| 50051 \\| eth0 +\\| 1m3[01]\\.[0-9]+s +\\| 10\\.0\\.0\\.1-50051   \n"
                           " fd00::2 +\\| 50051 \\| eth0 +\\| 1m3[01]\\.[0-9]+s +\\| fd00::2-50051    \n"
                           " 10\\.0\\.0\\.3 .*\n"
                           " 10\\.0\\.0\\.1 .*\n"
                           "-{84}\n"));
  // Plain listing makes a single call and does not look up which agents are managed.
  EXPECT_EQ(Methods(), std::vector<std::string>{"ListDiscoveredAgents"});

  // Checks just the start of the JSON, enough to show the four-space indent and the first
  // announcement; the rest holds a changing timestamp.
  const test::ToolRun json = Admin({"discover", "agent", "--showjson"});
  EXPECT_TRUE(json.out.starts_with("{\n    \"agents\": [\n        {\n            \"ip\": \"10.0.0.1\",\n")) << json.out;
}

// Takes the four announcements through the adding loop and then repeats the run to show that
// agents added before are left alone.
TEST_F(DiscoverAgentTest, AutoAddAddsEachNewAddressOnce) {
  const test::ToolRun run = Admin({"discover", "agent", "-a"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Added agent 10.0.0.1-50051\n"
            "Couldn't add agent fd00::2-50051: Unsupported platform\n");
  EXPECT_EQ(Methods(), (std::vector<std::string>{"ListDiscoveredAgents", "ListAgents", "CreateAgent", "ListAgents",
                                                 "CreateAgent", "ListAgents", "ListAgents"}));
  // Calls are counted from 0, so 2 is the first CreateAgent in the list above, the one for
  // 10.0.0.1.
  const auto& request = RequestOf<yorngrpc::CreateAgentRequest>(2);
  EXPECT_TRUE(request.validate());
  EXPECT_EQ(request.agent().id(), "10.0.0.1-50051");
  EXPECT_EQ(request.agent().spec().host(), "10.0.0.1");
  EXPECT_EQ(request.agent().spec().port(), 50051u);
  // These two values are the command's defaults, as the announcement built above sets neither.
  EXPECT_EQ(request.agent().spec().exporter().port(), 2112u);
  EXPECT_EQ(request.agent().spec().exporter().metrics_path(), "/metrics");

  // Nothing new: in quiet mode only the unsupported platform is told.
  EXPECT_EQ(Admin({"discover", "agent", "-a"}).out,
            "Couldn't add agent fd00::2-50051: Unsupported platform\nNo new agents found\n");
  // --showjson changes nothing here, because auto-add returns before the JSON branch is reached.
  EXPECT_EQ(Admin({"-q", "discover", "agent", "-a", "--showjson"}).out,
            "Couldn't add agent fd00::2-50051: Unsupported platform\n");
}

// The errors are set from the last call of a run back to the first. An error set earlier can stay
// in place, since each new one stops the run before that call is reached.
TEST_F(DiscoverAgentTest, AnyOtherFailureStopsTheAdding) {
  controller_.SetError(kCreateAgent, Error("agent 10.0.0.1-50051 is unreachable"));
  const test::ToolRun run = Admin({"discover", "agent", "-a"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "discover agents (cannot create agent): failed: agent 10.0.0.1-50051 is unreachable.\n");
  // ListDiscoveredAgents, ListAgents and the failed CreateAgent: the loop does not go on to the
  // second address.
  EXPECT_EQ(Methods().size(), 3u);

  controller_.SetError(kListAgents, Error("the store cannot be read"));
  EXPECT_EQ(Admin({"discover", "agent", "-a"}).err,
            "discover agents (cannot list agents): failed: the store cannot be read.\n");
  controller_.SetError(kListDiscoveredAgents, Error("discovery is off"));
  EXPECT_EQ(Admin({"discover", "agent"}).err, "discover agents: failed: discovery is off.\n");
}

// Each inner list holds the agents of one QCU-Link domain. The gateway topology is looped
// throughout, so the options differ just in link topology and size.
yorngrpc::ListDiscoveredClustersReply_ClusterOption DiscoveredOption(
    yorngrpc::QcuLinkDomainTopologyType qculink, const std::vector<std::vector<std::string>>& domains) {
  return test::MakeClusterOption(qculink, yorngrpc::GWLD_TT_LOOPED, domains);
}

// Serves three cluster options in an order that ranking has to change: the torus sent last becomes
// ID 0, the large mesh ID 1 and the single-agent mesh ID 2.
class DiscoverClusterTest : public test::FakeControllerToolTest {
 protected:
  DiscoverClusterTest() {
    // A mesh and a torus of equal size and domain count, and a smaller mesh.
    yorngrpc::ListDiscoveredClustersReply reply;
    *reply.add_options() = DiscoveredOption(yorngrpc::QCULD_TT_MESH, {{"a", "b"}, {"c", "d"}});
    *reply.add_options() = DiscoveredOption(yorngrpc::QCULD_TT_MESH, {{"e"}});
    *reply.add_options() = DiscoveredOption(yorngrpc::QCULD_TT_TORUS, {{"f", "g"}, {"h", "i"}});
    // This reply is fixed and takes no notice of the request, so a run that asks for mesh still
    // gets the torus back. Topology filtering is left to the controller; the tool does not repeat
    // it.
    controller_.SetReply(kListDiscoveredClusters, reply);
    controller_.SetHandler(kCreateCluster, [](const google::protobuf::Message& request) -> Result<Message> {
      auto created = std::make_shared<yorngrpc::CreateClusterReply>();
      // Answers with the ID that was asked for, as a successful creation.
      created->set_cluster_id(dynamic_cast<const yorngrpc::CreateClusterRequest&>(request).requirements().id());
      return created;
    });
  }

  // Agent IDs of the CreateCluster request at the given position among the latest run's calls, in
  // the order they were sent, which the tests compare.
  std::vector<std::string> SentAgents(std::size_t call) const {
    const auto& ids = RequestOf<yorngrpc::CreateClusterRequest>(call).requirements().agent_ids();
    return {ids.begin(), ids.end()};
  }
};

// Opens the error stream of the runs without --agents that reach the cluster action, including
// those refused for a bad topology.
constexpr char kNote[] = "NOTE: No agents provided, assuming all agents\n\n";
constexpr char kQuestion[] = "Do you wish to create the specified cluster? (Y/n) ";

TEST_F(DiscoverClusterTest, TheRankedOptionsAreListedWithTheirNumbers) {
  // The agents are given as "b,a" to show that their order reaches the request unchanged.
  const test::ToolRun run = Admin({"discover", "clusters", "--agents", "b,a", "-i", "mesh", "-g", "looped"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Of the two options of equal size and domain count the torus comes
  // first; the table is followed by an empty line.
  EXPECT_EQ(run.out, R"( ID          | QCU-Link Topology | GW-Link Topology | QCU-Link Domain 1 | QCU-Link Domain 2
--------------------------------------------------------------------------------------------
 0           | torus             | looped           | f                 | h                
             |                   |                  | g                 | i                
--------------------------------------------------------------------------------------------
 1           | mesh              | looped           | a                 | c                
             |                   |                  | b                 | d                
--------------------------------------------------------------------------------------------
 2           | mesh              | looped           | e                 |                  
--------------------------------------------------------------------------------------------

)");
  // The topology names must arrive as enum values, whatever the fixed reply contains.
  const auto& request = RequestOf<yorngrpc::ListDiscoveredClustersRequest>(0);
  EXPECT_EQ(std::vector<std::string>(request.agents_ids().begin(), request.agents_ids().end()),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(request.qculink_topology(), yorngrpc::QCULD_TT_MESH);
  EXPECT_EQ(request.gw_topology(), yorngrpc::GWLD_TT_LOOPED);

  // Only the option with agent e has one agent. The full reply still comes from the fake, so the
  // single entry shows that the tool applies the size itself, to JSON output as well.
  const test::ToolRun json = Admin({"discover", "cluster", "--showjson", "-s", "1"});
  EXPECT_EQ(json.err, kNote);
  EXPECT_EQ(json.out,
            "{\n"
            "    \"options\": [\n"
            "        {\n"
            "            \"qcu_link_domains\": [\n"
            "                {\n"
            "                    \"agent_ids\": [\n"
            "                        \"e\"\n"
            "                    ]\n"
            "                }\n"
            "            ],\n"
            "            \"gw_topology\": \"GWLD_TT_LOOPED\",\n"
            "            \"num_qculink_domains\": 1,\n"
            "            \"qculink_topology\": \"QCULD_TT_MESH\"\n"
            "        }\n"
            "    ]\n"
            "}\n");
  // Without -i the default "all" sets nothing, so the field reads as undefined.
  EXPECT_EQ(RequestOf<yorngrpc::ListDiscoveredClustersRequest>(0).qculink_topology(), yorngrpc::QCULD_TT_UNDEFINED);
}

// Covers the ways a run ends without a cluster. Every case exits with status 1 and leaves the
// output stream empty.
TEST_F(DiscoverClusterTest, RefusalsAndEmptyResults) {
  const struct Case {
    std::vector<std::string> args;
    std::string err;
    // Whether the controller is reached: topology names are checked before the call, while size
    // and ID can be judged only against its reply.
    bool calls;
  } cases[] = {
      {{"discover", "cluster", "-i", "Mesh"},
       "discover cluster: failed: invalid qcuLink topology type, only 'mesh', 'torus' and 'all' are supported",
       false},
      {{"discover", "cluster", "-g", "switched"},
       "discover cluster: failed: invalid gateway topology type, only 'looped' and 'all' are supported",
       false},
      {{"discover", "cluster", "-s", "3"},
       "no clusters found with properties: qculink-topology=all, gw-topology=all, size=3",
       true},
      {{"discover", "cluster", "--add", "3"}, "cluster ID 3 is out of range of discovered clusters list [0:2]", true},
  };
  for (const Case& c : cases) {
    const test::ToolRun run = Admin(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, kNote + c.err + ".\n");
    EXPECT_EQ(run.out, "");
    // A refused topology makes no call. The other cases make the one discovery call and no
    // creation.
    EXPECT_EQ(Methods().size(), c.calls ? 1u : 0u);
  }
  // With nothing to choose from, --auto-create has to report the empty result and not reach for a
  // first option. The unset size is printed as "all".
  controller_.SetReply(kListDiscoveredClusters, yorngrpc::ListDiscoveredClustersReply());
  EXPECT_EQ(
      Admin({"discover", "cluster", "-a", "-i", "torus"}).err,
      kNote + std::string("no clusters found with properties: qculink-topology=torus, gw-topology=all, size=all.\n"));
}

// Follows the question through its outcomes: settled after two invalid lines, declined, and cut
// off by the end of the input.
TEST_F(DiscoverClusterTest, TheQuestionIsAskedUntilAnsweredAndEndsWithTheInput) {
  // Three lines for three questions: "maybe" and the empty line are not answers, so the empty line
  // does not count as yes, and "YES" is accepted after lower-casing.
  const test::ToolRun yes = Admin({"discover", "cluster", "--add", "0", "-n", "c1"}, "maybe\n\nYES\n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(yes.out, R"(The following cluster will be created:

 Name        | QCU-Link Topology | GW-Link Topology | QCU-Link Domain 1 | QCU-Link Domain 2
--------------------------------------------------------------------------------------------
 c1          | torus             | looped           | f                 | h                
             |                   |                  | g                 | i                
--------------------------------------------------------------------------------------------

Do you wish to create the specified cluster? (Y/n) Please chose yes(y) or no(n)!
Do you wish to create the specified cluster? (Y/n) Please chose yes(y) or no(n)!
Do you wish to create the specified cluster? (Y/n) create cluster (c1): success.
)");
  ASSERT_EQ(Methods(), (std::vector<std::string>{"ListDiscoveredClusters", "CreateCluster"}));
  // Within each domain the agents are sent in the reverse of the table's order: f and g go out as
  // g, f, then h and i as i, h. The domains themselves keep their order.
  EXPECT_EQ(SentAgents(1), (std::vector<std::string>{"g", "f", "i", "h"}));
  const auto& requirements = RequestOf<yorngrpc::CreateClusterRequest>(1).requirements();
  EXPECT_EQ(requirements.qculink_topology(), yorngrpc::QCULD_TT_TORUS);
  EXPECT_EQ(requirements.gw_topology(), yorngrpc::GWLD_TT_LOOPED);
  EXPECT_EQ(requirements.num_qculink_domains(), 2u);

  // Declining ends with status 0, and the discovery call remains the only one.
  const test::ToolRun no = Admin({"discover", "cluster", "--add", "2", "-n", "c1"}, "n\n");
  EXPECT_EQ(no.status, 0);
  EXPECT_TRUE(no.out.ends_with(std::string(kQuestion) + "Nothing done. Exiting..\n")) << no.out;
  EXPECT_EQ(Methods(), std::vector<std::string>{"ListDiscoveredClusters"});

  // Input that ends at once and input that ends after an invalid line must both stop with the
  // error, with no creation sent.
  for (const std::string input : {"", "what\n"}) {
    const test::ToolRun ended = Admin({"discover", "cluster", "--add", "0", "-n", "c1"}, input);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, kNote + std::string("discover cluster: failed: no answer: end of input.\n"));
    EXPECT_EQ(Methods(), std::vector<std::string>{"ListDiscoveredClusters"});
  }
}

// The best option is the torus, which the fake sends last, so creating it shows that the choice is
// made after ranking.
TEST_F(DiscoverClusterTest, AutoCreateCreatesTheBestOptionWithoutAsking) {
  const test::ToolRun run = Admin({"discover", "cluster", "-a", "--agents", "a"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The pattern has to match the whole output, and the result line follows directly on the table's
  // empty line, so a question in between would fail it. The generated name is "cl-" and eight
  // hexadecimal digits.
  EXPECT_THAT(run.out, MatchesRegex("The following cluster will be created:\n\n"
                                    " Name .*\n-+\n"
                                    " cl-[0-9a-f]{8} +\\| torus .*\n.*\n-+\n\n"
                                    "create cluster \\(cl-[0-9a-f]{8}\\): success\\.\n"));
  EXPECT_EQ(Methods(), (std::vector<std::string>{"ListDiscoveredClusters", "CreateCluster"}));
  EXPECT_EQ(SentAgents(1), (std::vector<std::string>{"g", "f", "i", "h"}));

  // An undefined topology is refused by the creation.
  yorngrpc::ListDiscoveredClustersReply undefined;
  *undefined.add_options() = DiscoveredOption(yorngrpc::QCULD_TT_UNDEFINED, {{"a"}});
  // Replaces the three options with a single one that discovery accepts and ranks first, so the
  // refusal can come only from the creation step.
  controller_.SetReply(kListDiscoveredClusters, undefined);
  const test::ToolRun refused = Admin({"discover", "cluster", "-a", "-n", "c2"});
  // The message carries c2 because the text path wraps the creation's error with the cluster's
  // name.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, kNote + std::string("auto-add cluster (c2): failed: invalid QCU-Link topology type, only "
                                             "'mesh' and 'torus' are supported.\n"));
}

// Checks the whole record: tab indentation, the order of the keys, and the creation's message kept
// inside "CreatedOut" instead of standing on its own in the output.
TEST_F(DiscoverClusterTest, InJsonModeTheRecordHoldsWhatTheCreationWrote) {
  // An ID of 7 would be out of range for three options, so the success shows that it is not even
  // checked.
  const test::ToolRun run = Admin({"discover", "cluster", "-a", "-n", "c1", "--showjson", "--add", "7"});
  EXPECT_EQ(run.status, 0) << run.err;
  // With --auto-create, --add is of no account.
  EXPECT_EQ(run.out,
            "{\n"
            "\t\"Name\": \"c1\",\n"
            "\t\"Cluster\": {\n"
            "\t\t\"qcu_link_domains\": [\n"
            "\t\t\t{\n"
            "\t\t\t\t\"agent_ids\": [\n"
            "\t\t\t\t\t\"f\",\n"
            "\t\t\t\t\t\"g\"\n"
            "\t\t\t\t]\n"
            "\t\t\t},\n"
            "\t\t\t{\n"
            "\t\t\t\t\"agent_ids\": [\n"
            "\t\t\t\t\t\"h\",\n"
            "\t\t\t\t\t\"i\"\n"
            "\t\t\t\t]\n"
            "\t\t\t}\n"
            "\t\t],\n"
            "\t\t\"gw_topology\": \"GWLD_TT_LOOPED\",\n"
            "\t\t\"num_qculink_domains\": 2,\n"
            "\t\t\"qculink_topology\": \"QCULD_TT_TORUS\"\n"
            "\t},\n"
            "\t\"Created\": true,\n"
            "\t\"CreatedOut\": \"create cluster (c1): success.\\n\",\n"
            "\t\"Err\": \"\"\n"
            "}\n");

  // Quiet mode leaves the creation with nothing to write, so "CreatedOut" is empty. The run passes
  // neither -a nor -y, yet no question is asked, because JSON mode skips it.
  const test::ToolRun quiet = Admin({"-q", "discover", "cluster", "--add", "1", "-n", "c1", "--showjson"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_NE(quiet.out.find("\t\"Created\": true,\n\t\"CreatedOut\": \"\",\n\t\"Err\": \"\"\n}\n"), std::string::npos)
      << quiet.out;
}

}  // namespace
}  // namespace qavo::cli::discovery_commands_tests
