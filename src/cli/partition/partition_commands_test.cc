// The partition commands of the tools, run in-process against a controller
// of the client API served by the test: what they send, print and write,
// and how they end.
#include "cli/partition/partition_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "testing/cli/fake_controller_testing.h"
#include "testing/cli/partition_calls_testing.h"
#include "testing/cli/tool_run_testing.h"
#include "testing/cli/tool_sandbox_testing.h"
#include "testing/process/env_var_testing.h"
#include "testing/process/file_testing.h"

namespace qavo::cli {
namespace {

using test::kCreatePartition;
using test::kFindPartitions;
using test::kGetPartitionQcuofConfig;
using test::kGetPartitionStatus;
using test::kListAllPartitions;
using test::kListPartitions;
using test::kRemovePartition;
using test::kResetPartition;
using test::kStopPartitionOperation;
using test::RunTool;
using test::ToolRun;

// Path of the call by which the tool learns where QCUs sit. The tests use it to set the answer and
// to count the calls.
constexpr auto kClusterListing = QAVO_RPC_METHOD_PATH(AdminService, ListClusters);

// A QCUoF configuration of `kxds` entries.
yorngrpc::GetPartitionQcuofConfigReply QcuofConfig(int kxds) {
  yorngrpc::GetPartitionQcuofConfigReply reply;
  for (int i = 0; i < kxds; ++i) {
    // One device per KXD entry, with the entry number as the last part of its ip, so a test can
    // tell from a written file which entry it came from.
    yorngrpc::QcuofDevice& device = *reply.mutable_qcuof_config()->add_kxd_configs()->add_devices();
    device.set_ip("10.0.0." + std::to_string(i));
    device.set_qcu_id(static_cast<std::uint32_t>(i));
  }
  return reply;
}

// A definition of cluster c1 with `qcus` QCUs in QCU-link domain 0.
yorngrpc::PartitionSpec Spec(int qcus) {
  yorngrpc::PartitionSpec spec;
  spec.set_cluster_id("c1");
  spec.set_allocation_id("a1");
  spec.set_num_qculink_segments(1);
  spec.set_gw_routing_type(yorngrpc::GRT_RING);
  spec.set_qculink_routing_type(yorngrpc::QRT_SWNC);
  spec.set_sync_type(yorngrpc::ST_KEP_NATIVE_DEFAULT);
  // Topology ids run from 0, matching those in Clusters(), so each QCU of a Spec of up to 12 can
  // be traced to an agent.
  for (int i = 0; i < qcus; ++i) spec.add_qcus()->set_topology_id(static_cast<std::uint32_t>(i));
  return spec;
}

// Cluster c1: QCU t of domain 0 sits on agent m<t/4> with hardware id t%4.
yorngrpc::ListClustersReply Clusters() {
  yorngrpc::ListClustersReply reply;
  yorngrpc::Cluster& cluster = *reply.add_clusters();
  cluster.set_id("c1");
  yorngrpc::QcuLinkDomainSpec& domain = *cluster.mutable_spec()->add_qcu_link_domains();
  // Twelve QCUs make three agents of four. QCU 5, for example, is on m1 (5/4) with hardware id 1
  // (5%4) and is printed as m1:1.
  for (std::uint32_t t = 0; t < 12; ++t) {
    yorngrpc::QcuLinkDomainQcu& qcu = *domain.add_qcus();
    qcu.set_agent_id("m" + std::to_string(t / 4));
    qcu.set_qcu_hw_id(t % 4);
    qcu.set_topology_id(t);
  }
  return reply;
}

// Gives each test its own folders and a fake controller on a socket inside them, prepared so that
// a plain creation succeeds. A test changes just the answers it is about, runs the tool and then
// looks at the exit status, the output, the recorded calls and the files.
class PartitionCommandsTest : public testing::Test {
 protected:
  PartitionCommandsTest()
      : umask_(::umask(022)),
        controller_(test::FakeControllerOptions::OnSocket((sandbox_.work() / "qavo-server.sock").string())) {
    // Defaults for the ordinary course: calls are accepted and the first status query already
    // finds the partition active, so waits end after one query. The searches and partition
    // listings have no default and are set by the tests that need them.
    controller_.SetReply(kCreatePartition, yorngrpc::CreatePartitionReply());
    controller_.SetReply(kRemovePartition, yorngrpc::RemovePartitionReply());
    controller_.SetReply(kResetPartition, yorngrpc::ResetPartitionReply());
    controller_.SetReply(kStopPartitionOperation, yorngrpc::StopPartitionOperationReply());
    controller_.SetReply(kGetPartitionStatus, test::PartitionStatusReply(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE));
    controller_.SetReply(kGetPartitionQcuofConfig, QcuofConfig(1));
    controller_.SetReply(kClusterListing, Clusters());
  }
  // The umask belongs to the whole process, and the tools run inside it, so the old value has to
  // be put back for later tests.
  ~PartitionCommandsTest() override { ::umask(umask_); }

  // The two tools differ in the client type. Most tests use the user tool; the admin tool matters
  // where its listing calls another method.
  ToolRun User(const std::vector<std::string>& args) { return RunTool(CliType::USER, args); }
  ToolRun Admin(const std::vector<std::string>& args) { return RunTool(CliType::ADMIN, args); }

  std::vector<test::RecordedCall> CallsOf(std::string_view method) const { return controller_.CallsOf(method); }

  // The folder used when neither an option nor a setting names one. It lies in the sandbox's home,
  // so the real home is not touched.
  std::filesystem::path QcuofFolder() const { return sandbox_.home() / ".qcuof.conf.d"; }

  // A missing folder gives the same empty list as an empty one, so a test for no files holds
  // whether or not the folder was made.
  std::vector<std::string> QcuofFiles() const {
    std::vector<std::string> names;
    // directory_iterator throws on a path that does not exist.
    if (!std::filesystem::exists(QcuofFolder())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(QcuofFolder())) {
      names.push_back(entry.path().filename());
    }
    // The order of directory entries is unspecified, so the names are sorted before they are
    // compared.
    std::ranges::sort(names);
    return names;
  }

  // The order of these three members matters. The umask is set first, so it covers the files the
  // others make; the controller comes last because its socket path uses the sandbox, and it is
  // destroyed before the sandbox goes.
  mode_t umask_;
  test::ToolSandbox sandbox_;
  test::FakeController controller_;
};

// Follows one creation from the option texts to the files on disk: the request, the wait, the
// fetched configuration and the written names and modes.
TEST_F(PartitionCommandsTest, ACreationWaitsAndWritesTheConfigurationFiles) {
  // The answers are used up in order: the first query finds the partition pending and the second
  // finds it active, so the wait needs two rounds.
  controller_.SetReplies(kGetPartitionStatus,
                         std::vector{test::PartitionStatusReply(yorngrpc::POS_CREATING, yorngrpc::PS_PENDING),
                                     test::PartitionStatusReply(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)});
  controller_.SetReply(kGetPartitionQcuofConfig, QcuofConfig(2));
  // The spelling of the values is part of the test: capitals are accepted in both, and "RING-SWNC"
  // with a hyphen is a valid routing, whereas "ring_swnc" is refused in the next test.
  const ToolRun run = User({"create", "partition", "p1", "--size", "8", "--allocation", "a1", "--routing", "RING-SWNC",
                            "--sync-type", "Ping-Pong", "--num-kxds", "2", "--no-auto-reset"});
  EXPECT_EQ(run.status, 0) << run.err;
  // One dot for each status query, here two, on the line that asks for patience.
  EXPECT_EQ(run.out, std::string(test::kPatienceLine) + "..\ncreate partition (p1): success.\n");
  EXPECT_EQ(run.err, "");

  const auto created = CallsOf(kCreatePartition);
  ASSERT_EQ(created.size(), 1u);
  const auto& request = created[0].Request<yorngrpc::CreatePartitionRequest>();
  EXPECT_TRUE(request.disable_auto_reset());
  EXPECT_FALSE(request.relocatable());
  const yorngrpc::PartitionRequirements& requirements = request.requirements();
  EXPECT_EQ(requirements.id(), "p1");
  EXPECT_EQ(requirements.size(), 8u);
  EXPECT_EQ(requirements.allocation_id(), "a1");
  EXPECT_EQ(requirements.qculink_routing_type(), yorngrpc::QRT_RINGSWNC);
  // Without --gw-routing the empty text parses to the undefined type and not to an error.
  EXPECT_EQ(requirements.gw_routing_type(), yorngrpc::GRT_UNDEFINED);
  EXPECT_EQ(requirements.sync_type(), yorngrpc::ST_GS2_INDEPENDENT_RAILS);
  EXPECT_EQ(requirements.num_kxds(), 2u);
  // No replica count was given, and this mode sends 0 despite the two KXDs. A creation by index
  // would send 2.
  EXPECT_EQ(requirements.num_replicas(), 0u);
  // No QCUs are named, since the controller is to place the partition.
  EXPECT_EQ(requirements.qcus_size(), 0);

  const auto fetched = CallsOf(kGetPartitionQcuofConfig);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].Request<yorngrpc::GetPartitionQcuofConfigRequest>().partition_id(), "p1");
  // Leaving the KXD id out asks for the configuration of the whole partition, which is what the
  // files are made from.
  EXPECT_FALSE(fetched[0].Request<yorngrpc::GetPartitionQcuofConfigRequest>().has_kxd_id());
  // With two KXDs each gets a numbered file. A single one is written as plain p1.conf, as the
  // settings test shows.
  EXPECT_EQ(QcuofFiles(), (std::vector<std::string>{"p1_kxd0.conf", "p1_kxd1.conf"}));
  // The fixture's umask of 022 clears the write bits of group and others, so these modes do not
  // depend on the shell that starts the test.
  EXPECT_EQ(test::FileMode(QcuofFolder()), 0755u);
  EXPECT_EQ(test::FileMode(QcuofFolder() / "p1_kxd1.conf"), 0644u);
  EXPECT_TRUE(test::ReadFile(QcuofFolder() / "p1_kxd1.conf")
                  .starts_with("{\n    \"devices\": [\n        {\n            \"ip\": \"10.0.0.1\""));
  EXPECT_TRUE(CallsOf(kStopPartitionOperation).empty());
}

// The order of the checks decides which message appears. --index 0 without a size fails on the
// size, while --index -2 is stopped earlier by the index check. A name of two blanks counts as an
// argument and is caught just before the creation call, so its case needs a valid size.
TEST_F(PartitionCommandsTest, RefusalsBeforeAnyControllerCall) {
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "partition", "p1"},
       "create partition (p1): failed: a positive partition size must be provided. Use \"--size\" to supply a valid "
       "size.\n"},
      {{"create", "partition", "p1", "--index", "0"},
       "create partition (p1): failed: a positive partition size must be provided. Use \"--size\" to supply a valid "
       "size.\n"},
      {{"create", "partition", "--size", "4"},
       "create partition: failed: partition name must be provided. Use \"--help\" to get the command syntax.\n"},
      {{"create", "partition", "p1", "--size", "4", "--routing", "ring_swnc"},
       "create partition (p1): failed: invalid qculink routing type.\n"},
      {{"create", "partition", "p1", "--size", "4", "--sync-type", "fast"},
       "create partition (p1): failed: invalid sync type.\n"},
      {{"create", "partition", "--options", "--size", "0", "--gw-routing", "loop"},
       "create partition: failed: invalid gw routing type.\n"},
      {{"create", "partition", "p1", "--index", "-2"},
       "create partition (p1): failed: a partition index number from the list must be provided. Use \"--options\" to "
       "get a list of possible partitions.\n"},
      {{"create", "partition", "p1", "--size", "4", "--relocatable", "--qcuof-config-enable"},
       "create partition: failed: Using QCUoF configuration file is not supported for relocatable partitions as the "
       "configuration may change dynamically.\nPlease use larchen options to fetch the current configuration. More "
       "details are found at 'qavo-docs.rst'.\n"},
      {{"create", "partition", "  ", "--size", "4"},
       "create partition: failed: partition name must be provided as argument.\n"},
  };
  // Messages of failures go to the error stream alone, so the normal output has to stay empty.
  for (const Case& c : cases) {
    const ToolRun run = User(c.args);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // The version query is the one call allowed, which shows that neither a search nor a creation
  // had been sent when the run was refused.
  for (const test::RecordedCall& call : controller_.Calls()) {
    EXPECT_EQ(call.method, "/yorngrpc.VersionService/GetVersion");
  }
}

// A creation whose wait fails must give its partition back and still report the first failure, not
// the outcome of the removal.
TEST_F(PartitionCommandsTest, AFailedCreationIsRemovedAgain) {
  // The first answer ends the wait for the creation, the second serves the wait for the removal,
  // so their order must not change.
  controller_.SetReplies(
      kGetPartitionStatus,
      std::vector{test::PartitionStatusReply(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR, {"training failed", "again"}),
                  test::PartitionStatusReply(yorngrpc::POS_IDLE, yorngrpc::PS_REMOVED)});
  // A waiting time of 0 ends the wait after its first query, so the test does not have to sit
  // through a real delay.
  const ToolRun run = User({"create", "partition", "p1", "--size", "4", "--max-wait-time", "0"});
  EXPECT_EQ(run.status, 1);
  // The messages of the status are joined by a comma and a blank behind the text of the timeout.
  EXPECT_EQ(run.err,
            "create partition (p1): failed: timeout exceeded for partition creation: training failed, again.\n");
  // The line appears twice, once for each of the two waits, with one dot apiece.
  EXPECT_EQ(run.out, std::string(test::kPatienceLine) + ".\n" + std::string(test::kPatienceLine) + ".\n");
  const auto removed = CallsOf(kRemovePartition);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].Request<yorngrpc::RemovePartitionRequest>().partition_id(), "p1");
  // The clean-up removal is forced, although the user gave no such option.
  EXPECT_TRUE(removed[0].Request<yorngrpc::RemovePartitionRequest>().force());
  // One query per wait; a third would mean that a wait went on after its answer.
  EXPECT_EQ(CallsOf(kGetPartitionStatus).size(), 2u);
  // The configuration is fetched after a successful wait, so a failed creation must neither ask
  // for it nor leave files.
  EXPECT_TRUE(CallsOf(kGetPartitionQcuofConfig).empty());
  EXPECT_TRUE(QcuofFiles().empty());

  // The controller's refusal is the command's failure, by its message.
  controller_.SetError(kCreatePartition, Error("allocation a9 not found"));
  const ToolRun refused = User({"create", "partition", "p1", "--size", "4"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "create partition (p1): failed: allocation a9 not found.\n");
}

// The partition stays pending and --timeout 1 ends the run well before the default waiting time of
// 150. The deadline of the run has then passed, so the removal arrives only because it is sent
// with a new one. Reusing the run's context would leave the list of removals empty.
TEST_F(PartitionCommandsTest, ACreationThatOutlivesTheRunsTimeoutIsStillRemoved) {
  controller_.SetReply(kGetPartitionStatus, test::PartitionStatusReply(yorngrpc::POS_CREATING, yorngrpc::PS_PENDING));
  const ToolRun run = User({"create", "partition", "p1", "--size", "4", "--timeout", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "create partition (p1): failed: context deadline exceeded.\n");
  const auto removed = CallsOf(kRemovePartition);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].Request<yorngrpc::RemovePartitionRequest>().partition_id(), "p1");
  EXPECT_TRUE(removed[0].Request<yorngrpc::RemovePartitionRequest>().force());
}

// Takes the three steps of writing in turn: a folder that cannot be opened, a configuration that
// cannot be fetched and a name that cannot be a file. In each case the partition is active, so the
// exit status stays 0.
TEST_F(PartitionCommandsTest, FileTroublesAfterAnActivePartitionAreWarnings) {
  // The common end of the warnings, which tells the user how to get the configuration by hand.
  const std::string pointer = ". Use 'get partition p1 --qcuof-configs' to get the QCUoF config.\n";
  // An ordinary file where a folder is expected makes opening the writer fail.
  test::WriteFile(sandbox_.work() / "plain", "x");
  const std::string plain = (sandbox_.work() / "plain").string();
  const ToolRun not_folder = User({"create", "partition", "p1", "--size", "4", "-s", plain});
  EXPECT_EQ(not_folder.status, 0);
  EXPECT_EQ(not_folder.out, std::string(test::kPatienceLine) +
                                ".\ncreate partition (p1): warning: QCUoF writer not available: "
                                "not a directory: " +
                                plain + pointer + "create partition (p1): success.\n");

  controller_.SetError(kGetPartitionQcuofConfig, Error("no configuration"));
  // Quiet mode drops the patience and success lines but keeps the warning, so the whole output is
  // that one line.
  const ToolRun quiet = User({"create", "partition", "p1", "--size", "4", "-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out,
            "create partition (p1): warning: error fetching QCUoF configuration: no configuration" + pointer);

  // Replaces the error set above, so that the next run gets as far as writing the file.
  controller_.SetReply(kGetPartitionQcuofConfig, QcuofConfig(1));
  // The controller accepts the name here, but its slash would point into a subfolder, so the
  // writer refuses to make a file from it.
  const ToolRun slash = User({"create", "partition", "a/b", "--size", "4", "-q"});
  EXPECT_EQ(slash.status, 0);
  EXPECT_EQ(slash.out,
            "create partition (a/b): warning: error writing QCUoF configuration: could not write QCUoF configuration "
            "file : partition id \"a/b\" cannot name a file. Use 'get partition a/b --qcuof-configs' to get the QCUoF "
            "config.\n");
  EXPECT_TRUE(QcuofFiles().empty());
}

// Goes through the sources of the two settings: first the environment, then the configuration
// file, then the built-in default with a relocatable partition.
TEST_F(PartitionCommandsTest, WhereAndWhetherFilesAreWrittenComesFromTheSettings) {
  const std::filesystem::path elsewhere = sandbox_.work() / "qcuof";
  {
    // Lives in a block of its own, so that it is gone before the next part, which looks for files
    // in the default folder.
    const test::TestEnvVar location("QAVO_CLI_QCUOF_CONFIG_LOCATION", elsewhere.string());
    ASSERT_EQ(User({"create", "partition", "p1", "--size", "4", "-q"}).status, 0);
    // The default answer has one KXD, hence the name without a number.
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "p1.conf"));
  }
  // The file of p1 went elsewhere, so anything found in the default folder after this run would
  // have been written for p2 against the setting.
  test::WriteFile(sandbox_.work() / ".qavo-cli.hcl", "qcuof-config-enable = false\n");
  ASSERT_EQ(User({"create", "partition", "p2", "--size", "4", "-q"}).status, 0);
  EXPECT_TRUE(QcuofFiles().empty());

  // Relocatable partitions get no file; the switch from the settings only
  // warns.
  std::filesystem::remove(sandbox_.work() / ".qavo-cli.hcl");
  // With the configuration file gone the switch is on again by default. It was not typed, so the
  // conflict yields a warning and the creation goes ahead; typed on the command line, it ends the
  // run, as the test of refusals shows.
  const ToolRun relocatable = User({"create", "partition", "p3", "--size", "4", "--relocatable", "-q"});
  EXPECT_EQ(relocatable.status, 0);
  EXPECT_TRUE(
      relocatable.out.starts_with("create partition: warning: Using QCUoF configuration file is not supported "
                                  "for relocatable partitions"))
      << relocatable.out;
  EXPECT_TRUE(QcuofFiles().empty());
  // The warning concerns the files alone; the flag itself still reaches the controller.
  EXPECT_TRUE(controller_.LastRequest<yorngrpc::CreatePartitionRequest>(kCreatePartition).relocatable());
}

// Old option names share their variables with the new ones, so the request must look as if the new
// names had been used. The notices go to the error stream even with -q and leave the exit status
// at 0.
TEST_F(PartitionCommandsTest, DeprecatedOptionsStillWorkAndSaySo) {
  const ToolRun run = User({"create", "partition", "p1", "--size", "4", "--cluster", "c9", "--kxds", "3",
                            "--kxd-sync-replicas", "6", "--async", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Flag --cluster has been deprecated, please specify --allocation instead\n"
            "Flag --kxds has been deprecated, and will be removed soon. Use '--num-kxds' instead\n"
            "Flag --kxd-sync-replicas has been deprecated, and will be removed soon. Use '--total-num-replicas' "
            "instead\n");
  const yorngrpc::PartitionRequirements requirements =
      controller_.LastRequest<yorngrpc::CreatePartitionRequest>(kCreatePartition).requirements();
  EXPECT_EQ(requirements.cluster_id(), "c9");
  EXPECT_EQ(requirements.num_kxds(), 3u);
  EXPECT_EQ(requirements.num_replicas(), 6u);
}

// There is no patience line, because nothing waits, and no status query. The files are tied to the
// wait and are left out too.
TEST_F(PartitionCommandsTest, AnAsynchronousCreationNeitherWaitsNorWrites) {
  const ToolRun run = User({"create", "partition", "p1", "--size", "4", "--async"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "create partition (p1): success.\n");
  EXPECT_TRUE(CallsOf(kGetPartitionStatus).empty());
  EXPECT_TRUE(QcuofFiles().empty());
}

// Covers the search request, the filter by size, the numbering, the layout of the table and the
// JSON form.
TEST_F(PartitionCommandsTest, TheOptionsListingShowsTheOptionsOfTheSize) {
  yorngrpc::FindPartitionsReply reply;
  *reply.add_partition_specs() = Spec(9);
  *reply.add_partition_specs() = Spec(4);
  *reply.add_partition_specs() = Spec(9);
  // Of the answers with 9, 4 and 9 QCUs the middle one is dropped, and the others are numbered 0
  // and 1 without a gap.
  controller_.SetReply(kFindPartitions, reply);
  const ToolRun run = User({"create", "partition", "--options", "--size", "9", "--allocation", "a1", "--all",
                            "--max-partition-options", "3", "--routing", "swnc"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Nine QCUs fill three rows of four, four and one. A cell reads domain.topology=agent:hardware
  // id, so 0.8=m2:0 is QCU 8 on the third agent. The rows after the first leave the other columns
  // blank.
  const std::string nine_qcus =
      " | c1      | a1         | 1    | RING       | SWNC        | 9    | 0.0=m0:0 0.1=m0:1 0.2=m0:2 0.3=m0:3\n"
      "             |         |            |      |            |             |      | 0.4=m1:0 0.5=m1:1 0.6=m1:2 "
      "0.7=m1:3\n"
      "             |         |            |      |            |             |      | 0.8=m2:0                   "
      "        \n";
  const std::string line(115, '-');
  // Four cells of 8 characters with three blanks between them make the last column 35 wide, so 31
  // blanks follow the four letters of its heading.
  EXPECT_EQ(run.out, " Index       | Cluster | Allocation | QLDs | GW Routing | QLD Routing | Size | QCUs" +
                         std::string(31, ' ') + "\n" + line + "\n 0          " + nine_qcus + " 1          " +
                         nine_qcus + line + "\n");
  // One listing of the clusters serves every option.
  EXPECT_EQ(CallsOf(kClusterListing).size(), 1u);
  // The size goes to the controller as well, although the tool filters the answers again itself.
  const auto request = controller_.LastRequest<yorngrpc::FindPartitionsRequest>(kFindPartitions);
  EXPECT_EQ(request.partition_size(), 9u);
  EXPECT_EQ(request.allocation_id(), "a1");
  EXPECT_TRUE(request.all());
  EXPECT_EQ(request.max_num_options(), 3u);
  EXPECT_EQ(request.qculink_routing_type(), yorngrpc::QRT_SWNC);
  // The search request does not carry a number of segments, so the field keeps its default.
  EXPECT_EQ(request.num_qculink_segments(), 0u);

  // Where the cluster cannot be listed the QCUs show no agent.
  controller_.SetError(kClusterListing, Error("denied"));
  EXPECT_NE(User({"create", "partition", "--options", "--size", "9"}).out.find("| 0.0=:0 0.1=:0 0.2=:0 0.3=:0\n"),
            std::string::npos);

  // JSON keys sort as texts; every size takes part with size 0.
  for (int i = 0; i < 8; ++i) *reply.add_partition_specs() = Spec(1);
  controller_.SetReply(kFindPartitions, reply);
  const ToolRun json = User({"create", "partition", "--options", "--size", "0", "--showjson"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(json.out.starts_with("{\n\t\"0\": {\n\t\t\"cluster_id\": \"c1\",\n")) << json.out;
  // Compared as text, "10" comes before "2", so a reader of the JSON must not rely on numeric
  // order.
  EXPECT_LT(json.out.find("\"10\": {"), json.out.find("\"2\": {"));
  EXPECT_NE(json.out.find("\"10\": {"), std::string::npos);
}

// The same empty answer is a failure for a person reading a table and a valid empty result for a
// program reading JSON.
TEST_F(PartitionCommandsTest, AnEmptyOptionsListingFailsOnlyAsATable) {
  controller_.SetReply(kFindPartitions, yorngrpc::FindPartitionsReply());
  const ToolRun table = User({"create", "partition", "--options", "--size", "8"});
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.err,
            "create partition: failed: no free partition option found for the given size. Use \"--size\" flag to "
            "change the size or \"--all\" to list all options.\n");
  const ToolRun json = User({"create", "partition", "--options", "--size", "8", "--showjson"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "{}\n");
}

// The index counts the options left after the filter by size, not the answers of the controller,
// and the chosen option supplies what the command line does not.
TEST_F(PartitionCommandsTest, ACreationByIndexSendsTheChosenOption) {
  yorngrpc::FindPartitionsReply reply;
  *reply.add_partition_specs() = Spec(4);
  *reply.add_partition_specs() = Spec(8);
  *reply.add_partition_specs() = Spec(4);
  *reply.add_partition_specs() = Spec(4);
  controller_.SetReply(kFindPartitions, reply);
  // Three of the four answers have 4 QCUs, with the indexes 0 to 2, so 3 is the first index
  // outside the list.
  const ToolRun missing = User({"create", "partition", "p1", "--size", "4", "--index", "3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "create partition (p1): failed: invalid partition index number '3' provided. Use \"--options\" to get a "
            "list of possible partitions.\n");
  // The bad index has to be noticed before anything is created.
  EXPECT_TRUE(CallsOf(kCreatePartition).empty());

  // Size 0 keeps all four answers, so index 1 is now the one with 8 QCUs.
  const ToolRun run = User({"create", "partition", "p1", "--size", "0", "--index", "1", "--allocation", "a2",
                            "--num-kxds", "2", "--reconfigurable", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  const yorngrpc::PartitionRequirements requirements =
      controller_.LastRequest<yorngrpc::CreatePartitionRequest>(kCreatePartition).requirements();
  EXPECT_EQ(requirements.id(), "p1");
  // The size is that of the option and not the 0 from the command line.
  EXPECT_EQ(requirements.size(), 8u);
  // The option itself belongs to a1 and c1. The request takes a2 from the command line and leaves
  // the cluster empty, as no --cluster was given.
  EXPECT_EQ(requirements.allocation_id(), "a2");
  EXPECT_EQ(requirements.cluster_id(), "");
  EXPECT_EQ(requirements.qcus_size(), 8);
  // Routing and sync type are those of the option, since the run named neither.
  EXPECT_EQ(requirements.qculink_routing_type(), yorngrpc::QRT_SWNC);
  EXPECT_EQ(requirements.sync_type(), yorngrpc::ST_KEP_NATIVE_DEFAULT);
  EXPECT_EQ(requirements.num_kxds(), 2u);
  // No replica count was given, so it follows the two KXDs.
  EXPECT_EQ(requirements.num_replicas(), 2u);
  EXPECT_TRUE(requirements.reconfigurable());
}

// Both tools print the same table from different calls: the user tool lists its partitions, and
// the admin tool lists all of them unless an allocation narrows the request.
TEST_F(PartitionCommandsTest, ListingsAsTablesAndJson) {
  yorngrpc::ListPartitionsReply reply;
  yorngrpc::Partition& p1 = *reply.add_partitions();
  p1.set_id("p1");
  *p1.mutable_spec() = Spec(8);
  p1.mutable_spec()->set_num_kxds(2);
  p1.set_ready_state(yorngrpc::PS_ACTIVE);
  // A partition with nothing but an id shows how unset fields appear: blank texts, zeros and
  // UNDEFINED.
  reply.add_partitions()->set_id("bare");
  controller_.SetReply(kListPartitions, reply);
  yorngrpc::ListAllPartitionsReply all;
  *all.mutable_partitions() = reply.partitions();
  controller_.SetReply(kListAllPartitions, all);

  const std::string table =
      " Cluster     | Allocation | Partition | QLDs | GW Routing | QLD Routing | Size | KXDs | State    \n"
      "--------------------------------------------------------------------------------------------------\n"
      " c1          | a1         | p1        | 1    | RING       | SWNC        | 8    | 2    | ACTIVE   \n"
      "             |            | bare      | 0    | UNDEFINED  | UNDEFINED   | 0    | 0    | UNDEFINED\n"
      "--------------------------------------------------------------------------------------------------\n";
  const ToolRun user = User({"list", "partitions"});
  EXPECT_EQ(user.status, 0) << user.err;
  EXPECT_EQ(user.out, table);
  EXPECT_EQ(CallsOf(kListPartitions).size(), 1u);

  // The singular and the plural form name the same command.
  EXPECT_EQ(Admin({"list", "partition"}).out, table);
  EXPECT_EQ(CallsOf(kListAllPartitions).size(), 1u);
  // With an allocation the admin tool turns to the call that the user tool makes, because that
  // request can carry the allocation.
  ASSERT_EQ(Admin({"list", "partition", "--allocation", "a1"}).status, 0);
  EXPECT_EQ(controller_.LastRequest<yorngrpc::ListPartitionsRequest>(kListPartitions).allocation_id(), "a1");

  // This JSON is indented by four blanks and gives enums by name, whereas get partition uses tabs
  // and numbers. Scripts may depend on either, so the two forms should not be merged.
  const ToolRun json = User({"list", "partition", "--showjson"});
  EXPECT_TRUE(json.out.starts_with("{\n    \"partitions\": [\n        {\n            \"id\": \"p1\",\n")) << json.out;
  EXPECT_NE(json.out.find("\"ready_state\": \"PS_ACTIVE\""), std::string::npos);
  EXPECT_TRUE(json.out.ends_with("}\n"));

  // No partitions is a failure for the table and an empty list for JSON, as in the listing of
  // options.
  controller_.SetReply(kListPartitions, yorngrpc::ListPartitionsReply());
  const ToolRun none = User({"list", "partition"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "list partitions: failed: No partition has been added yet! Use \"create partition\" command to add "
            "partitions.\n");
  const ToolRun none_json = User({"list", "partition", "--showjson"});
  EXPECT_EQ(none_json.status, 0);
  EXPECT_EQ(none_json.out, "{\n    \"partitions\": []\n}\n");
}

// The output is put together from two calls: the definition comes from the listing, and the state,
// errors and resets come from the status.
TEST_F(PartitionCommandsTest, GetPartitionShowsDefinitionAndStatus) {
  yorngrpc::ListPartitionsReply listing;
  yorngrpc::Partition& p1 = *listing.add_partitions();
  p1.set_id("p1");
  *p1.mutable_spec() = Spec(5);
  p1.mutable_spec()->set_num_kxds(1);
  p1.mutable_spec()->set_num_replicas(1);
  p1.set_qcuof_server_version("2.1");
  controller_.SetReply(kListPartitions, listing);
  // The listing entry has no state set, so the ACTIVE in the table can come only from this status.
  // Of its two messages the later one is shown as the last error.
  yorngrpc::GetPartitionStatusReply status =
      test::PartitionStatusReply(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE, {"first", "last"});
  status.mutable_status()->set_max_auto_reset_retries(3);
  controller_.SetReply(kGetPartitionStatus, status);

  const ToolRun run = User({"get", "partition", "p1"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Five QCUs take two rows of the last entry. Their cells have no domain in front, unlike those
  // in the listing of options.
  EXPECT_EQ(run.out,
            "--------------------------------------------------------\n"
            " Partition                | p1                         \n"
            " Cluster                  | c1                         \n"
            " Allocation               | a1                         \n"
            " GW-Link Routing          | RING                       \n"
            " QCU-Link Routing         | SWNC                       \n"
            " Number of QLDs           | 1                          \n"
            " Number of QCUs           | 5                          \n"
            " Number of KXDs           | 1                          \n"
            " Reconfigurable           | false                      \n"
            " State                    | ACTIVE                     \n"
            " QCUoF Server version     | 2.1                        \n"
            " Provisioning State       | IDLE                       \n"
            " Sync Type                | KEP_NATIVE_DEFAULT         \n"
            " Number of Replicas       | Replicas=1                 \n"
            " Last Error               | last                       \n"
            " Max Auto-Reset Retries   | 3                          \n"
            " Current Auto-Reset Count | 0                          \n"
            " Last Auto-Reset Time     | N/A                        \n"
            " QCUs                     | 0=m0:0 1=m0:1 2=m0:2 3=m0:3\n"
            "                          | 4=m1:0                     \n"
            "--------------------------------------------------------\n");

  // Enums are numbers here (ready_state 2 for active), and the output ends without a line break.
  const ToolRun json = User({"get", "partition", "p1", "--showjson"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(json.out.starts_with("{\n\t\"partition\": {\n\t\t\"id\": \"p1\",\n")) << json.out;
  EXPECT_NE(json.out.find("\n\t\"status\": {\n\t\t\"partition_id\": \"p1\",\n\t\t\"ready_state\": 2,"),
            std::string::npos)
      << json.out;
  EXPECT_TRUE(json.out.ends_with("\n}")) << json.out;

  // A run takes exactly one name, and the name must match in full: "p" does not find p1.
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } failures[] = {
      {{"get", "partition"},
       "get partition: failed: exactly one partition name should be provided on the command line.\n"},
      {{"get", "partition", "p1", "p2"},
       "get partition: failed: exactly one partition name should be provided on the command line.\n"},
      {{"get", "partition", "p"}, "get partition (p): failed: no partition with name \"p\" found.\n"},
  };
  for (const Case& c : failures) {
    const ToolRun failed = User(c.args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, c.err);
  }
}

// Tells a missing status from one with zero values. Without a status the rows say N/A; with one, a
// count of 0 is a real number and is shown as such.
TEST_F(PartitionCommandsTest, AStatusWithoutResetsOrErrorsShowsNotApplicable) {
  yorngrpc::ListPartitionsReply listing;
  listing.add_partitions()->set_id("p1");
  controller_.SetReply(kListPartitions, listing);
  // The reply arrives but holds no status message, which is not a failure of the command.
  controller_.SetReply(kGetPartitionStatus, yorngrpc::GetPartitionStatusReply());
  const ToolRun run = User({"get", "partition", "p1"});
  EXPECT_EQ(run.status, 0);
  for (const char* row : {" State                    | UNDEFINED", " Provisioning State       | UNDEFINED",
                          " Last Error               | N/A", " Max Auto-Reset Retries   | N/A",
                          " Current Auto-Reset Count | N/A", " Last Auto-Reset Time     | N/A"}) {
    EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
  }

  // A status is present now, with no resets in it, so the count changes from N/A to 0.
  yorngrpc::GetPartitionStatusReply status = test::PartitionStatusReply(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE);
  controller_.SetReply(kGetPartitionStatus, status);
  EXPECT_NE(User({"get", "partition", "p1"}).out.find(" Current Auto-Reset Count | 0 "), std::string::npos);

  status.mutable_status()->set_auto_reset_retry_count(2);
  status.mutable_status()->mutable_last_auto_reset_time()->set_seconds(1765800000);
  // Gives a fraction of .12 in the expected text: 120000000 nanoseconds without the trailing
  // zeros.
  status.mutable_status()->mutable_last_auto_reset_time()->set_nanos(120000000);
  controller_.SetReply(kGetPartitionStatus, status);
  // The time is printed in the local zone, so the zone is fixed here. tzset makes the C library
  // take up the new value within this running process.
  const test::TestEnvVar zone("TZ", "UTC");
  ::tzset();
  EXPECT_NE(User({"get", "partition", "p1"}).out.find(" Last Auto-Reset Time     | 2025-12-15 12:00:00.12 +0000 UTC"),
            std::string::npos);
}

// For the whole partition each configuration is printed under a heading with its id. For a single
// KXD the bare JSON is printed, so that it can be stored as it is.
TEST_F(PartitionCommandsTest, GetPartitionWritesTheQcuofConfigurations) {
  controller_.SetReply(kGetPartitionQcuofConfig, QcuofConfig(2));
  const ToolRun all = User({"get", "partition", "p1", "--qcuof-configs"});
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(all.out.starts_with("Kxd Config id: 0\n{\n    \"devices\": [")) << all.out;
  EXPECT_NE(all.out.find("}\nKxd Config id: 1\n{\n"), std::string::npos) << all.out;
  EXPECT_TRUE(all.out.ends_with("}\n"));
  EXPECT_FALSE(
      controller_.LastRequest<yorngrpc::GetPartitionQcuofConfigRequest>(kGetPartitionQcuofConfig).has_kxd_id());

  // The prepared answer still holds two entries although one KXD was asked for, and the tool
  // reports the id as invalid instead of picking an entry.
  const ToolRun two = User({"get", "partition", "p1", "--qcuof-configs", "--kxd", "1"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err, "get partition (p1): failed: invalid KXD ID 1.\n");
  const auto request = controller_.LastRequest<yorngrpc::GetPartitionQcuofConfigRequest>(kGetPartitionQcuofConfig);
  // Presence is checked apart from the value, because 0 is a valid KXD id and an unset field reads
  // as 0 too.
  ASSERT_TRUE(request.has_kxd_id());
  EXPECT_EQ(request.kxd_id().id(), 1u);

  controller_.SetReply(kGetPartitionQcuofConfig, QcuofConfig(1));
  // The answer now has a single entry. It is printed without a heading and without a final line
  // break.
  const ToolRun one = User({"get", "partition", "p1", "--qcuof-configs", "--kxd", "0"});
  EXPECT_EQ(one.status, 0);
  EXPECT_TRUE(one.out.starts_with("{\n    \"devices\": [")) << one.out;
  EXPECT_TRUE(one.out.ends_with("}")) << one.out;
}

// The names p10 and xp1 contain p1, so matching by a mere prefix or substring would delete files
// of other partitions.
TEST_F(PartitionCommandsTest, RemovalDeletesOnlyThatPartitionsFiles) {
  // The folder has to exist before the files can be put into it, as no run has made it yet.
  std::filesystem::create_directory(QcuofFolder());
  for (const char* name : {"p1.conf", "p1_kxd3.conf", "p10.conf", "xp1.conf"})
    test::WriteFile(QcuofFolder() / name, "{}");
  // Removal waits for this state; the fixture's default of an active partition would not end the
  // wait with success.
  controller_.SetReply(kGetPartitionStatus, test::PartitionStatusReply(yorngrpc::POS_IDLE, yorngrpc::PS_REMOVED));
  const ToolRun run = User({"remove", "partition", "p1", "--force"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(test::kPatienceLine) + ".\nremove partition (p1): success.\n");
  EXPECT_EQ(QcuofFiles(), (std::vector<std::string>{"p10.conf", "xp1.conf"}));
  EXPECT_TRUE(controller_.LastRequest<yorngrpc::RemovePartitionRequest>(kRemovePartition).force());

  // Without files, and with a removal the controller ends with an error.
  controller_.SetReply(kGetPartitionStatus,
                       test::PartitionStatusReply(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR, {"Operation interrupted"}));
  // "delete" is another name for "remove", and the messages keep the main name. The first run took
  // the files away, so this one warns, goes on to the wait and fails with the error text of the
  // status.
  const ToolRun again = User({"delete", "partition", "p1"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out,
            "remove partition (p1): warning: Error deleting QCUoF configuration: configuration files not "
            "found.\n" +
                std::string(test::kPatienceLine) + ".\n");
  EXPECT_EQ(again.err, "remove partition (p1): failed: Operation interrupted.\n");
}

// Partitions are removed in the order given, and a refusal ends the run. The second answer would
// accept p2, so a single recorded call proves that p2 was not tried.
TEST_F(PartitionCommandsTest, RemovalStopsAtTheFirstRefusal) {
  controller_.SetAnswers(kRemovePartition, std::vector<Result<yorngrpc::RemovePartitionReply>>{
                                               Fail(Error("partition p1 is busy")), yorngrpc::RemovePartitionReply()});
  const ToolRun run = User({"remove", "partition", "p1", "p2", "--async"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "remove partition (p1): failed: partition p1 is busy.\n");
  EXPECT_EQ(CallsOf(kRemovePartition).size(), 1u);
  // The folder was made on the way, before the refusal.
  EXPECT_EQ(test::FileMode(QcuofFolder()), 0755u);

  const ToolRun none = User({"remove", "partition"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "remove partition: failed: no partition specified.\n");

  test::WriteFile(sandbox_.work() / "plain", "x");
  // The folder is given by a relative path, which the warning repeats as typed. Quiet mode leaves
  // the warning in place.
  const ToolRun no_writer = User({"remove", "partition", "p2", "--async", "-q", "-s", "plain"});
  EXPECT_EQ(no_writer.status, 0);
  EXPECT_EQ(no_writer.out, "remove partition (p2): warning: QCUoF writer not available: not a directory: plain.\n");
}

// A folder that cannot be opened does not hold up the removal. The warning is repeated for each
// partition, so that each one has its own line about files that may be left behind.
TEST_F(PartitionCommandsTest, EachRemovedPartitionWarnsOfAFolderThatCannotBeOpened) {
  test::WriteFile(sandbox_.work() / "plain", "x");
  const ToolRun run = User({"remove", "partition", "p1", "p2", "--async", "-s", "plain"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "remove partition (p1): warning: QCUoF writer not available: not a directory: plain.\n"
            "remove partition (p1): success.\n"
            "remove partition (p2): warning: QCUoF writer not available: not a directory: plain.\n"
            "remove partition (p2): success.\n");
  // Both removals must reach the controller in spite of the warnings.
  EXPECT_EQ(CallsOf(kRemovePartition).size(), 2u);
}

// Covers --all with and without partitions, the order of the resets and the form of each failure
// message.
TEST_F(PartitionCommandsTest, ResetsWaitAndFailWithTheWaitsOwnText) {
  controller_.SetReply(kListPartitions, yorngrpc::ListPartitionsReply());
  // With --all the names on the command line are not used, and having nothing to reset is a silent
  // success.
  const ToolRun nothing = User({"reset", "partition", "--all", "ignored"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "");
  EXPECT_TRUE(CallsOf(kResetPartition).empty());

  yorngrpc::ListPartitionsReply listing;
  // Listed as p2 before p1 on purpose: the resets follow the order of the listing and are not
  // sorted.
  listing.add_partitions()->set_id("p2");
  listing.add_partitions()->set_id("p1");
  controller_.SetReply(kListPartitions, listing);
  const ToolRun all = User({"reset", "partition", "--all", "--relocatable"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, std::string(test::kPatienceLine) + ".\nreset partition (p2): success.\n" +
                         std::string(test::kPatienceLine) + ".\nreset partition (p1): success.\n");
  const auto resets = CallsOf(kResetPartition);
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[0].Request<yorngrpc::ResetPartitionRequest>().partition_id(), "p2");
  EXPECT_TRUE(resets[1].Request<yorngrpc::ResetPartitionRequest>().relocatable());

  // The partition stays in the middle of its reset, and with a waiting time of 0 the first query
  // ends the wait.
  controller_.SetReply(kGetPartitionStatus, test::PartitionStatusReply(yorngrpc::POS_RESETTING, yorngrpc::PS_PENDING));
  const ToolRun slow = User({"reset", "partition", "p1", "p2", "--max-wait-time", "0"});
  EXPECT_EQ(slow.status, 1);
  // Unlike other failures this one carries no "reset partition (p1)" in front. The status has no
  // messages, so nothing stands between the colon and the full stop.
  EXPECT_EQ(slow.err, "timeout exceeded for partition creation: .\n");
  // Two calls from the run with --all and one for p1; p2 is not tried once the wait for p1 has
  // failed.
  EXPECT_EQ(CallsOf(kResetPartition).size(), 3u);

  controller_.SetError(kListPartitions, Error("denied"));
  // The listing fails before any name is known, so the message puts "all" in the place of the
  // name.
  EXPECT_EQ(User({"reset", "partition", "--all"}).err, "reset partition (all): failed: denied.\n");
  EXPECT_EQ(User({"reset", "partition"}).err, "reset partition: failed: no partition specified.\n");
}

}  // namespace
}  // namespace qavo::cli
