// Mutual TLS with the server credentials of the tree: real handshakes over
// gRPC, on loopback TCP and on a Unix socket, with the client set up the way
// the command-line tools set it up (the controller's own certificate as the
// trusted root, the user's certificate and key as the client's).
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "security/credentials_manager.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "version.grpc.pb.h"

namespace qavo {
namespace {

class FixedVersionService final : public yorngrpc::VersionService::Service {
  grpc::Status GetVersion(grpc::ServerContext*, const yorngrpc::VersionRequest*,
                          yorngrpc::VersionReply* reply) override {
    reply->set_version("1.2.3");
    return grpc::Status::OK;
  }
};

struct ClientIdentity {
  std::string certificate_file;  // relative to the tree; empty for none
  std::string key_file;
};

class TlsHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto manager = InitCredentialsManager(Certs(), "qavo-server");
    ASSERT_TRUE(manager) << manager.error().message();
    ASSERT_TRUE((*manager)->AddUser(UserID("alice")));
    ASSERT_TRUE((*manager)->AddYornAgent(AgentID("agent-1")));
    auto credentials = (*manager)->CreateQavoServerTLSCredentials("qavo-server");
    ASSERT_TRUE(credentials) << credentials.error().message();

    socket_address_ = "unix:" + (folder_ / "qavo-server.sock");
    grpc::ServerBuilder builder;
    builder.RegisterService(&service_);
    builder.AddListeningPort("127.0.0.1:0", *credentials, &tcp_port_);
    builder.AddListeningPort(socket_address_, *credentials);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(tcp_port_, 0);
  }

  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }

  std::string Certs(const std::string& relative = "") const {
    return relative.empty() ? folder_ / "certs" : folder_ / ("certs/" + relative);
  }

  std::vector<std::string> Addresses() const { return {"127.0.0.1:" + std::to_string(tcp_port_), socket_address_}; }

  // The status of one version call made as `identity`, expecting the server
  // to be called `server_name`.
  grpc::Status Call(const std::string& address, const ClientIdentity& identity, const std::string& server_name) {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = test::ReadFile(Certs("server/qavo-server.cert"));
    if (!identity.certificate_file.empty()) {
      options.pem_cert_chain = test::ReadFile(Certs(identity.certificate_file));
      options.pem_private_key = test::ReadFile(Certs(identity.key_file));
    }
    grpc::ChannelArguments arguments;
    arguments.SetSslTargetNameOverride(server_name);
    auto channel = grpc::CreateCustomChannel(address, grpc::SslCredentials(options), arguments);
    auto stub = yorngrpc::VersionService::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    yorngrpc::VersionReply reply;
    const grpc::Status status = stub->GetVersion(&context, yorngrpc::VersionRequest(), &reply);
    if (status.ok()) {
      EXPECT_EQ(reply.version(), "1.2.3");
    }
    return status;
  }

  test::TempFolder folder_;
  FixedVersionService service_;
  std::unique_ptr<grpc::Server> server_;
  int tcp_port_ = 0;
  std::string socket_address_;
};

TEST_F(TlsHandshakeTest, AUserCertificateOfTheTreeIsAccepted) {
  for (const std::string& address : Addresses()) {
    const grpc::Status status = Call(address, {"users/alice.cert", "users/alice.key"}, "qavo-server");
    EXPECT_TRUE(status.ok()) << address << ": " << status.error_message();
  }
}

TEST_F(TlsHandshakeTest, CallersWithoutAValidIdentityAreRefused) {
  const struct Case {
    std::string name;
    ClientIdentity identity;
    std::string server_name;
  } cases[] = {
      {"no client certificate", {}, "qavo-server"},
      {"certificate of the agent-facing authority",
       {"yorn-agents-client/agent-1.cert", "yorn-agents-client/agent-1.key"},
       "qavo-server"},
      {"wrong server name", {"users/alice.cert", "users/alice.key"}, "other-server"},
  };
  for (const std::string& address : Addresses()) {
    for (const Case& c : cases) {
      const grpc::Status status = Call(address, c.identity, c.server_name);
      EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE)
          << address << ", " << c.name << ": " << status.error_message();
    }
  }
}

TEST_F(TlsHandshakeTest, ServerCredentialsNeedTheTreesFiles) {
  auto manager = NewCredentialsManager(Certs(), "qavo-server");
  ASSERT_TRUE(manager) << manager.error().message();

  test::WriteFile(Certs("server/qavo-ca.cert"), "no certificate here\n");
  auto no_authority = (*manager)->CreateQavoServerTLSCredentials("qavo-server");
  ASSERT_FALSE(no_authority);
  EXPECT_EQ(no_authority.error().message(),
            "failed to generate TLS credentials for the server: error adding root CA to the certificate pool");

  std::filesystem::remove(Certs("server/qavo-server.key"));
  auto no_key = (*manager)->CreateQavoServerTLSCredentials("qavo-server");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().message(), "failed to generate TLS credentials for the server: open " +
                                          Certs("server/qavo-server.key") + ": no such file or directory");
}

}  // namespace
}  // namespace qavo
