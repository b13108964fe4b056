// The gRPC servers of the controller over real gRPC, on a Unix socket in a
// temporary folder and on loopback ports: which services each offers, the
// bound on their threads, and the stop that ends calls in progress at once.
#include "server/serving/qavo_service.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "logging/logger_impl.h"
#include "qavoadmin.grpc.pb.h"
#include "qavouser.grpc.pb.h"
#include "rpc/partition_listing.h"
#include "server/pipeline/error_mapping.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "testing/process/wait_until_testing.h"
#include "testing/server/unimplemented_services_testing.h"
#include "version.grpc.pb.h"

namespace qavo {
namespace {

using std::chrono::seconds;

// Every method of the user service answers with an empty reply.
class AnsweringUserService : public UserServiceServer {
 public:
  // Expands the service's method list into one override declaration per method. The same list is
  // expanded again below for the bodies, so the declarations and definitions cannot drift apart.
  QAVO_USER_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
};

// Writes one definition outside the class: the result type comes from the reply, both parameters
// are ignored, and a default reply is returned at once.
#define QAVO_TEST_ANSWER(service, method, request, reply)                                                \
  QAVO_RPC_SERVED_RESULT(reply) AnsweringUserService::method(const Context&, const yorngrpc::request&) { \
    return ServedReply<yorngrpc::reply>();                                                               \
  }
QAVO_USER_SERVICE_METHODS(QAVO_TEST_ANSWER)
#undef QAVO_TEST_ANSWER

// ListPartitions waits until its call's context ends, and counts the calls
// waiting.
class WaitingUserService final : public AnsweringUserService {
 public:
  // Overrides the instant answer for this one method; the others still reply at once, so one
  // object serves both the quick calls and the blocked ones.
  Result<PartitionListing> ListPartitions(const Context& ctx, const yorngrpc::ListPartitionsRequest&) override {
    // Raised before the sleep, so a test that sees the count knows the handler has been entered.
    ++waiting_;
    // Returns early when the context ends, and the error that ended it becomes the call's result.
    // The 10 minutes are far beyond what a test waits for.
    Sleep(ctx, std::chrono::minutes(10));
    // Lowered before the handler returns, so the count is back to 0 once the server has waited for
    // its handlers.
    --waiting_;
    return Fail(*ctx.Err());
  }

  int waiting() const { return waiting_.load(); }

 private:
  // Atomic because handlers change it on gRPC's threads while the test reads it on its own.
  std::atomic<int> waiting_ = 0;
};

// Holds the objects that the servers refer to. A test keeps its server in a local variable, which
// is destroyed before the fixture's members, so these outlive the server as QavoService requires.
class QavoServiceTest : public ::testing::Test {
 protected:
  // The name is "Admin" for both service sets, and the log test expects it in the tags. One
  // unimplemented object stands in for both the administrator and the diagnostics service.
  Result<std::unique_ptr<QavoService>> Start(ServiceSet services, const QavoServiceListeners& listeners,
                                             const GrpcServerOptions& options = {}) {
    return QavoService::Start("Admin", services, {user_, unimplemented_, unimplemented_}, "1.18.0", dispatch_,
                              listeners, options, NewLogger(log_, "app", "qavo-server"));
  }

  static std::shared_ptr<grpc::Channel> Connect(int port) {
    return grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  }

  static void SetDeadline(grpc::ClientContext& context) {
    // Bounds a call that gets no answer, so a broken server fails the test instead of hanging it.
    context.set_deadline(std::chrono::system_clock::now() + seconds(30));
  }

  static grpc::Status CallVersion(const std::shared_ptr<grpc::Channel>& channel) {
    // A client context serves a single call, so each helper makes a new one.
    grpc::ClientContext context;
    SetDeadline(context);
    yorngrpc::VersionReply reply;
    return yorngrpc::VersionService::NewStub(channel)->GetVersion(&context, {}, &reply);
  }
  // Uses FindPartitions because ListPartitions would block in this fixture.
  static grpc::Status CallUser(const std::shared_ptr<grpc::Channel>& channel) {
    grpc::ClientContext context;
    SetDeadline(context);
    yorngrpc::FindPartitionsReply reply;
    return yorngrpc::UserService::NewStub(channel)->FindPartitions(&context, {}, &reply);
  }
  // Fails with UNIMPLEMENTED on both kinds of server, so callers have to compare the message to
  // learn who answered.
  static grpc::Status CallAdmin(const std::shared_ptr<grpc::Channel>& channel) {
    grpc::ClientContext context;
    SetDeadline(context);
    yorngrpc::ListAgentsReply reply;
    return yorngrpc::AdminService::NewStub(channel)->ListAgents(&context, {}, &reply);
  }

  test::TempFolder folder_;
  std::ostringstream log_;
  WaitingUserService user_;
  test::UnimplementedServices unimplemented_;
  // Never polls in a test's time: only a stop ends a waiting call.
  CallDispatch dispatch_{MapCallErrors, {.poll_period = std::chrono::hours(1)}};
};

TEST_F(QavoServiceTest, AnAdministratorServerOffersEveryServiceOnEachListener) {
  auto socket = ListenSocketAddress(folder_ / "qavo-server.sock");
  ASSERT_TRUE(socket) << socket.error().message();
  // Port 0 lets the system choose a free port; the test connects to the one that tcp_ports
  // reports.
  auto server = Start(ServiceSet::kAdmin, {.socket = &*socket, .tcp = {{.host = "127.0.0.1", .port = 0}}});
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_EQ((*server)->tcp_ports().size(), 1u);

  // Runs the same calls over the Unix socket and over TCP, since both listeners belong to one
  // server and must offer the same services.
  for (const auto& channel : {grpc::CreateChannel(socket->GrpcAddress(), grpc::InsecureChannelCredentials()),
                              Connect((*server)->tcp_ports()[0])}) {
    EXPECT_TRUE(CallVersion(channel).ok());
    EXPECT_TRUE(CallUser(channel).ok());
    const grpc::Status admin = CallAdmin(channel);
    EXPECT_EQ(admin.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(admin.error_message(), "method ListAgents not implemented");
  }
}

TEST_F(QavoServiceTest, AUserServerLeavesTheAdministratorServicesToGrpc) {
  auto server = Start(ServiceSet::kUser, {.socket = nullptr, .tcp = {{.host = "127.0.0.1", .port = 0}}});
  ASSERT_TRUE(server) << server.error().message();
  const auto channel = Connect((*server)->tcp_ports()[0]);

  EXPECT_TRUE(CallVersion(channel).ok());
  EXPECT_TRUE(CallUser(channel).ok());
  const grpc::Status admin = CallAdmin(channel);
  EXPECT_EQ(admin.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // The code is the same as on an administrator server, but the text must differ, because here
  // gRPC answers for a service that was not registered.
  EXPECT_NE(admin.error_message(), "method ListAgents not implemented");
}

TEST_F(QavoServiceTest, LogsEveryListenerWithTheAddressItBound) {
  auto socket = ListenSocketAddress(folder_ / "qavo-server.sock");
  ASSERT_TRUE(socket);
  // Three listeners, so that the ports are also checked when a socket comes first: tcp_ports
  // leaves the socket out, and index 0 is the first TCP address.
  auto server = Start(ServiceSet::kAdmin,
                      {.socket = &*socket, .tcp = {{.host = "127.0.0.1", .port = 0}, {.host = "", .port = 0}}});
  ASSERT_TRUE(server) << server.error().message();
  (*server)->LogStarting();
  (*server)->Stop("terminated");

  const std::string log = log_.str();
  // The app tag comes from the logger passed to Start, the grpc_server tag from the service's own
  // logger.
  const std::string tags = R"("tags":{"app":"qavo-server","grpc_server":"Admin"})";
  // The socket is logged as a plain path, without the "unix:" prefix that gRPC uses.
  EXPECT_NE(log.find(tags + R"(,"detail":{"address":")" + socket->path().string() + "\"}"), std::string::npos) << log;
  // The ports can still be read after Stop, which destroys the gRPC server but not the lists kept
  // beside it.
  EXPECT_NE(log.find(R"("detail":{"address":"127.0.0.1:)" + std::to_string((*server)->tcp_ports()[0]) + "\"}"),
            std::string::npos)
      << log;
  // An empty host is logged in its gRPC form, "[::]", with the real port in place of 0.
  EXPECT_NE(log.find(R"("detail":{"address":"[::]:)" + std::to_string((*server)->tcp_ports()[1]) + "\"}"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("ev":"stopping",)" + tags + R"(,"detail":{"why":"terminated"})"), std::string::npos) << log;
}

TEST_F(QavoServiceTest, AStopEndsTheCallsInProgressAtOnce) {
  auto server = Start(ServiceSet::kAdmin, {.socket = nullptr, .tcp = {{.host = "127.0.0.1", .port = 0}}});
  ASSERT_TRUE(server) << server.error().message();
  const auto channel = Connect((*server)->tcp_ports()[0]);

  // Run straight by the dispatch, each waiting handler holds one of gRPC's
  // few callback threads.
  constexpr int kCalls = 2;
  std::vector<std::future<grpc::Status>> calls;
  for (int i = 0; i < kCalls; ++i) {
    // The stub blocks until its call ends, so each call gets a thread of its own.
    calls.push_back(std::async(std::launch::async, [&] {
      grpc::ClientContext context;
      // Far longer than the 30 seconds allowed for the stop, so the calls cannot end in time
      // through their own deadline.
      context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(10));
      yorngrpc::ListPartitionsReply reply;
      return yorngrpc::UserService::NewStub(channel)->ListPartitions(&context, {}, &reply);
    }));
  }
  // Without this wait the stop could come before the calls arrive, and the test would show nothing
  // about calls in progress.
  ASSERT_TRUE(test::WaitUntil([&] { return user_.waiting() == kCalls; }, seconds(30))) << user_.waiting();

  // Runs on another thread so that the test can time it. With a poll period of one hour, the
  // handlers learn of the cancel in time only if Stop tells the dispatch.
  auto stopped = std::async(std::launch::async, [&] { (*server)->Stop("terminated"); });
  // Well before the handlers' own wait of 10 minutes.
  ASSERT_EQ(stopped.wait_for(seconds(30)), std::future_status::ready);
  // Stop returns after the handlers have, so the count is exact here and needs no further waiting.
  EXPECT_EQ(user_.waiting(), 0);
  // Only failure is checked, not the code, since a client may see its connection close before any
  // status arrives.
  for (auto& call : calls) EXPECT_FALSE(call.get().ok());
}

}  // namespace
}  // namespace qavo
