// qavo-server as a process with its service object: the call pipeline in
// front of every call, the service-discovery file and the metrics of the
// stored records, from a state file with two agents, two clusters, one
// partition, an administrator and a user. The agents do not answer: the
// server starts all the same.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qavoadmin.pb.h"
#include "server_fixture_testing.h"
#include "testing/server/raw_call_testing.h"

namespace qavo::test {
namespace {

class ServerServiceObjectTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The stored partition is one QCU, which the start-up must resolve in
    // its cluster: its only segment's first position.
    auto state =
        nlohmann::ordered_json::parse(ReadFile(std::filesystem::path(QAVO_STORAGE_TESTDATA) / "one_of_each.json"));
    state["Partitions"]["c1"]["p1"]["Spec"]["qcus"][0]["routing_id"] = 0;
    WriteFile(work() / "qavo-server.json", state.dump());
  }
};

TEST_F(ServerServiceObjectTest, CallsPassTheAuthorisationOfTheStoredUsers) {
  const auto server = StartServer({"--local-sock-only"});
  ASSERT_NE(server, nullptr);
  const auto channel = Insecure(SocketTarget());
  const RawReply user_calls_admin =
      RawUnaryCall(channel, "/yorngrpc.AdminService/ListUsers", "", std::chrono::seconds(30), {{"user_id", "u1"}});
  EXPECT_EQ(user_calls_admin.status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(user_calls_admin.status.error_message(), "access denied: user \"u1\" is not authorized to call admin APIs");
  const RawReply anonymous = RawUnaryCall(channel, "/yorngrpc.AdminService/ListUsers", "");
  EXPECT_TRUE(anonymous.status.ok()) << anonymous.status.error_message();
  yorngrpc::ListUsersReply users;
  ASSERT_TRUE(users.ParseFromString(anonymous.bytes));
  EXPECT_EQ(users.users_size(), 2);
  yorngrpc::ChangeUserRequest unknown;
  unknown.set_user_id("zz");
  const RawReply refused = RawUnaryCall(channel, "/yorngrpc.AdminService/ChangeUser", unknown.SerializeAsString());
  EXPECT_EQ(refused.status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(Stop(*server), 0);

  const std::string log = server->Stdout();
  EXPECT_EQ(FindRecord(log, "rpc_authorization_failed")["detail"]["method"], "adminservice/listusers");
  EXPECT_EQ(FindRecord(log, "AdminService/ListUsers succeeded")["sv"], "info");
  EXPECT_EQ(FindRecord(log,
                       "AdminService/ChangeUser failed. Error: \"rpc error: code = NotFound desc = user "
                       "\\\"zz\\\" is unknown\"")["sv"],
            "error");
}

TEST_F(ServerServiceObjectTest, TheServiceDiscoveryFileIsWrittenAtStartUp) {
  const auto server = StartServer({"--local-sock-only", "--prometheus-sd-config-file", "targets.json"});
  ASSERT_NE(server, nullptr);
  const std::filesystem::path file = work() / "targets.json";
  // a2 has no exporter settings: the port and path agents serve on by
  // default.
  EXPECT_EQ(ReadFile(file),
            "[\n"
            "  {\n"
            "    \"targets\": [\n"
            "      \"qcum-1.lab:2112/metrics\"\n"
            "    ],\n"
            "    \"labels\": {\n"
            "      \"agent_id\": \"a1\"\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"targets\": [\n"
            "      \"qcum-2.lab:2112/metrics\"\n"
            "    ],\n"
            "    \"labels\": {\n"
            "      \"agent_id\": \"a2\"\n"
            "    }\n"
            "  }\n"
            "]");
  EXPECT_EQ(Mode(file), 0644u);
  EXPECT_EQ(Stop(*server), 0);
}

TEST_F(ServerServiceObjectTest, AServiceDiscoveryFileThatCannotBeWrittenStopsTheStart) {
  const RunResult run = Run({"--local-sock-only", "--prometheus-sd-config-file", "missing/targets.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "open missing/targets.json: no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(work() / "qavo-server.sock"));
}

TEST_F(ServerServiceObjectTest, TheMetricsCountTheStoredRecords) {
  const auto server =
      StartServer({"--listen", "127.0.0.1:0", "--exporter-activate", "--exporter-listen", "127.0.0.1:0"});
  ASSERT_NE(server, nullptr);
  const std::optional<int> metrics_port = MetricsPort(*server);
  ASSERT_TRUE(metrics_port);
  const std::string reply = HttpGet(*metrics_port, "/metrics");
  for (const char* line : {"\nqavo_num_agents 2\n", "\nqavo_num_clusters 2\n", "\nqavo_num_partitions 1\n"}) {
    EXPECT_NE(reply.find(line), std::string::npos) << line << reply;
  }
  EXPECT_EQ(Stop(*server), 0);
}

}  // namespace
}  // namespace qavo::test
