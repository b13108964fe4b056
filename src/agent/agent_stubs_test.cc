/*
 * Calls an in-process gRPC server through the stubs to show that requests, replies and errors pass
 * over a real channel. The fixture starts the server with two small services, connects a stub set
 * to its port, and shuts the server down after each test. The remaining stubs have no service
 * behind them, which serves to test the answer for an unserved call.
 */
#include "agent/agent_stubs.h"

#include <chrono>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

namespace qavo {
namespace {

constexpr std::string_view kFailPayload = "fail";

// Echoes the payload, or fails when asked to.
class EchoPingService final : public yorngrpc::PingService::Service {
  grpc::Status GetPong(grpc::ServerContext*, const yorngrpc::PingMessage* request,
                       yorngrpc::PongMessage* reply) override {
    if (request->payload() == kFailPayload) {
      return {grpc::StatusCode::FAILED_PRECONDITION, "not now"};
    }
    reply->set_payload(request->payload());
    return grpc::Status::OK;
  }
};

// The fixed version is one that a reply left unfilled could not show by chance.
class FixedVersionService final : public yorngrpc::VersionService::Service {
  grpc::Status GetVersion(grpc::ServerContext*, const yorngrpc::VersionRequest*,
                          yorngrpc::VersionReply* reply) override {
    reply->set_version("9.8.7");
    return grpc::Status::OK;
  }
};

// An agent on loopback serving the ping and version services only.
class AgentStubsTest : public testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The number is
    // written to `port` when the server starts, so it may be read only after BuildAndStart.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&ping_service_);
    builder.RegisterService(&version_service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(port, 0);
    stubs_ = AgentStubs::ForChannel(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }

  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp failed, and the server may then be null.
    if (server_) server_->Shutdown();
  }

  // A context whose deadline only guards against a hung test.
  static std::unique_ptr<grpc::ClientContext> CallContext() {
    // gRPC allows a ClientContext to serve one call only, so every call gets a fresh one.
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    return context;
  }

  // The builder takes plain pointers to the services, so they are declared before the server and
  // thus destroyed after it.
  EchoPingService ping_service_;
  FixedVersionService version_service_;
  std::unique_ptr<grpc::Server> server_;
  AgentStubs stubs_;
};

TEST_F(AgentStubsTest, PingIsEchoed) {
  yorngrpc::PingMessage request;
  request.set_payload("Hello there");
  yorngrpc::PongMessage reply;
  // The temporary context lives until the end of the statement, which covers the blocking call.
  const grpc::Status status = stubs_.ping->GetPong(CallContext().get(), request, &reply);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(reply.payload(), "Hello there");
}

TEST_F(AgentStubsTest, VersionIsTheAgentsVersion) {
  yorngrpc::VersionReply reply;
  const grpc::Status status = stubs_.version->GetVersion(CallContext().get(), yorngrpc::VersionRequest(), &reply);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(reply.version(), "9.8.7");
}

TEST_F(AgentStubsTest, AgentErrorReachesTheCallerUnchanged) {
  yorngrpc::PingMessage request;
  request.set_payload(std::string(kFailPayload));
  yorngrpc::PongMessage reply;
  const grpc::Status status = stubs_.ping->GetPong(CallContext().get(), request, &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(status.error_message(), "not now");
}

TEST_F(AgentStubsTest, ServiceTheAgentDoesNotServeIsUnimplemented) {
  yorngrpc::InfoReply reply;
  // Making the info stub succeeded although nothing serves it; the gap shows only at the call, as
  // a status from the server.
  const grpc::Status status = stubs_.info->GetInfo(CallContext().get(), yorngrpc::InfoRequest(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// Guards ForChannel against a forgotten member, which would compile and stay null until its first
// use.
TEST_F(AgentStubsTest, EveryServiceHasAStub) {
  EXPECT_NE(stubs_.ping, nullptr);
  EXPECT_NE(stubs_.info, nullptr);
  EXPECT_NE(stubs_.status, nullptr);
  EXPECT_NE(stubs_.qcu, nullptr);
  EXPECT_NE(stubs_.service, nullptr);
  EXPECT_NE(stubs_.gateway, nullptr);
  EXPECT_NE(stubs_.traffic, nullptr);
  EXPECT_NE(stubs_.monitoring, nullptr);
  EXPECT_NE(stubs_.version, nullptr);
}

}  // namespace
}  // namespace qavo
