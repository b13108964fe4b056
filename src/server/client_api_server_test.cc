// The empty controller's server over real gRPC, on a Unix socket in a
// temporary folder and on a loopback port.
#include "server/client_api_server.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/build_version.h"
#include "qavoadmin.grpc.pb.h"
#include "qavodiag.grpc.pb.h"
#include "qavouser.grpc.pb.h"
#include "security/test_tree.h"
#include "server/unimplemented_services.h"
#include "server/version_server.h"
#include "version.grpc.pb.h"

namespace qavo {
namespace {

// Each test holds its servers as locals of its body, so they are destroyed before the fixture's
// members. The served objects thus outlive them, as ClientApiServer requires, and the folder
// member is still alive when a server removes its socket file.
class ClientApiServerTest : public ::testing::Test {
 protected:
  // One UnimplementedServices object takes three of the four places, since it answers for the
  // user, administrator and diagnostics services alike.
  Result<std::unique_ptr<ClientApiServer>> Start(const ClientApiListeners& listeners) {
    return ClientApiServer::Start({version_, unimplemented_, unimplemented_, unimplemented_}, listeners);
  }

  // Gives a path of exactly `length` characters: the folder with its slash, a run of "s", and the
  // 5 characters of ".sock". With a folder part of 20 and a length of 108 the run is 83 long.
  // `length` must be at least the folder part plus 5, because the subtraction is unsigned.
  std::string SocketPath(std::size_t length) const {
    const std::string folder = folder_.path().string() + "/";
    return folder + std::string(length - folder.size() - 5, 's') + ".sock";
  }

  // Calls one method of each service at `address` and checks the answers.
  static void ExpectServed(const std::string& address) {
    SCOPED_TRACE(address);
    const auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
    // A grpc::ClientContext serves a single call, so each call below has its own. The deadline
    // turns a server that never answers into a failure after 30 seconds instead of a hang.
    const auto deadline = [](grpc::ClientContext& context) {
      context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    };

    grpc::ClientContext version_context;
    deadline(version_context);
    yorngrpc::VersionReply version;
    const grpc::Status version_status =
        yorngrpc::VersionService::NewStub(channel)->GetVersion(&version_context, {}, &version);
    // A failed ASSERT leaves only this helper, not the test that called it; the other services are
    // then not tried at this address.
    ASSERT_TRUE(version_status.ok()) << version_status.error_message();
    EXPECT_EQ(version.version(), "1.18.0");

    grpc::ClientContext user_context;
    deadline(user_context);
    yorngrpc::FindPartitionsReply partitions;
    const grpc::Status user_status =
        yorngrpc::UserService::NewStub(channel)->FindPartitions(&user_context, {}, &partitions);
    EXPECT_EQ(user_status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    // The text counts as much as the code: gRPC itself answers UNIMPLEMENTED for a service that is
    // not registered, so the method's name is what shows that the call reached the server object.
    EXPECT_EQ(user_status.error_message(), "method FindPartitions not implemented");

    grpc::ClientContext admin_context;
    deadline(admin_context);
    yorngrpc::ListAgentsReply agents;
    const grpc::Status admin_status = yorngrpc::AdminService::NewStub(channel)->ListAgents(&admin_context, {}, &agents);
    EXPECT_EQ(admin_status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(admin_status.error_message(), "method ListAgents not implemented");

    grpc::ClientContext diag_context;
    deadline(diag_context);
    yorngrpc::DiagRunTrafficReply traffic;
    const grpc::Status diag_status = yorngrpc::DiagService::NewStub(channel)->RunTraffic(&diag_context, {}, &traffic);
    EXPECT_EQ(diag_status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(diag_status.error_message(), "method RunTraffic not implemented");
  }

  test::TempFolder folder_;
  VersionServer version_{std::string(kVersion)};
  UnimplementedServices unimplemented_;
};

TEST_F(ClientApiServerTest, ServesEveryServiceOnTheSocketAndOverTcp) {
  const std::string socket = folder_ / "qavo-server.sock";
  auto server = Start({.socket_path = socket, .tcp_addresses = {"127.0.0.1:0"}});
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_EQ((*server)->tcp_ports().size(), 1u);
  // Port 0 was asked for, so a 0 here would mean that the bound port was not read back.
  ASSERT_NE((*server)->tcp_ports()[0], 0);

  ExpectServed("unix:" + socket);
  ExpectServed("127.0.0.1:" + std::to_string((*server)->tcp_ports()[0]));

  (*server)->Stop();
  // Checked while the server object still exists, so the removal is the work of Stop and not of
  // the destructor.
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(ClientApiServerTest, ServesASocketPathAsLongAsTheKernelTakes) {
  // Linux keeps a socket's path in an array of 108 bytes; a path this long fills it and leaves no
  // room for a closing null byte.
  const std::string socket = SocketPath(108);
  ASSERT_EQ(socket.size(), 108u);
  auto server = Start({.socket_path = socket, .tcp_addresses = {}});
  ASSERT_TRUE(server) << server.error().message();

  EXPECT_TRUE(std::filesystem::is_socket(socket));
  // Clients have the same limit; they reach the socket through a link.
  const std::string link = folder_ / "link.sock";
  std::filesystem::create_symlink(socket, link);
  ExpectServed("unix:" + link);

  (*server)->Stop();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(ClientApiServerTest, FailsWhenAnAddressIsTaken) {
  auto first = Start({.socket_path = std::nullopt, .tcp_addresses = {"127.0.0.1:0"}});
  ASSERT_TRUE(first) << first.error().message();
  // `first` lives to the end of the test and keeps this port bound, so the second start must
  // collide with it.
  const std::string taken = "127.0.0.1:" + std::to_string((*first)->tcp_ports()[0]);

  auto second = Start({.socket_path = std::nullopt, .tcp_addresses = {taken}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "cannot listen on " + taken);
}

}  // namespace
}  // namespace qavo
