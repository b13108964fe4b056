// The controller client against a controller of the client API served in
// the test: transports, the caller's metadata, replies, error texts and the
// lookups built on the listings.
#include "cli/client/simple_client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cli/client/client_lookups.h"
#include "cli/client/client_tls.h"
#include "cli/client/controller_target.h"
#include "cli/output/cli_messages.h"
#include "testing/cli/fake_controller_testing.h"
#include "testing/process/env_var_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/taken_port_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo::cli {
namespace {

using test::FakeController;
using test::FakeControllerOptions;

// These full method paths, such as "/yorngrpc.AdminService/ListUsers" in the error texts below,
// tell the controller which call a prepared reply or error belongs to.
constexpr auto kListAgents = QAVO_RPC_METHOD_PATH(AdminService, ListAgents);
constexpr auto kListClusters = QAVO_RPC_METHOD_PATH(AdminService, ListClusters);

// A controller on `socket` with the changes `change` makes to its options.
FakeControllerOptions OnSocket(std::string socket, const std::function<void(FakeControllerOptions&)>& change = {}) {
  // The socket is set before `change` runs, so a test's change has the last word on each option.
  // An empty std::function tests false, which makes the default argument mean no change.
  FakeControllerOptions options = FakeControllerOptions::OnSocket(std::move(socket));
  if (change) change(options);
  return options;
}

// The controller's certificate name and the dial time-out stay at their defaults, "qavo-server"
// and 5 s; a test that needs another time-out builds its config itself.
SimpleClientConfig ClientConfig(bool is_secure, std::string certs, std::string user_id, std::string access_key) {
  SimpleClientConfig config;
  config.is_secure = is_secure;
  config.tls_certificate_dir = std::move(certs);
  config.api_user_id = std::move(user_id);
  config.api_access_key = std::move(access_key);
  return config;
}

// Each test runs on a fresh fixture, so it gets its own folder and can reuse the same socket name.
// Tests declare the controller before the client, so the client goes first at the end of the test,
// then the controller, then the folder that holds the socket.
class SimpleClientTest : public testing::Test {
 protected:
  std::string SocketPath() const { return folder_ / "qavo-server.sock"; }

  // A client of `controller`'s socket, dialled.
  std::unique_ptr<SimpleClient> DialSocket(SimpleClientConfig config = {}) {
    // The controller must already be listening on SocketPath(), since Dial connects at once.
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one; after a failed dial the client still comes back and the test goes
    // on.
    auto client = std::make_unique<SimpleClient>("unix://" + SocketPath(), std::move(config));
    const Result<void> dialled = client->Dial();
    EXPECT_TRUE(dialled) << dialled.error().message();
    return client;
  }

  test::TempFolder folder_;
  // The 30 s run from the construction of the fixture and are shared by all calls of a test that
  // use this context, so a hanging call fails the test instead of blocking it.
  Context ctx_ = Context::Background().WithTimeout(std::chrono::seconds(30));
};

// All four clients get the same access key in their config; just the transport differs. The user
// id must arrive in every case, the key over TLS alone, and a plaintext controller must see it as
// empty.
TEST_F(SimpleClientTest, TheAccessKeyTravelsOnlyOverTls) {
  const std::string certs = folder_ / "certs";
  // The tree holds the user files of alice, so the clients below must use that same user id in
  // secure mode. The credentials returned are the server's half and go to the secure controller.
  const std::shared_ptr<grpc::ServerCredentials> tls = test::MakeCertificateTree(certs, "alice");
  ASSERT_NE(tls, nullptr);
  FakeController plain(OnSocket(folder_ / "plain.sock"));
  FakeController secure(OnSocket(folder_ / "secure.sock", [&](auto& options) { options.credentials = tls; }));
  ASSERT_TRUE(plain.started());
  ASSERT_TRUE(secure.started());

  const struct Case {
    std::string name;
    FakeController* controller;
    std::string address;
    bool is_secure;
    std::string access_key;
  } cases[] = {
      {"socket", &plain, "unix://" + folder_ / "plain.sock", false, ""},
      {"tcp", &plain, "127.0.0.1:" + std::to_string(plain.port()), false, ""},
      {"tls socket", &secure, "unix://" + folder_ / "secure.sock", true, "secret-key"},
      {"tls tcp", &secure, "127.0.0.1:" + std::to_string(secure.port()), true, "secret-key"},
  };
  for (const Case& c : cases) {
    SimpleClient client(c.address, ClientConfig(c.is_secure, certs, "alice", "secret-key"));
    const Result<void> dialled = client.Dial();
    ASSERT_TRUE(dialled) << c.name << ": " << dialled.error().message();
    ASSERT_TRUE(client.GetVersion(ctx_)) << c.name;
    // The last recorded call is the GetVersion just made, because the cases run one after the
    // other and nothing else calls these controllers.
    const test::RecordedCall call = c.controller->Calls().back();
    EXPECT_EQ(call.method, "/yorngrpc.VersionService/GetVersion") << c.name;
    EXPECT_EQ(call.Metadata("user_id"), "alice") << c.name;
    EXPECT_EQ(call.Metadata("access_key"), c.access_key) << c.name;
  }
}

TEST_F(SimpleClientTest, SecureModeNeedsTheUsersCertificateFiles) {
  const std::string certs = folder_ / "certs";
  ASSERT_NE(test::MakeCertificateTree(certs, "tester"), nullptr);
  const test::TestEnvVar user("USER", "tester");

  // Without a user id the files of USER serve.
  const Result<ClientTlsCredentials> from_env = CreateClientTLSCredentials(certs, "", "qavo-server");
  EXPECT_TRUE(from_env) << from_env.error().message();

  // The tree has files for tester but none for bob, so the dial must fail on reading bob.cert.
  // Nothing has to listen on port 1 for that.
  SimpleClient missing("127.0.0.1:1", ClientConfig(true, certs, "bob", ""));
  const Result<void> dialled = missing.Dial();
  ASSERT_FALSE(dialled);
  EXPECT_EQ(dialled.error().message(),
            "unable to run client in the secure mode: open " + certs + "/users/bob.cert: no such file or directory");

  // This overwrites the good server certificate, so it has to come after the check that loads it.
  // The file can still be opened but holds no certificate, which gives the cert pool error rather
  // than an open error.
  test::WriteFile(certs + "/server/qavo-server.cert", "no certificate here\n");
  const Result<ClientTlsCredentials> no_root = CreateClientTLSCredentials(certs, "tester", "qavo-server");
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().message(), "error adding server certificate to the cert pool");
}

TEST_F(SimpleClientTest, RepliesComeBackAsListsOrMessages) {
  FakeController controller(OnSocket(SocketPath()));
  yorngrpc::ListAgentsReply agents;
  agents.add_entries()->mutable_agent()->set_id("ag1");
  agents.add_entries()->mutable_agent()->set_id("ag2");
  controller.SetReply(kListAgents, agents);
  controller.SetReply(QAVO_RPC_METHOD_PATH(UserService, GetPartitionQcuofConfig),
                      yorngrpc::GetPartitionQcuofConfigReply());
  // An empty reply is enough to make the call succeed. Without one the controller would answer
  // Unimplemented, as it does for ListUsers in the next test.
  controller.SetReply(QAVO_RPC_METHOD_PATH(AdminService, TestClusterStart), yorngrpc::TestClusterStartReply());
  const auto client = DialSocket();

  const auto listed = client->ListAgents(ctx_);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].agent().id(), "ag2");

  // The reply has no config set. That counts as success with an empty optional, so the result and
  // the optional inside it are checked separately.
  const auto config = client->GetPartitionQcuofConfig(ctx_, yorngrpc::GetPartitionQcuofConfigRequest());
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_FALSE(config->has_value());

  ASSERT_TRUE(client->TestClusterStart(ctx_, "c1", {yorngrpc::TCT_SYNC_LINK, yorngrpc::TCT_LINK_TRAINING}));
  // static_cast does not check the message type. It is right only while TestClusterStart is the
  // latest call, so no other call may be put between the two lines.
  const auto& request = static_cast<const yorngrpc::TestClusterStartRequest&>(*controller.Calls().back().request);
  EXPECT_EQ(request.cluster_id(), "c1");
  ASSERT_EQ(request.test_cluster_type_size(), 2);
  EXPECT_EQ(request.test_cluster_type(1), yorngrpc::TCT_LINK_TRAINING);
}

TEST_F(SimpleClientTest, ControllerFailuresReachCommandsAsTheirMessage) {
  FakeController controller(OnSocket(SocketPath()));
  // An error without a code reaches the caller as its bare text, percent sign included. The next
  // one carries NOT_FOUND and comes back with the "rpc error: code = NotFound desc = " prefix,
  // which FormatCliError then drops for the command's output.
  controller.SetError(kListClusters, Error("cannot list clusters: 100% broken"));
  controller.SetError(kListAgents, Error("agent \"x\" is unknown").WithCode(grpc::StatusCode::NOT_FOUND));
  const auto client = DialSocket();

  const auto clusters = client->ListClusters(ctx_);
  ASSERT_FALSE(clusters);
  EXPECT_EQ(clusters.error().message(), "cannot list clusters: 100% broken");

  const auto agents = client->ListAgents(ctx_);
  ASSERT_FALSE(agents);
  EXPECT_EQ(agents.error().message(), "rpc error: code = NotFound desc = agent \"x\" is unknown");
  EXPECT_EQ(FormatCliError("list agents", "", agents.error()).message(), "list agents: failed: agent \"x\" is unknown");

  // No reply or error is set for ListUsers, so the controller itself refuses the call and names
  // the method's path.
  const auto users = client->ListUsers(ctx_);
  ASSERT_FALSE(users);
  EXPECT_EQ(users.error().message(),
            "rpc error: code = Unimplemented desc = method /yorngrpc.AdminService/ListUsers not implemented");
}

TEST_F(SimpleClientTest, TrafficQueriesGiveTheStatusAndPlainErrors) {
  FakeController controller(OnSocket(SocketPath()));
  yorngrpc::DiagRunTrafficReply run;
  run.mutable_status()->add_qcus()->set_state(yorngrpc::TrafficQcuStatus::SUCCESS);
  run.mutable_status()->add_qcus()->set_state(yorngrpc::TrafficQcuStatus::FAILED);
  controller.SetReply(QAVO_RPC_METHOD_PATH(DiagService, RunTraffic), run);
  controller.SetError(QAVO_RPC_METHOD_PATH(DiagService, GetTrafficStatus),
                      Error("partition \"p1\" is not found").WithCode(grpc::StatusCode::NOT_FOUND));
  const auto client = DialSocket();

  const auto status = client->RunTraffic(ctx_, "a1", "p1");
  ASSERT_TRUE(status) << status.error().message();
  // Failed QCUs are given by their position in the status: entry 0 is SUCCESS and entry 1 is
  // FAILED, so the list is {1}.
  EXPECT_EQ(status->FailedQcus(), std::vector<int>{1});
  const auto& request = static_cast<const yorngrpc::DiagRunTrafficRequest&>(*controller.Calls().back().request);
  EXPECT_EQ(request.allocation_id(), "a1");
  EXPECT_EQ(request.partition_id(), "p1");

  const auto failed = client->GetTrafficStatus(ctx_, "a1", "p1");
  ASSERT_FALSE(failed);
  // Here the "rpc error" prefix stays in the output, whereas the NotFound error of ListAgents
  // above loses it in FormatCliError.
  EXPECT_EQ(FormatCliError("diag traffic", "", failed.error()).message(),
            "diag traffic: failed: rpc error: code = NotFound desc = partition \"p1\" is not found");
}

TEST_F(SimpleClientTest, AControllerWithoutVersionServiceIsTooOld) {
  // Dial still succeeds without the version service; it is GetVersion that turns the missing
  // service into the text about an old server.
  FakeController controller(OnSocket(SocketPath(), [](auto& options) { options.serves_version = false; }));
  const auto client = DialSocket();
  const auto version = client->GetVersion(ctx_);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(), "unsupported server version: 1.1.x or lower");
}

TEST_F(SimpleClientTest, AMethodTheServerDoesNotServeNamesTheAddress) {
  // With the admin service left out, the gRPC server answers UNIMPLEMENTED by itself, and
  // FormatCliError replaces that with a text naming the dialled address. FindPartitions belongs to
  // the user service, which is still served, so its Unimplemented comes from the controller with
  // its own text.
  FakeController controller(OnSocket(SocketPath(), [](auto& options) { options.serves_admin = false; }));
  const auto client = DialSocket();
  const auto agents = client->ListAgents(ctx_);
  ASSERT_FALSE(agents);
  EXPECT_EQ(agents.error().code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(FormatCliError("list agents", "", agents.error()).message(),
            "list agents: failed: the method is not served at unix://" + SocketPath());
  // The controller's own refusals keep their text.
  EXPECT_EQ(client->FindPartitions(ctx_, {}).error().message(),
            "rpc error: code = Unimplemented desc = method /yorngrpc.UserService/FindPartitions not implemented");
}

TEST_F(SimpleClientTest, DialGivesUpWhenNoConnectionIsReadyWithinItsLimit) {
  const test::TakenTcpPort silent;  // accepts connections and never answers
  ASSERT_NE(silent.port(), 0);
  SimpleClientConfig config;
  // The port accepts the TCP connection, but a gRPC channel is ready only after the HTTP/2
  // exchange, which never comes. The short limit spares the test the default 5 s wait.
  config.dial_timeout = std::chrono::milliseconds(200);
  SimpleClient client(silent.text(), config);
  const Result<void> dialled = client.Dial();
  ASSERT_FALSE(dialled);
  EXPECT_EQ(dialled.error().message(),
            "unable to connect to YORN/Qavo Controller at " + silent.text() + ": context deadline exceeded");
}

TEST_F(SimpleClientTest, CallsEndWithTheRunsContext) {
  FakeController controller(OnSocket(SocketPath(), [](auto& options) { options.version = "9.9.9"; }));
  const auto client = DialSocket();
  // A time-out of zero has already expired when the call starts, so the outcome does not depend on
  // how fast the controller answers.
  const auto expired = client->GetVersion(Context::Background().WithTimeout(std::chrono::seconds(0)));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(), "rpc error: code = DeadlineExceeded desc = context deadline exceeded");

  const Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  const auto version = client->GetVersion(cancelled);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(), "rpc error: code = Canceled desc = context canceled");
  // The same client still works with a live context: an expired or cancelled context ends its own
  // call and leaves the connection usable.
  EXPECT_EQ(*client->GetVersion(ctx_), "9.9.9");
}

TEST_F(SimpleClientTest, ASocketPathOf108CharactersConnects) {
  const std::string folder = folder_ / "long";
  std::filesystem::create_directories(folder);
  // The name fills the path up to exactly 108 characters: a folder of 40 gives 40 + 1 for the
  // slash + 67 times 's'. The folder must be shorter than 108 characters, because the unsigned
  // subtraction would otherwise wrap to a huge length.
  const std::string socket = folder + "/" + std::string(108 - folder.size() - 1, 's');
  ASSERT_EQ(socket.size(), 108u);
  FakeController controller(OnSocket(socket, [](auto& options) { options.version = "1.2.3"; }));
  ASSERT_TRUE(controller.started());
  QavoController target;
  target.socket = socket;
  const Result<std::string> address = ControllerAddress(target);
  ASSERT_TRUE(address) << address.error().message();
  SimpleClient client(*address, {});
  const Result<void> dialled = client.Dial();
  ASSERT_TRUE(dialled) << dialled.error().message();
  // The client reports the address it was given, even though a path this long is reached by way of
  // its folder.
  EXPECT_EQ(client.GetTargetAddress(), "unix://" + socket);
  EXPECT_EQ(*client.GetVersion(ctx_), "1.2.3");
}

TEST_F(SimpleClientTest, ClosingTwiceIsHarmlessAndLaterCallsFail) {
  FakeController controller(OnSocket(SocketPath()));
  const auto client = DialSocket();
  client->Close();
  client->Close();
  // ctx_ is still live here, so the Canceled error comes from the closed client and not from the
  // context.
  const auto version = client->GetVersion(ctx_);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(), "rpc error: code = Canceled desc = grpc: the client connection is closing");
}

TEST_F(SimpleClientTest, LookupsFindTheFirstMatchOrSayWhatIsMissing) {
  FakeController controller(OnSocket(SocketPath()));
  yorngrpc::ListAgentsReply agents;
  agents.add_entries();  // an entry without agent is passed over
  agents.add_entries()->mutable_agent()->set_id("ag1");
  controller.SetReply(kListAgents, agents);
  yorngrpc::ListClustersReply clusters;
  yorngrpc::Cluster& cluster = *clusters.add_clusters();
  cluster.set_id("c1");
  // Domain 0 gets agent ag0, hardware ids 0 to 3 and topology ids 0 to 3; domain 1 gets ag1,
  // hardware ids 10 to 13 and topology ids 4 to 7. In domain 1 the two kinds of id differ, so a
  // lookup that mixed them up would show.
  for (std::uint32_t domain = 0; domain < 2; ++domain) {
    yorngrpc::QcuLinkDomainSpec& spec = *cluster.mutable_spec()->add_qcu_link_domains();
    for (std::uint32_t topology = 0; topology < 4; ++topology) {
      yorngrpc::QcuLinkDomainQcu& qcu = *spec.add_qcus();
      qcu.set_agent_id("ag" + std::to_string(domain));
      qcu.set_qcu_hw_id(10 * domain + topology);
      qcu.set_topology_id(domain == 0 ? topology : topology + 4);
      qcu.set_qculink_domain_id(domain);
    }
  }
  controller.SetReply(kListClusters, clusters);
  const auto client = DialSocket();

  EXPECT_EQ(GetAgentByID(*client, ctx_, "ag1")->id(), "ag1");
  EXPECT_EQ(GetAgentByID(*client, ctx_, "ag9").error().message(), "no agent with id \"ag9\" found");
  EXPECT_EQ(GetClusterByID(*client, ctx_, "c1")->id(), "c1");
  EXPECT_EQ(GetClusterByID(*client, ctx_, "c2").error().message(), "no cluster with id \"c2\" found");
  // Topology id 6 is the third QCU of domain 1, since 2 + 4 = 6, and its hardware id is 10 * 1 + 2
  // = 12.
  EXPECT_EQ(*GetQcuHwID(*client, ctx_, "c1", 1, 6), 12u);
  EXPECT_EQ(*GetQcuAgentID(*client, ctx_, "c1", 1, 6), "ag1");
  // Topology id 6 lives only in domain 1.
  EXPECT_EQ(GetQcuHwID(*client, ctx_, "c1", 0, 6).error().message(),
            "no QCU with topology id '6' found in cluster \"c1\"");
}

}  // namespace
}  // namespace qavo::cli
