// The allocation commands run in-process against a fake controller: the
// choice of the creation mode and its refusals, the options, and the
// listings in both tools.
#include "cli/allocation/allocation_commands.h"

#include <gtest/gtest.h>

#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "testing/cli/tool_run_testing.h"

namespace qavo::cli::allocation_commands_tests {
namespace {

// Both paths are also used outside the fixture, by tests that replace the reply or set an error;
// the paths of the other methods are written out where they are needed.
constexpr char kFindAllocations[] = QAVO_RPC_METHOD_PATH(AdminService, FindAllocations);
constexpr char kCreateAllocation[] = QAVO_RPC_METHOD_PATH(AdminService, CreateAllocation);

// The id belongs to the allocation itself, while the cluster and the agents belong to its spec.
// The fixture therefore passes an empty id: it keeps only the spec, which is the form an option
// has.
yorngrpc::Allocation MakeAllocation(const std::string& cluster, const std::string& id,
                                    const std::vector<std::string>& agents) {
  yorngrpc::Allocation allocation;
  allocation.set_id(id);
  allocation.mutable_spec()->set_cluster_id(cluster);
  for (const std::string& agent : agents) allocation.mutable_spec()->add_agent_ids(agent);
  return allocation;
}

// Each test starts with two options on offer, c1 with three agents as number 0 and c2 with one
// agent as number 1, and with a controller that accepts any creation. The order of the two
// matters, because the tests of --index rely on it.
class AllocationCommandsTest : public test::FakeControllerToolTest {
 protected:
  AllocationCommandsTest() {
    yorngrpc::FindAllocationsReply options;
    *options.add_allocations() = MakeAllocation("c1", "", {"a1", "a2", "a3"}).spec();
    *options.add_allocations() = MakeAllocation("c2", "", {"b1"}).spec();
    // A later SetReply for the same method replaces this one, which is how a test gets an empty
    // list of options.
    controller_.SetReply(kFindAllocations, options);
    controller_.SetReply(kCreateAllocation, yorngrpc::CreateAllocationReply());
  }
};

// Some cases break two rules at once and so fix which refusal wins: a negative index is reported
// before its clash with --agents, and --index 2 without a size fails for the size, not for the
// number. A name of one blank counts as no name.
TEST_F(AllocationCommandsTest, OptionsThatExcludeEachOtherAndBadArgumentsAreRefusedBeforeAnyCall) {
  // The expected text leaves out the closing period and line feed, which the loop appends to each
  // case.
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "allocation", "x", "--agents", "a", "--size", "8"},
       "flag --agents is mutually exclusive with flag --size"},
      {{"create", "allocation", "x", "--index", "0", "--options"},
       "flag --index is mutually exclusive with flag --options"},
      {{"create", "allocation", "x", "--index", "-3", "--agents", "a"},
       "a allocation index number from the list must be provided. Use \"--options\" to get a list of possible "
       "allocations"},
      {{"create", "allocation", "x", "--index", "2"},
       "create allocation (x): failed: a positive allocation size must be provided. Use \"--size\" to supply a valid "
       "size"},
      {{"create", "allocation", "x", "--options", "--size", "4"},
       "create allocation --options: failed: Too many arguments provided. Use \"--help\" to get the command syntax"},
      {{"create", "allocation", "--size", "4"},
       "create allocation: failed: allocation name must be provided. Use \"--help\" to get the command syntax"},
      {{"create", "allocation", "x", "y"},
       "create allocation: failed: Too many arguments provided. Use \"--help\" to get the command syntax"},
      {{"create", "allocation", " ", "--size", "8"}, "create allocation: failed: allocation name must be provided"},
      {{"create", "allocation", "x", "--size", "0"},
       "create allocation (x): failed: a positive allocation size must be provided. Use \"--size\" to supply a valid "
       "size"},
      {{"get", "allocation"}, "get allocation: failed: allocation name must be provided"},
      {{"get", "allocation", "a", "b"}, "get allocation: failed: Too many arguments given"},
      {{"remove", "allocation"}, "remove allocation: failed: allocation name must be provided"},
      {{"remove", "allocation", "a", "b"}, "remove allocation: failed: Too many arguments given"},
      {{"list", "allocations", "a"}, "list allocations: failed: Too many arguments given"},
  };
  for (const Case& c : cases) {
    const test::ToolRun run = Admin(c.args);
    // The arguments are printed because the loop shares its checks among all cases, and a failure
    // would not otherwise tell which one it was.
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err + ".\n");
    // An empty list of called methods is the proof that the tool refused by itself. The fake
    // controller would have answered both FindAllocations and CreateAllocation with success.
    EXPECT_TRUE(Methods().empty()) << testing::PrintToString(c.args);
  }
}

TEST_F(AllocationCommandsTest, OptionsAreListedAsATableOrAsNumberedRecords) {
  // The limit of 3 differs from the tool's default, so the check of the request below shows that
  // the flag was really passed on.
  const test::ToolRun run =
      Admin({"create", "allocation", "--options", "--size", "8", "--cluster", "c1", "--max-allocation-options", "3"});
  EXPECT_EQ(run.status, 0) << run.err;
  // An option takes one row per agent, and only its first row carries the number, cluster and
  // size. The fixture sets no size, so the tool derives it at 4 per agent: three agents give 12
  // and one gives 4. The blanks after the agents are part of the expected text.
  EXPECT_EQ(run.out, R"( Index       | Cluster | Size | Agents
---------------------------------------
 0           | c1      | 12   | a1    
             |         |      | a2    
             |         |      | a3    
 1           | c2      | 4    | b1    
---------------------------------------
)");
  const auto& request = RequestOf<yorngrpc::FindAllocationsRequest>(0);
  EXPECT_EQ(request.allocation_size(), 8u);
  EXPECT_EQ(request.cluster_id(), "c1");
  EXPECT_EQ(request.max_num_options(), 3u);

  const test::ToolRun json = Admin({"create", "allocation", "--options", "--size", "8", "--showjson"});
  // The records are keyed by the number that --index takes, written as a string, and hold no size.
  // They are indented with tabs, unlike the four blanks in the JSON of list and get.
  EXPECT_EQ(json.out,
            "{\n"
            "\t\"0\": {\n"
            "\t\t\"cluster_id\": \"c1\",\n"
            "\t\t\"agent_ids\": [\n"
            "\t\t\t\"a1\",\n"
            "\t\t\t\"a2\",\n"
            "\t\t\t\"a3\"\n"
            "\t\t]\n"
            "\t},\n"
            "\t\"1\": {\n"
            "\t\t\"cluster_id\": \"c2\",\n"
            "\t\t\"agent_ids\": [\n"
            "\t\t\t\"b1\"\n"
            "\t\t]\n"
            "\t}\n"
            "}\n");
  // Position 0 now means the first call of this second run, since calls are counted anew for each
  // run. Without --max-allocation-options the tool asks for 10.
  EXPECT_EQ(RequestOf<yorngrpc::FindAllocationsRequest>(0).max_num_options(), 10u);

  // With nothing to offer, the JSON form still prints an empty object, whereas the table form
  // turns the same reply into an error.
  controller_.SetReply(kFindAllocations, yorngrpc::FindAllocationsReply());
  EXPECT_EQ(Admin({"create", "allocation", "--options", "--size", "8", "--showjson"}).out, "{}\n");
  EXPECT_EQ(Admin({"create", "allocation", "--options", "--size", "8"}).err,
            "create allocation: failed: no free allocation option found for the given size. Use \"--size\" flag to "
            "change the size.\n");
}

// Four ways of asking lead to two kinds of request: a size alone sends requirements, while an
// index, a list of agents or a bare name sends an allocation.
TEST_F(AllocationCommandsTest, EachModeSendsItsOwnRequest) {
  // Size and index: the option of that number, fetched anew, by its agents.
  test::ToolRun run = Admin({"create", "allocation", "x", "--size", "8", "--index", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "create allocation (x): success.\n");
  // This check must stop the test when it fails, because the next line reads the request of the
  // second call.
  ASSERT_EQ(Methods(), (std::vector<std::string>{"FindAllocations", "CreateAllocation"}));
  const yorngrpc::Allocation& picked = RequestOf<yorngrpc::CreateAllocationRequest>(1).allocation();
  EXPECT_EQ(picked.id(), "x");
  // Option 1 belongs to c2, yet the cluster is left empty: only the agents of the chosen option
  // are sent.
  EXPECT_EQ(picked.spec().cluster_id(), "");
  EXPECT_EQ(picked.spec().agent_ids(0), "b1");

  // Two options have the numbers 0 and 1, so 2 is the first number out of range.
  run = Admin({"create", "allocation", "x", "--size", "8", "--index", "2"});
  EXPECT_EQ(run.err,
            "create allocation (x): failed: invalid allocation index number '2' provided. Use \"--options\" to get a "
            "list of possible allocations.\n");

  // With -q the success line is dropped, and only the exit status tells the result.
  run = Admin({"-q", "create", "allocation", "x", "--size", "12", "--cluster", "c1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // Being at position 0, the creation is the first call: a size without an index needs no search
  // for options beforehand.
  const yorngrpc::AllocationRequirements& requirements = RequestOf<yorngrpc::CreateAllocationRequest>(0).requirements();
  EXPECT_EQ(requirements.id(), "x");
  EXPECT_EQ(requirements.size(), 12u);
  EXPECT_EQ(requirements.cluster_id(), "c1");

  // The comma separates the ids, so "a2,a1" gives two agents.
  run = Admin({"create", "allocation", "x", "--agents", "a2,a1"});
  EXPECT_EQ(RequestOf<yorngrpc::CreateAllocationRequest>(0).allocation().spec().agent_ids_size(), 2);
  // Only a name: no agents; the controller decides.
  run = Admin({"create", "allocation", "x"});
  EXPECT_EQ(Methods(), std::vector<std::string>{"CreateAllocation"});
  // The presence of the allocation has to be checked by itself, because reading an unset message
  // field would also show zero agents.
  EXPECT_TRUE(RequestOf<yorngrpc::CreateAllocationRequest>(0).has_allocation());
  EXPECT_EQ(RequestOf<yorngrpc::CreateAllocationRequest>(0).allocation().spec().agent_ids_size(), 0);

  // The error takes the place of the fixture's reply. The tool puts the command and the name
  // before the controller's text and a period after it.
  controller_.SetError(kCreateAllocation, Error("cluster c1 is under test"));
  EXPECT_EQ(Admin({"create", "allocation", "x", "--size", "4"}).err,
            "create allocation (x): failed: cluster c1 is under test.\n");
}

TEST_F(AllocationCommandsTest, ListAllocationInBothTools) {
  yorngrpc::ListAllocationsReply reply;
  *reply.add_allocations() = MakeAllocation("c1", "c1", {"a1", "a2"});
  controller_.SetReply(QAVO_RPC_METHOD_PATH(AdminService, ListAllocations), reply);
  const test::ToolRun run = Admin({"list", "allocation"});
  EXPECT_EQ(run.status, 0) << run.err;
  // 31 dashes; the agents' cell keeps its trailing blank.
  EXPECT_EQ(run.out,
            "-------------------------------\n"
            " Cluster | Allocation | Agents\n"
            "-------------------------------\n"
            " c1      | c1         | a1 a2 \n"
            "-------------------------------\n");
  // The plural spelling names the same command as the singular one used above.
  EXPECT_EQ(Admin({"list", "allocations", "--showjson"}).out,
            "{\n"
            "    \"allocations\": [\n"
            "        {\n"
            "            \"id\": \"c1\",\n"
            "            \"spec\": {\n"
            "                \"cluster_id\": \"c1\",\n"
            "                \"agent_ids\": [\n"
            "                    \"a1\",\n"
            "                    \"a2\"\n"
            "                ]\n"
            "            }\n"
            "        }\n"
            "    ]\n"
            "}\n");

  // The user tool calls a method of the user service, so it needs a reply of its own. An empty
  // list is a success with a hint, not an error.
  controller_.SetReply(QAVO_RPC_METHOD_PATH(UserService, ListUserAllocations), yorngrpc::ListAllocationsReply());
  const test::ToolRun user = Run(CliType::USER, {"list", "allocation"});
  EXPECT_EQ(user.status, 0);
  EXPECT_EQ(user.out, "No allocations assigned. Request allocation from administrator.\n");
  EXPECT_EQ(Methods(), std::vector<std::string>{"ListUserAllocations"});

  controller_.SetReply(QAVO_RPC_METHOD_PATH(AdminService, ListAllocations), yorngrpc::ListAllocationsReply());
  EXPECT_EQ(Admin({"list", "allocation"}).out,
            "No allocations. Use \"create allocation\" command to create allocations.\n");
}

TEST_F(AllocationCommandsTest, GetAndRemoveAllocation) {
  yorngrpc::GetAllocationReply reply;
  *reply.mutable_allocation() = MakeAllocation("c1", "x", {"a1", "a2"});
  controller_.SetReply(QAVO_RPC_METHOD_PATH(AdminService, GetAllocation), reply);
  const test::ToolRun run = Admin({"get", "allocation", "x"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The values are padded to the longest one: "a1 a2" has five characters, so "c1" is followed by
  // three blanks. Here the agents' text has no trailing blank of its own.
  EXPECT_EQ(run.out, R"(---------------------
 Cluster     | c1   
 Allocation  | x    
 Agents      | a1 a2
---------------------
)");
  EXPECT_EQ(RequestOf<yorngrpc::GetAllocationRequest>(0).allocation_id(), "x");
  EXPECT_EQ(Admin({"get", "allocation", "x", "--showjson"}).out,
            "{\n"
            "    \"allocation\": {\n"
            "        \"id\": \"x\",\n"
            "        \"spec\": {\n"
            "            \"cluster_id\": \"c1\",\n"
            "            \"agent_ids\": [\n"
            "                \"a1\",\n"
            "                \"a2\"\n"
            "            ]\n"
            "        }\n"
            "    }\n"
            "}\n");

  controller_.SetReply(QAVO_RPC_METHOD_PATH(AdminService, RemoveAllocation), yorngrpc::RemoveAllocationReply());
  EXPECT_EQ(Admin({"remove", "allocation", "x"}).out, "remove allocation (x): success.\n");
  // From here on the same method fails, which shows that the success line above depended on the
  // controller's answer.
  controller_.SetError(QAVO_RPC_METHOD_PATH(AdminService, RemoveAllocation), Error("allocation x holds partitions"));
  EXPECT_EQ(Admin({"remove", "allocation", "x"}).err,
            "remove allocation (x): failed: allocation x holds partitions.\n");
}

// The refusal comes from the get group, which does not know the entity in this tool, and not from
// the allocation command.
TEST_F(AllocationCommandsTest, TheUserToolHasOnlyTheListing) {
  const test::ToolRun run = Run(CliType::USER, {"get", "allocation", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "get: failed: Specify an entity to get information. Use \"--help\" to list available commands.\n");
}

}  // namespace
}  // namespace qavo::cli::allocation_commands_tests
