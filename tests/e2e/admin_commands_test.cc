// qavo-admin as a process against a controller of the client API served
// by the test, for what only a whole process shows: what it does with its
// standard input and how it exits.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin_tool_process_testing.h"
#include "qavoadmin.pb.h"
#include "rpc/method_table.h"
#include "testing/cli/fake_controller_testing.h"
#include "testing/model/cluster_option_testing.h"

namespace qavo::test {
namespace {

// Runs the admin tool as a process against a fake controller that answers from prepared replies
// and records the calls it gets. SetUp offers one discovered cluster option, and a test may add an
// error for a further method. The tests then compare exit status, standard output and standard
// error, and use Methods() to show which requests were sent and which were not.
class AdminCommandsAgainstFakeTest : public AdminCommandsFixture {
 protected:
  void SetUp() override {
    AdminCommandsFixture::SetUp();
    controller_ =
        std::make_unique<FakeController>(FakeControllerOptions::OnSocket((work() / "qavo-server.sock").string()));
    ASSERT_TRUE(controller_->started());
    yorngrpc::ListDiscoveredClustersReply options;
    *options.add_options() =
        MakeClusterOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, {{"a1", "a2"}, {"b1", "b2"}});
    controller_->SetReply(QAVO_RPC_METHOD_PATH(AdminService, ListDiscoveredClusters), options);
  }
  void TearDown() override {
    // The controller goes before the base fixture's teardown, because its socket lies in that
    // fixture's work directory.
    controller_.reset();
    AdminCommandsFixture::TearDown();
  }

  // The methods called, the version query left out.
  std::vector<std::string> Methods() const {
    std::vector<std::string> methods;
    for (const RecordedCall& call : controller_->Calls()) {
      // The filter drops the whole version service, so an empty list still proves that no other
      // service was called.
      if (!call.method.starts_with("/yorngrpc.VersionService/")) methods.push_back(call.method);
    }
    return methods;
  }

  std::unique_ptr<FakeController> controller_;
};

TEST_F(AdminCommandsAgainstFakeTest, ARefusedCreationInJsonModeEndsWithTheRecordAndStatusOne) {
  controller_->SetError(QAVO_RPC_METHOD_PATH(AdminService, CreateCluster), Error("agent a2 is in cluster c0"));
  const RunResult run = RunAdmin({"discover", "cluster", "--auto-create", "-n", "c1", "--showjson"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "NOTE: No agents provided, assuming all agents\n\n");
  // The record is printed even though the creation failed. Its start and end are compared, and the
  // domains between them are left open; the error sits in the record, not on standard error.
  EXPECT_TRUE(run.out.starts_with("{\n\t\"Name\": \"c1\",\n\t\"Cluster\": {\n\t\t\"qcu_link_domains\": [\n"))
      << run.out;
  EXPECT_TRUE(
      run.out.ends_with("\t\"Created\": false,\n\t\"CreatedOut\": \"\",\n\t\"Err\": \"agent a2 is in cluster "
                        "c0\"\n}\n"))
      << run.out;
}

TEST_F(AdminCommandsAgainstFakeTest, TheQuestionEndsWithTheInput) {
  const RunResult run = RunAdmin({"discover", "cluster", "--add", "0", "-n", "c1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.ends_with("Do you wish to create the specified cluster? (Y/n) ")) << run.out;
  EXPECT_EQ(run.err,
            "NOTE: No agents provided, assuming all agents\n\n"
            "discover cluster: failed: no answer: end of input.\n");
  // Only the discovery was called: running out of input is an error and does not count as a yes.
  EXPECT_EQ(Methods(), std::vector<std::string>{QAVO_RPC_METHOD_PATH(AdminService, ListDiscoveredClusters)});
}

TEST_F(AdminCommandsAgainstFakeTest, OptionsThatExcludeEachOtherAreRefusedBeforeAnyCall) {
  const RunResult run = RunAdmin({"create", "allocation", "x", "--agents", "a1,a2", "--size", "8"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "flag --agents is mutually exclusive with flag --size.\n");
  // The check happens on the command line alone, so a bad combination changes nothing on the
  // controller.
  EXPECT_TRUE(Methods().empty());
}

}  // namespace
}  // namespace qavo::test
