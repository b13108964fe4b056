// qavo-admin's allocation commands, the allocations that its cluster
// commands make and remove, and qavo's listing of a user's allocations, as
// processes against qavo-server as a process in front of a simulated fleet
// of two machines: the tables, JSON and lines they print, what they refuse
// before calling the server, and what the server refuses.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_process_testing.h"
#include "two_agent_fleet_testing.h"

namespace qavo::test::allocation_fleet_tests {
namespace {

// The hint appears in the table form of an empty list. With --showjson an empty array is printed
// instead, and a user of qavo gets a different text.
constexpr char kAdminHint[] = "No allocations. Use \"create allocation\" command to create allocations.\n";

// The base class runs the administrator's tool. This one adds runs of the user's tool, so that a
// test can compare what both see of the same server.
class AllocationFleetTest : public TwoAgentFleetTest {
 protected:
  // Runs qavo as `user` through the tool configuration file that `create
  // user` wrote for it in the working folder.
  RunResult RunUser(const std::string& user, const std::vector<std::string>& args) {
    // The file must exist already, so `create user` has to run for this user first. Its name is
    // relative and is found because the process runs in the working folder.
    std::vector<std::string> line = {"--config", user + ".qavo-cli.hcl"};
    // The configuration flag stands before the command and its arguments.
    line.insert(line.end(), args.begin(), args.end());
    // The number is raised before use, so the runs of one test get the paths user-1, user-2 and so
    // on, and a later run does not share the path of an earlier one.
    return RunToolProcess(QAVO_USER_PROGRAM, line, work(), home(),
                          work().parent_path() / "out" / ("user-" + std::to_string(++user_runs_)));
  }

 private:
  // GoogleTest makes a new fixture object for each test, so the count starts again at zero in
  // each.
  int user_runs_ = 0;
};

TEST_F(AllocationFleetTest, TheDefaultAllocationIsListedShownAndRemoved) {
  // A new fleet starts without allocations. Both list allocation and list allocations are
  // accepted, and the test uses them in turn.
  EXPECT_EQ(AdminSucceeds({"list", "allocation"}), kAdminHint);

  // Creating a cluster also creates an allocation of the same name over all of its agents. The two
  // lines show the order: the cluster has to exist before an allocation can be made in it.
  EXPECT_EQ(AdminSucceeds({"create", "cluster", "c1", "--agents", "a1,a2"}),
            "create cluster (c1): success.\ncreate allocation (c1): success.\n");
  // An allocation takes one row here, with its agents side by side, unlike the table of options
  // further down.
  EXPECT_EQ(AdminSucceeds({"list", "allocations"}), R"(-------------------------------
 Cluster | Allocation | Agents
-------------------------------
 c1      | c1         | a1 a2 
-------------------------------
)");
  EXPECT_EQ(AdminSucceeds({"list", "allocations", "--showjson"}), R"({
    "allocations": [
        {
            "id": "c1",
            "spec": {
                "cluster_id": "c1",
                "agent_ids": [
                    "a1",
                    "a2"
                ]
            }
        }
    ]
}
)");
  // A single allocation is shown upright, with a row per property.
  EXPECT_EQ(AdminSucceeds({"get", "allocation", "c1"}), R"(---------------------
 Cluster     | c1   
 Allocation  | c1   
 Agents      | a1 a2
---------------------
)");
  // The object is wrapped in an "allocation" key, and the indent is that of the list, not the tabs
  // that --options uses for its JSON.
  EXPECT_EQ(AdminSucceeds({"get", "allocation", "c1", "--showjson"}), R"({
    "allocation": {
        "id": "c1",
        "spec": {
            "cluster_id": "c1",
            "agent_ids": [
                "a1",
                "a2"
            ]
        }
    }
}
)");

  // This removes the allocation and leaves the cluster, which the removal further down depends on.
  EXPECT_EQ(AdminSucceeds({"remove", "allocation", "c1"}), "remove allocation (c1): success.\n");
  EXPECT_EQ(AdminSucceeds({"list", "allocation"}), kAdminHint);
  // A script that reads the JSON gets a valid empty list and not the hint.
  EXPECT_EQ(AdminSucceeds({"list", "allocation", "--showjson"}), "{\n    \"allocations\": []\n}\n");
  ExpectAdminFails({"get", "allocation", "c1"}, "get allocation (c1): failed: allocation \"c1\" is unknown.\n");
  // Removing twice is an error and not a silent success.
  ExpectAdminFails({"remove", "allocation", "c1"}, "remove allocation (c1): failed: allocation \"c1\" is unknown.\n");

  // Without its allocation the cluster goes alone; with it, the allocation
  // goes first.
  EXPECT_EQ(AdminSucceeds({"remove", "cluster", "c1"}), "remove cluster (c1): success.\n");
  // With -q neither the cluster nor its allocation is reported, so the output is empty although
  // both were made, as the next removal shows.
  EXPECT_EQ(AdminSucceeds({"-q", "create", "cluster", "c1", "--agents", "a1,a2"}), "");
  // The order is the reverse of the creation: the server refuses to remove a cluster while an
  // allocation still holds its agents.
  EXPECT_EQ(AdminSucceeds({"remove", "cluster", "c1"}),
            "remove allocation (c1): success.\nremove cluster (c1): success.\n");
  EXPECT_EQ(AdminSucceeds({"list", "allocation"}), kAdminHint);
}

// An allocation that bears the name of a cluster but was made over another
// cluster is not that cluster's to create or to remove.
TEST_F(AllocationFleetTest, AnAllocationOfTheClustersNameOverAnotherClusterStays) {
  // The length of the log marks this moment, and LoggedCalls(mark) later returns just the calls
  // made after it.
  const std::size_t mark = LoggedCalls().size();
  // Without a default allocation a1 stays free, so that an allocation with another name can be
  // made over it below.
  EXPECT_EQ(AdminSucceeds({"create", "cluster", "c1", "--agents", "a1", "--create-default-allocation=false"}),
            "create cluster (c1): success.\n");
  EXPECT_EQ(AdminSucceeds({"list", "allocation"}), kAdminHint);
  const std::vector<std::string> calls = LoggedCalls(mark);
  // The calls are matched by their beginning, because the request's JSON follows the name in the
  // log. Looking at the log proves that no creation was even tried, which an empty list alone
  // would not.
  EXPECT_TRUE(std::ranges::none_of(calls, [](const std::string& call) {
    return call.starts_with("AdminService/CreateAllocation");
  })) << testing::PrintToString(calls);

  // The name c2 is given to an allocation over a1, which belongs to cluster c1. No cluster c2
  // exists yet, so this sets up the clash.
  EXPECT_EQ(AdminSucceeds({"create", "allocation", "c2", "--agents", "a1"}), "create allocation (c2): success.\n");
  // The command works in two steps. The cluster c2 is made and reported, then its default
  // allocation fails on the taken name, and the command as a whole fails.
  ExpectAdminFails({"create", "cluster", "c2", "--agents", "a2"},
                   "create cluster (c2): failed: can't insert allocation \"c2\": allocation \"c2\" already exists.\n",
                   "create cluster (c2): success.\n");
  // The failure of the second step does not undo the first: c2 remains as a cluster without an
  // allocation of its own.
  EXPECT_EQ(AdminSucceeds({"list", "clusters"}), R"( Cluster     | GW Topology | QLDs | QLD Topology | QCUs
--------------------------------------------------------
 c1          | LOOPED      | 1    | MESH         | 4   
 c2          | LOOPED      | 1    | MESH         | 4   
--------------------------------------------------------
)");

  // A new mark keeps the calls of the creation out of the comparison below.
  const std::size_t removal = LoggedCalls().size();
  EXPECT_EQ(AdminSucceeds({"remove", "cluster", "c2"}), "remove cluster (c2): success.\n");
  // The tool first fetches the allocation named like the cluster. Its cluster is c1 and not c2, so
  // no RemoveAllocation follows and the cluster is removed directly.
  EXPECT_EQ(LoggedCalls(removal), (std::vector<std::string>{R"(AdminService/GetAllocation {"allocationId":"c2"})",
                                                            R"(AdminService/RemoveCluster {"clusterId":"c2"})"}));
  // The allocation c2 still stands over a1 in cluster c1.
  EXPECT_EQ(AdminSucceeds({"list", "allocations"}), R"(-------------------------------
 Cluster | Allocation | Agents
-------------------------------
 c1      | c2         | a1    
-------------------------------
)");
}

TEST_F(AllocationFleetTest, RemoveClusterStopsAtTheFirstClusterItCannotRemove) {
  AdminSucceeds({"-q", "create", "cluster", "c1", "--agents", "a1"});
  AdminSucceeds({"-q", "create", "cluster", "c2", "--agents", "a2"});
  // Giving the allocation to a user is what makes c1 impossible to remove: the server refuses to
  // drop an allocation that is in use.
  AdminSucceeds({"-q", "create", "user", "alice", "--allocations", "c1"});

  const std::size_t mark = LoggedCalls().size();
  // The clusters are taken in the order given. The first c2 goes with its allocation, c1 fails,
  // and the second c2 is not reached; if it were, its name would be looked up once more.
  ExpectAdminFails({"remove", "cluster", "c2", "c1", "c2"},
                   "remove allocation (c1): failed: permission denied: allocation \"c1\" in use by user \"alice\"\n"
                   "remove cluster (c1): failed: can't remove cluster \"c1\": invalid argument: agent \"a1\" already "
                   "exists in the allocation \"c1\" in cluster \"c1\".\n",
                   "remove allocation (c2): success.\nremove cluster (c2): success.\n");
  // For c1 the cluster's removal is still tried after the allocation's was refused, and the server
  // refuses that too, as a1 is held by the allocation. This is why two errors are printed. The log
  // ends there, with no third lookup.
  EXPECT_EQ(LoggedCalls(mark), (std::vector<std::string>{
                                   R"(AdminService/GetAllocation {"allocationId":"c2"})",
                                   R"(AdminService/RemoveAllocation {"allocationId":"c2"})",
                                   R"(AdminService/RemoveCluster {"clusterId":"c2"})",
                                   R"(AdminService/GetAllocation {"allocationId":"c1"})",
                                   R"(AdminService/RemoveAllocation {"allocationId":"c1"})",
                                   R"(AdminService/RemoveCluster {"clusterId":"c1"})",
                               }));
  // The refused removal left c1's allocation whole, while that of c2 is gone.
  EXPECT_EQ(AdminSucceeds({"list", "allocations"}), R"(-------------------------------
 Cluster | Allocation | Agents
-------------------------------
 c1      | c1         | a1    
-------------------------------
)");
}

TEST_F(AllocationFleetTest, CreateAllocationInEachMode) {
  // The default allocation would take both agents and leave no options to list.
  AdminSucceeds({"-q", "create", "cluster", "c1", "--agents", "a1,a2", "--create-default-allocation=false"});

  // The size counts QCUs, and an agent has four, so size 4 can be met by either agent alone and
  // gives two options.
  EXPECT_EQ(AdminSucceeds({"create", "allocation", "--options", "--size", "4"}),
            R"( Index       | Cluster | Size | Agents
---------------------------------------
 0           | c1      | 4    | a1    
 1           | c1      | 4    | a2    
---------------------------------------
)");
  // The options are keyed by their index as text, the same number that --index takes. The size is
  // not repeated in them.
  EXPECT_EQ(AdminSucceeds({"create", "allocation", "--options", "--size", "4", "--showjson"}), R"({
	"0": {
		"cluster_id": "c1",
		"agent_ids": [
			"a1"
		]
	},
	"1": {
		"cluster_id": "c1",
		"agent_ids": [
			"a2"
		]
	}
}
)");
  // The mark is set anew before each group of calls that is compared, so it is not constant.
  std::size_t mark = LoggedCalls().size();
  EXPECT_EQ(AdminSucceeds({"create", "allocation", "--options", "--size", "4", "--max-allocation-options", "1",
                           "--cluster", "c1"}),
            R"( Index       | Cluster | Size | Agents
---------------------------------------
 0           | c1      | 4    | a1    
---------------------------------------
)");
  // The limit and the cluster travel in the request, so the server does the narrowing and the tool
  // does not cut a longer list.
  EXPECT_EQ(LoggedCalls(mark),
            std::vector<std::string>{
                R"(AdminService/FindAllocations {"maxNumOptions":1,"clusterId":"c1","allocationSize":4})"});
  // Size 8 needs both agents. The second one gets a row of its own with the other columns blank,
  // so this is one option and not two.
  EXPECT_EQ(AdminSucceeds({"create", "allocation", "--options", "--size", "8"}),
            R"( Index       | Cluster | Size | Agents
---------------------------------------
 0           | c1      | 8    | a1    
             |         |      | a2    
---------------------------------------
)");

  // By size, then by index among the options that are left, fetched anew.
  mark = LoggedCalls().size();
  // With a size alone the server picks the agents, and it takes a1, the first option above.
  EXPECT_EQ(AdminSucceeds({"create", "allocation", "x4", "--size", "4", "--cluster", "c1"}),
            "create allocation (x4): success.\n");
  // Now that x4 holds a1, a2 has moved up to index 0, where a1 stood in the first listing. An
  // index is therefore good only for the state in which it was read.
  EXPECT_EQ(AdminSucceeds({"create", "allocation", "x5", "--size", "4", "--index", "0"}),
            "create allocation (x5): success.\n");
  // By size, the tool sends requirements in one call. By index, it asks for the options again, ten
  // at most by default, and then creates the allocation from the agents of the chosen one. No
  // cluster is sent in that case, yet the listing below shows c1.
  EXPECT_EQ(LoggedCalls(mark),
            (std::vector<std::string>{
                R"(AdminService/CreateAllocation {"requirements":{"id":"x4","size":4,"clusterId":"c1"}})",
                R"(AdminService/FindAllocations {"maxNumOptions":10,"allocationSize":4})",
                R"(AdminService/CreateAllocation {"allocation":{"id":"x5","spec":{"agentIds":["a2"]}}})"}));
  EXPECT_EQ(AdminSucceeds({"list", "allocations"}), R"(-------------------------------
 Cluster | Allocation | Agents
-------------------------------
 c1      | x4         | a1    
 c1      | x5         | a2    
-------------------------------
)");
  // Both agents must be free again before x6 can take them together.
  AdminSucceeds({"-q", "remove", "allocation", "x4"});
  AdminSucceeds({"-q", "remove", "allocation", "x5"});

  // By agents, from two options; the server stores them in its own order.
  mark = LoggedCalls().size();
  EXPECT_EQ(AdminSucceeds({"create", "allocation", "x6", "--agents", "a2", "--agents", "a1"}),
            "create allocation (x6): success.\n");
  // A repeated flag adds to the list, and the tool sends the agents in the order typed, a2 before
  // a1.
  EXPECT_EQ(LoggedCalls(mark),
            std::vector<std::string>{
                R"(AdminService/CreateAllocation {"allocation":{"id":"x6","spec":{"agentIds":["a2","a1"]}}})"});
  // The listing shows a1 first, so the order typed is not kept.
  EXPECT_EQ(AdminSucceeds({"list", "allocations"}), R"(-------------------------------
 Cluster | Allocation | Agents
-------------------------------
 c1      | x6         | a1 a2 
-------------------------------
)");
}

TEST_F(AllocationFleetTest, RefusalsBeforeAnyCall) {
  // Three cases end in the same sentence and differ in its beginning, which carries the
  // allocation's name when one was given.
  const std::string positive_size =
      "failed: a positive allocation size must be provided. Use \"--size\" to supply a valid size.\n";
  // The texts also show which check answers first. An index of -3 next to --agents is reported as
  // a bad index, while index 0 next to --agents is reported as a clash of flags. An index without
  // a size fails on the size, and a name of blanks counts as missing.
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "allocation"},
       "create allocation: failed: allocation name must be provided. Use \"--help\" to get the command syntax.\n"},
      {{"create", "allocation", "a", "b"},
       "create allocation: failed: Too many arguments provided. Use \"--help\" to get the command syntax.\n"},
      {{"create", "allocation", "  ", "--size", "4"}, "create allocation: failed: allocation name must be provided.\n"},
      {{"create", "allocation", "x", "--size", "0"}, "create allocation (x): " + positive_size},
      {{"create", "allocation", "x", "--index", "2"}, "create allocation (x): " + positive_size},
      {{"create", "allocation", "--options"}, "create allocation: " + positive_size},
      {{"create", "allocation", "x", "--options", "--size", "4"},
       "create allocation --options: failed: Too many arguments provided. Use \"--help\" to get the command "
       "syntax.\n"},
      {{"create", "allocation", "x", "--index", "-3", "--agents", "a1"},
       "a allocation index number from the list must be provided. Use \"--options\" to get a list of possible "
       "allocations.\n"},
      {{"create", "allocation", "x", "--index", "0", "--options", "--size", "4"},
       "flag --index is mutually exclusive with flag --options.\n"},
      {{"create", "allocation", "x", "--agents", "a1", "--options"},
       "flag --agents is mutually exclusive with flag --options.\n"},
      {{"create", "allocation", "x", "--agents", "a1", "--index", "0"},
       "flag --agents is mutually exclusive with flag --index.\n"},
      {{"get", "allocation"}, "get allocation: failed: allocation name must be provided.\n"},
      {{"get", "allocation", "a", "b"}, "get allocation: failed: Too many arguments given.\n"},
      {{"remove", "allocation"}, "remove allocation: failed: allocation name must be provided.\n"},
      {{"remove", "allocation", "a", "b"}, "remove allocation: failed: Too many arguments given.\n"},
      {{"list", "allocation", "a"}, "list allocations: failed: Too many arguments given.\n"},
  };
  // The server's own log on its output is searched for the version query. A record without an "ev"
  // field counts as an empty text and is passed over.
  const auto version_queries = [this] {
    return std::ranges::count_if(Records(server_->Stdout()), [](const nlohmann::json& record) {
      return record.value("ev", "") == "VersionService/GetVersion calling...";
    });
  };
  // Both counts must be taken before the runs, because the setup has already left entries in the
  // logs.
  const std::size_t mark = LoggedCalls().size();
  // The count is signed, as is std::ssize, so the difference can be compared with the number of
  // cases without mixing signs.
  const auto queries_before = version_queries();
  for (const Case& c : cases) ExpectAdminFails(c.args, c.err);
  // Every run met the server, and called nothing beyond the version query.
  EXPECT_EQ(version_queries() - queries_before, std::ssize(cases));
  // LoggedCalls leaves the version query out, which is why that one is counted separately and this
  // list can be empty.
  EXPECT_EQ(LoggedCalls(mark), std::vector<std::string>{});
}

TEST_F(AllocationFleetTest, RefusalsOfTheServer) {
  // The cases need an allocation y over a1 and a free a2. That leaves exactly one option of size 4
  // and none of size 8.
  AdminSucceeds({"-q", "create", "cluster", "c1", "--agents", "a1,a2", "--create-default-allocation=false"});
  AdminSucceeds({"-q", "create", "allocation", "y", "--agents", "a1"});
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "allocation", "x"},
       "create allocation (x): failed: invalid argument: allocation size is missing in the requirements.\n"},
      {{"create", "allocation", "x", "--agents", "zz"},
       "create allocation (x): failed: no free allocation of size 4 available.\n"},
      {{"create", "allocation", "y", "--agents", "a2"},
       "create allocation (y): failed: can't insert allocation \"y\": allocation \"y\" already exists.\n"},
      {{"create", "allocation", "x", "--size", "8", "--cluster", "c1"},
       "create allocation (x): failed: no free allocation of size 8 available in the cluster \"c1\".\n"},
      {{"create", "allocation", "x", "--size", "4", "--cluster", "c9"},
       "create allocation (x): failed: no free allocation of size 4 available in the cluster \"c9\".\n"},
      {{"create", "allocation", "x", "--size", "4", "--index", "1"},
       "create allocation (x): failed: invalid allocation index number '1' provided. Use \"--options\" to get a "
       "list of possible allocations.\n"},
      {{"create", "allocation", "--options", "--size", "8"},
       "create allocation: failed: no free allocation of size 8 available.\n"},
  };
  // Some answers are less direct than one might expect: an unknown agent zz and an unknown cluster
  // c9 are both reported as no free allocation. Index 1 is refused because a2 alone is free, so
  // index 0 is the sole option. The name y is refused even with the free agent a2.
  for (const Case& c : cases) ExpectAdminFails(c.args, c.err);
  // None of the refused commands left an allocation behind, and y kept its agent.
  EXPECT_EQ(AdminSucceeds({"list", "allocations"}), R"(-------------------------------
 Cluster | Allocation | Agents
-------------------------------
 c1      | y          | a1    
-------------------------------
)");
}

TEST_F(AllocationFleetTest, UsersListTheirOwnAllocations) {
  AdminSucceeds({"-q", "create", "cluster", "c1", "--agents", "a1,a2"});
  // Creating the user writes the configuration file that RunUser needs, so these lines must come
  // before the runs.
  AdminSucceeds({"-q", "create", "user", "alice", "--allocations", "c1"});
  // No allocations are given to bob, which makes him the empty case.
  AdminSucceeds({"-q", "create", "user", "bob"});

  RunResult run = RunUser("alice", {"list", "allocation"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The user's tool prints the same table as the administrator's for the same allocation.
  EXPECT_EQ(run.out, R"(-------------------------------
 Cluster | Allocation | Agents
-------------------------------
 c1      | c1         | a1 a2 
-------------------------------
)");
  run = RunUser("bob", {"list", "allocations"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The allocation of alice exists on the server but does not appear for bob. The hint sends him
  // to the administrator, where the administrator's own names a command.
  EXPECT_EQ(run.out, "No allocations assigned. Request allocation from administrator.\n");
  // As with the administrator's tool, the JSON form gives an empty array and no hint.
  EXPECT_EQ(RunUser("bob", {"list", "allocations", "--showjson"}).out, "{\n    \"allocations\": []\n}\n");
}

}  // namespace
}  // namespace qavo::test::allocation_fleet_tests
