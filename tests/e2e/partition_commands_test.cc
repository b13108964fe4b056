// The user's partition commands as processes against qavo-server as a
// process in front of a simulated fleet run by yorn-sim: a user creates
// partitions, waits for them and receives their QCUoF configuration files,
// lists, inspects, resets and removes them; a creation that fails is given
// back, and interrupts during a creation stop it once without ending the
// tool.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fleet_server_testing.h"
#include "qavouser.grpc.pb.h"
#include "testing/cli/partition_calls_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/wait_until_testing.h"
#include "tool_process_testing.h"

namespace qavo::test {
namespace {

constexpr std::string_view kPolls = "<polls>";

// `out` with the dots of every partition wait, one per poll and as many as
// the machine's pace makes, shown as kPolls, so that whole outputs can be
// compared.
std::string FoldPolls(const std::string& out) {
  std::string folded;
  std::size_t at = 0;
  for (std::size_t wait; (wait = out.find(kPatienceLine, at)) != std::string::npos;) {
    const std::size_t dots = wait + kPatienceLine.size();
    const std::size_t end = std::min(out.find_first_not_of('.', dots), out.size());
    folded += out.substr(at, dots - at);
    if (end > dots) folded += kPolls;
    at = end;
  }
  return folded + out.substr(at);
}

// One wait that ended, as FoldPolls shows it.
std::string Waited() { return std::string(kPatienceLine) + std::string(kPolls) + "\n"; }

// A KXD entry of a QCUoF configuration in the reply JSON form: the schema's
// field names in the schema's order, every field written, the attributes
// in the order of their names, four blanks of indentation per level.
std::string KxdReplyForm(const yorngrpc::PartitionConfig::Kxd& kxd) {
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const yorngrpc::QcuofDevice& device : kxd.devices()) {
    devices.push_back({{"ip", device.ip()},
                       {"server_port", device.server_port()},
                       {"rdma_port", device.rdma_port()},
                       {"device_id", device.device_id()},
                       {"qculink_segment_id", device.qculink_segment_id()},
                       {"routing_id", device.routing_id()},
                       {"qcu_arch_id", device.qcu_arch_id()},
                       {"qcu_id", device.qcu_id()},
                       {"chip_id", device.chip_id()},
                       {"gwsw_version", device.gwsw_version()},
                       {"qcum_sw_version", device.qcum_sw_version()}});
  }
  const std::map<std::string, std::string> attributes(kxd.attributes().begin(), kxd.attributes().end());
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["devices"] = std::move(devices);
  entry["attributes"] = attributes;
  return entry.dump(4);
}

// The message that `json` writes in the standard JSON mapping, or a test
// failure.
template <typename Message>
Message FromJson(const std::string& json) {
  Message message;
  const auto parsed = google::protobuf::util::JsonStringToMessage(json, &message);
  EXPECT_TRUE(parsed.ok()) << parsed.ToString() << "\n" << json;
  return message;
}

// One QCU-link domain of two machines (eight QCUs) stored as the server's
// agents, the cluster c1 of both, the allocation al1 of all eight QCUs, and
// the user bob with al1 as his default; every partition command runs as
// bob through the tool file that creating him wrote.
class PartitionCommandsTest : public FleetServerFixture {
 protected:
  void SetUp() override {
    FleetServerFixture::SetUp();
    umask_ = ::umask(022);
    std::filesystem::create_directory(home());
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "2"}));
    server_ = StartServer({"--local-sock-only"});
    ASSERT_NE(server_, nullptr);
    const std::vector<std::string> setup[] = {
        {"create", "cluster", "c1", "--agents", "d0-m0,d0-m1", "--create-default-allocation=false"},
        {"create", "allocation", "al1", "--cluster", "c1", "--size", "8"},
        {"create", "user", "bob", "--allocations", "al1", "--default-allocation", "al1"},
    };
    for (const std::vector<std::string>& args : setup) {
      const RunResult run = Admin(args);
      ASSERT_EQ(run.status, 0) << testing::PrintToString(args) << "\n" << run.out << run.err;
    }
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(Stop(*server_), 0);
    }
    ::umask(umask_);
    FleetServerFixture::TearDown();
  }

  std::filesystem::path home() const { return work().parent_path() / "home"; }
  std::filesystem::path QcuofFolder() const { return home() / ".qcuof.conf.d"; }

  RunResult Admin(const std::vector<std::string>& args) { return Tool(QAVO_ADMIN_PROGRAM, args); }
  RunResult Bob(const std::vector<std::string>& args) { return Tool(QAVO_USER_PROGRAM, AsBob(args)); }

  // qavo run as bob with `args`, started and left running.
  std::unique_ptr<ProgramProcess> LaunchBob(const std::vector<std::string>& args) {
    return LaunchToolProcess(QAVO_USER_PROGRAM, AsBob(args), work(), home(), NextOutput());
  }

  // Whether `record` is the server's log of a call of `method`
  // ("UserService/RemovePartition").
  static bool LogsCallOf(const nlohmann::json& record, const std::string& method) {
    return record.value("ev", "") == method + " calling...";
  }

  // The requests of the calls of `method` that the server logged, in order.
  std::vector<nlohmann::json> LoggedRequests(const std::string& method) const {
    std::vector<nlohmann::json> requests;
    for (const nlohmann::json& record : Records(server_->Stdout())) {
      if (!LogsCallOf(record, method)) continue;
      requests.push_back(nlohmann::json::parse(record["detail"].value("request", ""), nullptr, false));
    }
    return requests;
  }

  // Waits until the server has logged a call of `method`.
  bool WaitForCall(const std::string& method) const {
    return WaitForRecord(*server_, [&](const nlohmann::json& record) { return LogsCallOf(record, method); });
  }

  // Waits until a machine has received a call of `method`
  // ("QcuService/Training").
  bool WaitForAgentCall(const std::string& method) const {
    return WaitUntil(
        [&] {
          const nlohmann::json journal =
              nlohmann::json::parse(Control("GET", "/journal?method=" + method).body, nullptr, false);
          return journal.is_array() && !journal.empty();
        },
        kProgramLimit);
  }

  // Makes every machine answer `method` by `rule` (a fault rule of the
  // control endpoint without its machine and method).
  void SetFaultOnEveryMachine(const std::string& method, nlohmann::json rule) const {
    rule["method"] = method;
    for (const std::string& machine : machine_ids_) {
      rule["machine"] = machine;
      const HttpAnswer set = Control("POST", "/faults", rule.dump());
      ASSERT_EQ(set.status, 200) << set.body;
    }
  }

  // The client API's user service, and a call's context that names bob as
  // the caller.
  std::unique_ptr<yorngrpc::UserService::Stub> UserApi() const {
    return yorngrpc::UserService::NewStub(Insecure(SocketTarget()));
  }
  static std::unique_ptr<grpc::ClientContext> BobsCall() {
    std::unique_ptr<grpc::ClientContext> context = CallContext();
    context->AddMetadata("user_id", "bob");
    return context;
  }

  yorngrpc::ListPartitionsReply BobsPartitions() const {
    yorngrpc::ListPartitionsReply reply;
    const grpc::Status status = UserApi()->ListPartitions(BobsCall().get(), {}, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }

  yorngrpc::PartitionConfig QcuofConfig(const std::string& partition) const {
    yorngrpc::GetPartitionQcuofConfigRequest request;
    request.set_partition_id(partition);
    yorngrpc::GetPartitionQcuofConfigReply reply;
    const grpc::Status status = UserApi()->GetPartitionQcuofConfig(BobsCall().get(), request, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply.qcuof_config();
  }

  std::unique_ptr<ProgramProcess> server_;

 private:
  static std::vector<std::string> AsBob(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"--config", "bob.qavo-cli.hcl"};
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }

  RunResult Tool(const std::string& tool, const std::vector<std::string>& args) {
    return RunToolProcess(tool, args, work(), home(), NextOutput());
  }

  std::filesystem::path NextOutput() { return work().parent_path() / "out" / ("tool-" + std::to_string(++runs_)); }

  mode_t umask_ = 0;
  int runs_ = 0;
};

TEST_F(PartitionCommandsTest, CreateListGetResetAndRemove) {
  const struct Creation {
    std::string name;
    std::vector<std::string> options;
  } creations[] = {{"p1", {"--size", "4"}}, {"p2", {"--size", "4", "--num-kxds", "2"}}};
  for (const Creation& creation : creations) {
    std::vector<std::string> args = {"create", "partition", creation.name};
    args.insert(args.end(), creation.options.begin(), creation.options.end());
    const RunResult created = Bob(args);
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(FoldPolls(created.out), Waited() + "create partition (" + creation.name + "): success.\n");
    EXPECT_EQ(created.err, "");
  }

  // One file per KXD, each holding its KXD entry of the configuration the
  // controller gives.
  const yorngrpc::PartitionConfig p1 = QcuofConfig("p1");
  const yorngrpc::PartitionConfig p2 = QcuofConfig("p2");
  ASSERT_EQ(p1.kxd_configs_size(), 1);
  ASSERT_EQ(p2.kxd_configs_size(), 2);
  EXPECT_EQ(p1.kxd_configs(0).devices_size(), 4);
  EXPECT_EQ(p2.kxd_configs(0).devices_size(), 2);
  EXPECT_EQ(p2.kxd_configs(1).devices_size(), 2);
  EXPECT_EQ(Mode(QcuofFolder()), 0755u);
  const std::map<std::string, TreeEntry> files = Snapshot(QcuofFolder());
  EXPECT_EQ(files, (std::map<std::string, TreeEntry>{{"p1.conf", {0644, KxdReplyForm(p1.kxd_configs(0))}},
                                                     {"p2_kxd0.conf", {0644, KxdReplyForm(p2.kxd_configs(0))}},
                                                     {"p2_kxd1.conf", {0644, KxdReplyForm(p2.kxd_configs(1))}}}));

  RunResult run = Bob({"get", "partition", "p2", "--qcuof-configs"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Kxd Config id: 0\n" + files.at("p2_kxd0.conf").content + "\nKxd Config id: 1\n" +
                         files.at("p2_kxd1.conf").content + "\n");
  run = Bob({"get", "partition", "p1", "--qcuof-configs", "--kxd", "0"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, files.at("p1.conf").content);

  const std::string separator = std::string(95, '-') + "\n";
  const std::string heading =
      " Cluster     | Allocation | Partition | QLDs | GW Routing | QLD Routing | Size | KXDs | State \n" + separator;
  const std::string p1_row =
      " c1          | al1        | p1        | 1    | DEFAULT    | DNC         | 4    | 1    | ACTIVE\n";
  const std::string p2_row =
      " c1          | al1        | p2        | 1    | DEFAULT    | DNC         | 4    | 2    | ACTIVE\n";
  run = Bob({"list", "partition"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, heading + p1_row + p2_row + separator);

  // The reply JSON form of the listing: every field of the controller's
  // reply, enumerations by name, four blanks of indentation.
  run = Bob({"list", "partition", "--showjson"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(run.out, nullptr, false).dump(4) + "\n", run.out);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(FromJson<yorngrpc::ListPartitionsReply>(run.out),
                                                                 BobsPartitions()))
      << run.out;
  EXPECT_NE(run.out.find("\"ready_state\": \"PS_ACTIVE\""), std::string::npos) << run.out;

  run = Admin({"get", "partition", "p2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "--------------------------------------------------------------------\n"
            " Partition                | p2                                     \n"
            " Cluster                  | c1                                     \n"
            " Allocation               | al1                                    \n"
            " GW-Link Routing          | DEFAULT                                \n"
            " QCU-Link Routing         | DNC                                    \n"
            " Number of QLDs           | 1                                      \n"
            " Number of QCUs           | 4                                      \n"
            " Number of KXDs           | 2                                      \n"
            " Reconfigurable           | false                                  \n"
            " State                    | ACTIVE                                 \n"
            " QCUoF Server version     | latest                                 \n"
            " Provisioning State       | IDLE                                   \n"
            " Sync Type                | KEP_NATIVE_DEFAULT                     \n"
            " Number of Replicas       | Replicas=2                             \n"
            " Last Error               | N/A                                    \n"
            " Max Auto-Reset Retries   | 10                                     \n"
            " Current Auto-Reset Count | 0                                      \n"
            " Last Auto-Reset Time     | N/A                                    \n"
            " QCUs                     | 4=d0-m1:0 5=d0-m1:1 6=d0-m1:2 7=d0-m1:3\n"
            "--------------------------------------------------------------------\n");

  // The record JSON form of the definition and the status: enumerations as
  // numbers, a list of texts that is not set as null, an absent time left
  // out, one tab of indentation.
  nlohmann::ordered_json qcus = nlohmann::ordered_json::array();
  for (int routing = 0; routing < 4; ++routing) {
    qcus.push_back({{"qculink_domain_topology_id", 0},
                    {"qculink_domain_routing_id", 0},
                    {"topology_id", 4 + routing},
                    {"routing_id", routing}});
  }
  const nlohmann::ordered_json record = {{"partition",
                                          {{"id", "p2"},
                                           {"spec",
                                            {{"cluster_id", "c1"},
                                             {"qcus", qcus},
                                             {"qculink_routing_type", yorngrpc::QRT_DNC},
                                             {"sync_type", yorngrpc::ST_KEP_NATIVE_DEFAULT},
                                             {"num_kxds", 2},
                                             {"num_qculink_segments", 1},
                                             {"reconfigurable", false},
                                             {"gw_routing_type", yorngrpc::GRT_DEFAULT},
                                             {"num_replicas", 2},
                                             {"allocation_id", "al1"}}},
                                           {"ready_state", yorngrpc::PS_ACTIVE},
                                           {"qcuof_server_version", "latest"}}},
                                         {"status",
                                          {{"partition_id", "p2"},
                                           {"ready_state", yorngrpc::PS_ACTIVE},
                                           {"operation_state", yorngrpc::POS_IDLE},
                                           {"errors", nullptr},
                                           {"max_auto_reset_retries", 10},
                                           {"auto_reset_retry_count", 0}}}};
  run = Bob({"--showjson", "get", "partition", "p2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, record.dump(1, '\t'));

  const std::map<std::string, TreeEntry> before_reset = Snapshot(QcuofFolder());
  run = Bob({"reset", "partition", "p2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FoldPolls(run.out), Waited() + "reset partition (p2): success.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Snapshot(QcuofFolder()), before_reset);

  // Only p2's own files go.
  WriteFile(QcuofFolder() / "p20.conf", "a file of another partition");
  std::filesystem::permissions(QcuofFolder() / "p20.conf", std::filesystem::perms(0600));
  std::map<std::string, TreeEntry> kept = Snapshot(QcuofFolder());
  run = Bob({"remove", "partition", "p2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FoldPolls(run.out), Waited() + "remove partition (p2): success.\n");
  EXPECT_EQ(run.err, "");
  kept.erase("p2_kxd0.conf");
  kept.erase("p2_kxd1.conf");
  EXPECT_EQ(Snapshot(QcuofFolder()), kept);
  run = Bob({"list", "partition"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, heading + p1_row + separator);
}

TEST_F(PartitionCommandsTest, ACreationThatFailsIsGivenBack) {
  ASSERT_NO_FATAL_FAILURE(
      SetFaultOnEveryMachine("QcuService/Training", {{"code", "INTERNAL"}, {"message", "link training failed"}}));
  const RunResult run = Bob({"create", "partition", "p1", "--size", "4", "--max-wait-time", "4"});
  EXPECT_EQ(run.status, 1);
  // The creation's wait, then the wait for the removal that gives it back.
  EXPECT_EQ(FoldPolls(run.out), Waited() + Waited());
  EXPECT_EQ(run.err,
            "create partition (p1): failed: timeout exceeded for partition creation: rpc error: code = Internal desc = "
            "(Agent d0-m0: qcu_training: link training failed).\n");

  const std::vector<nlohmann::json> removals = LoggedRequests("UserService/RemovePartition");
  ASSERT_EQ(removals.size(), 1u) << server_->Stdout();
  EXPECT_EQ(removals[0], (nlohmann::json{{"partitionId", "p1"}, {"force", true}}));
  EXPECT_EQ(BobsPartitions().partitions_size(), 0);
  EXPECT_FALSE(std::filesystem::exists(QcuofFolder()));
}

TEST_F(PartitionCommandsTest, InterruptsStopAHangingCreationOnceAndTheToolLivesOn) {
  ASSERT_NO_FATAL_FAILURE(SetFaultOnEveryMachine("QcuService/Training", {{"hang", true}}));
  // The limit leaves the second interrupt well inside the creation's wait.
  const std::unique_ptr<ProgramProcess> tool =
      LaunchBob({"create", "partition", "p1", "--size", "4", "--max-wait-time", "10"});
  // The tool waits, and the creation hangs in its training step, so that
  // the step's cancellation is what the creation reports after the stop.
  ASSERT_TRUE(WaitForCall("UserService/GetPartitionStatus"));
  ASSERT_TRUE(WaitForAgentCall("QcuService/Training"));
  tool->Signal(SIGINT);
  ASSERT_TRUE(WaitForCall("UserService/StopPartitionOperation"));
  tool->Signal(SIGINT);
  tool->Signal(SIGTERM);

  const std::optional<int> status = tool->WaitFor(kProgramLimit);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  // The stop's text, then what the cancelled step reported.
  EXPECT_EQ(tool->Stderr(),
            "create partition (p1): failed: timeout exceeded for partition creation: Operation interrupted, rpc error: "
            "code = Canceled desc = (Agent d0-m0: qcu_training: CANCELLED).\n");
  EXPECT_EQ(FoldPolls(tool->Stdout()), Waited() + Waited());
  EXPECT_EQ(LoggedRequests("UserService/StopPartitionOperation").size(), 1u);
  EXPECT_EQ(LoggedRequests("UserService/RemovePartition").size(), 1u);
  EXPECT_EQ(BobsPartitions().partitions_size(), 0);
}

}  // namespace
}  // namespace qavo::test
