// The call information of calls over mutual TLS, with the certificate tree's
// server credentials: the dispatch names the caller's certificate.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "qavouser.grpc.pb.h"
#include "rpc/call_dispatch.h"
#include "rpc/client_api_services.h"
#include "security/credentials_manager.h"
#include "server/pipeline/error_mapping.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "testing/server/unimplemented_services_testing.h"

namespace qavo {
namespace {

// Runs one call from a client holding alice's certificate through a real server and keeps the
// CallInfo that the dispatch hands to its interceptor.
TEST(CallInfoTlsTest, NamesTheCertificateOfTheCaller) {
  test::TempFolder folder;
  const std::string certs = folder / "certs";
  auto manager = InitCredentialsManager(certs, "qavo-server");
  ASSERT_TRUE(manager) << manager.error().message();
  ASSERT_TRUE((*manager)->AddUser(UserID("alice")));
  auto credentials = (*manager)->CreateQavoServerTLSCredentials("qavo-server");
  ASSERT_TRUE(credentials) << credentials.error().message();

  // The interceptor runs on a thread of gRPC's while the test reads the result on its own, so both
  // take this lock.
  std::mutex mutex;
  std::optional<CallInfo> seen;
  const CallDispatch dispatch([&](const Context& ctx, const google::protobuf::Message& request, const CallInfo& info,
                                  UnaryNext next, UnaryDone done) {
    {
      const std::lock_guard lock(mutex);
      seen = info;
    }
    // The call goes on through the error mapping, with the lock already released, so that the
    // client gets a proper status.
    MapCallErrors(ctx, request, info, std::move(next), std::move(done));
  });
  test::UnimplementedServices unimplemented;
  const auto service = NewUserService(unimplemented, dispatch);
  grpc::ServerBuilder builder;
  builder.RegisterService(service.get());
  const std::string socket = "unix:" + (folder / "qavo-server.sock");
  builder.AddListeningPort(socket, *credentials);
  const auto server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);

  grpc::SslCredentialsOptions options;
  // The server's own certificate serves as the client's trust root.
  options.pem_root_certs = test::ReadFile(certs + "/server/qavo-server.cert");
  options.pem_cert_chain = test::ReadFile(certs + "/users/alice.cert");
  options.pem_private_key = test::ReadFile(certs + "/users/alice.key");
  grpc::ChannelArguments arguments;
  // The channel's target is a socket path, which the certificate does not name. The override has
  // the client check for "qavo-server", the name the credentials were made for.
  arguments.SetSslTargetNameOverride("qavo-server");
  const auto channel = grpc::CreateCustomChannel(socket, grpc::SslCredentials(options), arguments);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  yorngrpc::ListAllocationsReply reply;
  const grpc::Status status = yorngrpc::UserService::NewStub(channel)->ListUserAllocations(
      &context, yorngrpc::ListAllocationsRequest(), &reply);
  // The deadline of now cancels whatever is still running instead of waiting for it.
  server->Shutdown(std::chrono::system_clock::now());

  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << status.error_message();
  const std::lock_guard lock(mutex);
  // gRPC also answers UNIMPLEMENTED for methods it does not know, so the status alone does not
  // show that the dispatch ran. A filled value does.
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(seen->certificate.has_value());
  EXPECT_EQ(seen->certificate->common_name, "alice");
  EXPECT_NE(seen->certificate->subject.find("CN=alice"), std::string::npos) << seen->certificate->subject;
}

}  // namespace
}  // namespace qavo
