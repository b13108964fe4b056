// qavo-server in secure mode as a process: mutual TLS on every listener,
// the Unix socket included, with client certificates of the client-facing
// authority only.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "qavoadmin.grpc.pb.h"
#include "security/credentials_manager.h"
#include "server_fixture_testing.h"
#include "version.grpc.pb.h"

namespace qavo::test {
namespace {

// Drives the server binary over real TLS channels from a certificate tree that SetUp makes anew
// with an --init --secure run. GetVersion is the shared probe: it sends the same valid
// administrator metadata over whatever channel it is given, so differing answers come from the
// channel's credentials. The tests cover which certificates each listener accepts, the refusal to
// start once the tree is removed, and the address bound by default.
class ServerTlsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a tree that
    // failed to initialize.
    const RunResult init = Run({"--init", "--secure"});
    ASSERT_EQ(init.status, 0) << init.err;
  }

  // The version query as the administrator that --init made.
  grpc::Status GetVersion(const std::shared_ptr<grpc::Channel>& channel) const {
    // A ClientContext serves a single call, so each probe makes its own; the deadline keeps a
    // stalled connection from blocking the test.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    context.AddMetadata("user_id", "admin");
    context.AddMetadata("access_key", ToolConfigKey(true));
    yorngrpc::VersionReply reply;
    return yorngrpc::VersionService::NewStub(channel)->GetVersion(&context, {}, &reply);
  }
};

TEST_F(ServerTlsTest, EveryListenerServesOnlyClientsWithACertificateOfTheClientAuthority) {
  // A certificate of the agents' authority, issued in the server's own tree.
  auto manager = NewCredentialsManager((work() / "qavo-certs").string(), "qavo-server");
  ASSERT_TRUE(manager) << manager.error().message();
  // The refusal below loads yorn-agents-client/agent-1.cert and .key, so the identifier here and
  // those file names must agree.
  ASSERT_TRUE((*manager)->AddYornAgent(AgentID("agent-1")));

  // Port 0 lets the system pick free ports, which are then read back with BoundPort.
  const auto server = StartServer({"--secure", "--listen", "127.0.0.1:0", "--listen-user", "127.0.0.1:0"});
  ASSERT_NE(server, nullptr);
  const std::optional<int> admin_port = BoundPort(*server, "Admin");
  const std::optional<int> user_port = BoundPort(*server, "User");
  ASSERT_TRUE(admin_port && user_port);

  for (const std::string& target :
       {SocketTarget(), "127.0.0.1:" + std::to_string(*admin_port), "127.0.0.1:" + std::to_string(*user_port)}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(GetVersion(Insecure(target)).ok()) << "a plaintext client";
    EXPECT_FALSE(GetVersion(Tls(target)).ok()) << "a client without a certificate";
    EXPECT_FALSE(
        GetVersion(Tls(target, Certs("yorn-agents-client/agent-1.cert"), Certs("yorn-agents-client/agent-1.key"))).ok())
        << "a client of the agents' authority";
    // The counterpart to the refusals: without it, they would also pass against a server that
    // answers nobody.
    const grpc::Status admin = GetVersion(Tls(target, Certs("users/admin.cert"), Certs("users/admin.key")));
    EXPECT_TRUE(admin.ok()) << admin.error_message();
  }
  EXPECT_EQ(Stop(*server), 0);
  // Nine refused calls, three on each of three targets, must leave nothing on stderr.
  EXPECT_EQ(server->Stderr(), "");
}

TEST_F(ServerTlsTest, SecureModeWithoutACertificateTreeTellsHowToMakeOne) {
  std::filesystem::remove_all(work() / "qavo-certs");
  // Run reports an exit status, so the server has to give up by itself here, without a signal.
  const RunResult run = Run({"--secure", "--local-sock-only"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("credentials manager error: ")) << run.err;
  EXPECT_TRUE(
      run.err.ends_with("\n(Initialization in the secure mode may be required.\n"
                        "Use: qavo-server --storage-init --secure)"))
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(work() / "qavo-server.sock"));
}

TEST_F(ServerTlsTest, InSecureModeTheDefaultAddressServesEveryInterface) {
  const auto server = StartServerInOwnNetwork({"--secure"});
  // A null server skips the test instead of failing it, since the host may not permit a network
  // namespace.
  if (server == nullptr) GTEST_SKIP() << "no server, or no network namespace here";
  const std::set<std::string> addresses = ListeningTcpAddresses(server->pid());
  ASSERT_EQ(addresses.size(), 1u);
  // Either wildcard form counts, IPv6 or IPv4; the size check above makes dereferencing begin()
  // valid.
  EXPECT_TRUE(*addresses.begin() == ":::8090" || *addresses.begin() == "0.0.0.0:8090") << *addresses.begin();
  EXPECT_TRUE(FindRecord(server->Stdout(), "serving_without_authentication").is_null());
  EXPECT_EQ(Stop(*server), 0);
}

}  // namespace
}  // namespace qavo::test
