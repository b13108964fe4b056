// Completion inside the tool: the comma-list rule, the providers that ask
// the controller, and the completion request that the bash script sends.
#include "cli/completion/completion_request.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/build_version.h"
#include "cli/completion/fixed_name_completions.h"
#include "cli/completion/slice_completion.h"
#include "cli/frame/command.h"
#include "testing/cli/cli_test_commands_testing.h"
#include "testing/cli/fake_controller_testing.h"
#include "testing/cli/tool_sandbox_testing.h"

namespace qavo::cli {
namespace {

using test::FakeController;
using test::FakeControllerOptions;

// The text after the last comma does not narrow the offers: "ag1" still gets all three agents.
// Items before that comma are kept as typed, even an unknown "x", and are not offered again, so a
// list that already names every agent gets nothing.
TEST(AutocompleteSliceFlagsTest, OffersOneMoreItemOfTheList) {
  const std::vector<std::string> agents = {"ag1", "ag2", "ag3"};
  const struct Case {
    std::string to_complete;
    std::vector<std::string> offers;
  } cases[] = {
      {"", {"ag1", "ag2", "ag3"}},   {"ag1", {"ag1", "ag2", "ag3"}}, {"ag1,", {"ag1,ag2", "ag1,ag3"}},
      {"ag1,ag2,", {"ag1,ag2,ag3"}}, {"ag1,ag2,a", {"ag1,ag2,ag3"}}, {"x,ag2,", {"x,ag2,ag1", "x,ag2,ag3"}},
      {"ag1,ag2,ag3,", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(AutocompleteSliceFlags(c.to_complete, agents), c.offers) << c.to_complete;
  EXPECT_TRUE(IsStringInSlice("ag2", agents));
  // "ag" is a prefix of every item but equal to none, which shows that whole strings are compared.
  EXPECT_FALSE(IsStringInSlice("ag", agents));
}

// The word to complete is "x", which begins none of the names, yet all are expected: these
// providers leave the filtering to the shell.
TEST(FixedNameCompletionsTest, OfferTheFabricTablesNamesInOrder) {
  const struct Case {
    std::string name;
    CompletionProvider provider;
    std::vector<std::string> candidates;
  } cases[] = {
      {"qcu-link topologies", ListQcuLinkDomainTopologyCompletions(), {"mesh", "torus"}},
      {"gateway topologies", ListGatewayLinkDomainTopologyCompletions(), {"looped", "switched"}},
      {"routings", ListQcuLinkDomainRoutingCompletions(), {"dnc", "swnc", "ringswnc", "btnc"}},
      {"sync types",
       ListSyncTypeCompletions(),
       {"y2-compatible", "independent-rails", "kep-native-default", "kep-native-repgraph"}},
  };
  // A bare command is enough here, as the fixed names need neither a command tree nor a
  // controller.
  const Command command("test");
  for (const Case& c : cases) {
    const Completions offered = c.provider(command, {}, "x");
    EXPECT_EQ(offered.candidates, c.candidates) << c.name;
    EXPECT_EQ(offered.directive, kCompletionDefault) << c.name;
  }
}

// Runs the whole tool in this process against a fake controller with prepared replies. The tests
// thus cover the path from the request's words through the pre-run and the provider to the printed
// answer.
class CompletionRequestTest : public testing::Test {
 protected:
  CompletionRequestTest() {
    yorngrpc::ListAgentsReply agents;
    // Each entry gets an agent, because the provider skips entries that have none.
    for (const char* id : {"ag1", "ag2", "ag3"}) agents.add_entries()->mutable_agent()->set_id(id);
    controller_.SetReply(QAVO_RPC_METHOD_PATH(AdminService, ListAgents), agents);
    yorngrpc::ListPartitionsReply partitions;
    partitions.add_partitions()->set_id("p1");
    controller_.SetReply(QAVO_RPC_METHOD_PATH(UserService, ListPartitions), partitions);
    yorngrpc::ListClustersReply clusters;
    clusters.add_clusters()->set_id("c1");
    controller_.SetReply(QAVO_RPC_METHOD_PATH(AdminService, ListClusters), clusters);
  }

  // What the tool of `type` answers to the completion request of `words`.
  std::string Request(std::vector<std::string> words, CliType type = CliType::ADMIN) {
    // Every request gets its own streams and its own tool, so options parsed in one case cannot
    // affect the next.
    std::ostringstream out;
    std::ostringstream err;
    const auto cli = NewQavoCli(type, std::string(kVersion), "qavo-admin", out, err);
    test::TestCommandOptions options;
    test::AddTestCommands(*cli, options);
    // {"get", "agent", ""} becomes {"__complete", "get", "agent", ""}. The empty last word stands
    // for a cursor after a blank.
    words.insert(words.begin(), std::string(kCompletionRequestCommand));
    // The status and the error text are kept in members, since the return value carries only
    // standard output.
    status_ = cli->Execute(words);
    err_ = err.str();
    return out.str();
  }

  // Must be declared before `controller_`, whose socket path is taken from the sandbox: members
  // are initialised in the order of declaration. They are destroyed in reverse, so the controller
  // goes before its directory.
  test::ToolSandbox sandbox_;
  FakeController controller_{FakeControllerOptions::OnSocket((sandbox_.work() / "qavo-server.sock").string())};
  int status_ = -1;
  std::string err_;
};

// The number after ":" is the directive. A second agent after "ag1" gets ":4", nothing and no file
// names; "--agents ag1,ag2," gets the whole extended list with 2, so that no blank is added;
// "list" has no candidates and answers with the default 0.
TEST_F(CompletionRequestTest, ArgumentsAndOptionValuesComeFromTheirProviders) {
  const struct Case {
    std::vector<std::string> words;
    std::string answer;
  } cases[] = {
      {{"get", "agent", ""}, "ag1\nag2\nag3\n:0\n"},
      {{"get", "agent", "ag"}, "ag1\nag2\nag3\n:0\n"},
      {{"-q", "get", "agent", "ag1", ""}, ":4\n"},
      {{"get", "partition", ""}, "p1\n:4\n"},
      {{"create", "cluster", "c", "--agents", "ag1,ag2,"}, "ag1,ag2,ag3\n:2\n"},
      {{"create", "cluster", "c", "--agents", "ag1"}, "ag1\nag2\nag3\n:2\n"},
      {{"create", "widget", "w", "--routing", ""}, "dnc\nswnc\nringswnc\nbtnc\n:0\n"},
      {{"create", "cluster", "--topology", ""}, "mesh\ntorus\n:0\n"},
      {{"add", "allocation", "a1", "--cluster", ""}, "c1\n:0\n"},
      {{"create", "cluster", "c1", ""}, ":4\n"},
      {{"test", "cluster", ""}, "c1\n:0\n"},
      {{"test", "cluster", "c1", "--cabling", ""}, ":4\n"},
      {{"list", ""}, ":0\n"},
  };
  for (const Case& c : cases) {
    // The message is put together only on a failure, after Request() has run, so `err_` belongs to
    // the failing case.
    EXPECT_EQ(Request(c.words), c.answer) << testing::PrintToString(c.words) << err_;
    EXPECT_EQ(status_, 0);
  }
}

// The expected answer is the directive line alone. Its value 1 makes the bash script return
// without offering anything, not even file names.
TEST_F(CompletionRequestTest, AFailedListingTellsTheShellToIgnoreTheAnswer) {
  controller_.SetError(QAVO_RPC_METHOD_PATH(AdminService, ListUsers), Error("the store cannot be read"));
  EXPECT_EQ(Request({"remove", "user", ""}), ":1\n");
  // The user tool keeps the administrator's allocation listing; a caller
  // who is not an administrator is refused it.
  controller_.SetError(QAVO_RPC_METHOD_PATH(AdminService, ListAllocations),
                       Error("access denied").WithCode(grpc::StatusCode::PERMISSION_DENIED));
  EXPECT_EQ(Request({"create", "widget", "a", "--allocations", ""}, CliType::USER), ":1\n");
}

// Stands outside the fixture, which would start a controller; here nothing listens in the sandbox.
// The pre-run fails before the request's action can print, so standard output stays empty, without
// even a directive line. The exit status 1 is what tells the bash script to offer nothing.
TEST(CompletionRequestOfflineTest, WithoutControllerTheRequestFailsInThePreRun) {
  test::ToolSandbox sandbox;
  std::ostringstream out;
  std::ostringstream err;
  const auto cli = NewQavoCli(CliType::ADMIN, std::string(kVersion), "qavo-admin", out, err);
  test::TestCommandOptions options;
  test::AddTestCommands(*cli, options);
  EXPECT_EQ(cli->Execute(std::vector<std::string>{std::string(kCompletionRequestCommand), "get", "agent", ""}), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(err.str().starts_with("server not running:")) << err.str();
}

}  // namespace
}  // namespace qavo::cli
