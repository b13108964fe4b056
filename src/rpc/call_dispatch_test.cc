// The dispatch of the client API over real gRPC: a user service with a mock
// server object behind it, served on a loopback port, with and without an
// interceptor.
#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qavouser.grpc.pb.h"
#include "rpc/call_dispatch.h"
#include "rpc/client_api_services.h"
#include "rpc/incoming_metadata.h"
#include "rpc/method_table.h"
#include "testing/process/wait_until_testing.h"
#include "testing/server/partition_listing_testing.h"
#include "testing/server/raw_call_testing.h"

namespace qavo {
namespace {

using std::chrono::seconds;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// Turns one row of the service's method list into one gMock method. The list supplies the names
// without their namespace, so `yorngrpc::` is put before the request here; `service` is not used.
#define QAVO_TEST_MOCK_OPERATION(service, method, request, reply) \
  MOCK_METHOD(QAVO_RPC_SERVED_RESULT(reply), method, (const Context&, const yorngrpc::request&), (override));

// The mocked methods come from the method list itself, so the mock follows the list without being
// edited by hand.
class MockUserServiceServer : public UserServiceServer {
 public:
  QAVO_USER_SERVICE_METHODS(QAVO_TEST_MOCK_OPERATION)
};

#undef QAVO_TEST_MOCK_OPERATION

// What an interceptor saw of the calls that reached it.
struct Seen {
  // Calls are noted on gRPC's threads, hence the lock. The tests read the vectors without it,
  // after the client has its answer.
  std::mutex mutex;
  std::vector<CallInfo> calls;
  std::vector<std::string> request_types;

  // Both vectors grow under one lock, so the same index in each belongs to the same call.
  void Note(const google::protobuf::Message& request, const CallInfo& info) {
    const std::lock_guard lock(mutex);
    calls.push_back(info);
    request_types.push_back(request.GetTypeName());
  }
};

// A reply with a single allocation, whose id lets a test recognise the answer at the client.
yorngrpc::ListAllocationsReply AllocationsReply(const std::string& id) {
  yorngrpc::ListAllocationsReply reply;
  reply.add_allocations()->set_id(id);
  return reply;
}

// Runs a real server and client in one process. A test calls Serve first, sets its expectations on
// `user_`, and only then makes calls through `stub_`.
class CallDispatchTest : public ::testing::Test {
 protected:
  // A deadline of now makes gRPC cancel what is still running instead of waiting for it. The
  // pointer is null when a test never got a server up.
  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }

  // Builds the chain from the inside out: dispatch, service, server, then the client. The short
  // default period lets the watcher notice a cancelled call within milliseconds; a very long one
  // in effect leaves only gRPC's own notice.
  void Serve(UnaryInterceptor interceptor = nullptr,
             std::chrono::nanoseconds cancel_poll_period = std::chrono::milliseconds(5)) {
    // Built here and not with the fixture, since each test chooses its own interceptor and period.
    dispatch_.emplace(std::move(interceptor), CancellationWatcherTimings{.poll_period = cancel_poll_period});
    service_ = NewUserService(user_, *dispatch_);
    grpc::ServerBuilder builder;
    builder.RegisterService(service_.get());
    int port = 0;
    // Port 0 lets the system pick a free one, so test runs do not collide. The number is written
    // to `port` by BuildAndStart, which is why the channel is made after it.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
    stub_ = yorngrpc::UserService::NewStub(channel_);
  }

  // An interceptor that notes the call and passes it on unchanged.
  UnaryInterceptor Noting() {
    return [this](const Context& ctx, const google::protobuf::Message& request, const CallInfo& info, UnaryNext next,
                  UnaryDone done) {
      // Noted before the call moves on, so a call whose operation fails is recorded as well.
      seen_.Note(request, info);
      next(ctx, std::move(done));
    };
  }

  // A bound for calls that should answer at once: if one hangs, the test fails after 30 seconds
  // instead of blocking.
  static void SetDeadline(grpc::ClientContext& context) {
    context.set_deadline(std::chrono::system_clock::now() + seconds(30));
  }

  // The declaration order matters: members are destroyed in reverse, so the server goes before the
  // service, the service before the dispatch it uses, and the mock last of these.
  MockUserServiceServer user_;
  std::optional<CallDispatch> dispatch_;
  std::unique_ptr<grpc::Service> service_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<yorngrpc::UserService::Stub> stub_;
  Seen seen_;
  const yorngrpc::ListPartitionsRequest request_;
};

// Follows a call through the branch without an interceptor: metadata and request reach the
// operation, and its reply reaches the client.
TEST_F(CallDispatchTest, WithoutAnInterceptorTheCallReachesItsOperation) {
  Serve();
  // A copy of the context is kept beyond the operation, to look at its state once the call has
  // ended.
  std::optional<Context> call_ctx;
  EXPECT_CALL(user_, ListPartitions(_, _)).WillOnce(Invoke([&](const Context& ctx, const auto& request) {
    call_ctx = ctx;
    EXPECT_EQ(request.allocation_id(), "a-1");
    EXPECT_FALSE(ctx.Done());
    const Metadata* metadata = IncomingMetadata(ctx);
    // The conditions are chained so that missing metadata or a missing key fails the check before
    // anything is dereferenced.
    EXPECT_TRUE(metadata != nullptr && metadata->count("user_id") == 1 && metadata->find("user_id")->second == "bob");
    yorngrpc::ListPartitionsReply reply;
    reply.add_partitions()->set_id("p-1");
    return test::ListingOf(reply);
  }));

  grpc::ClientContext context;
  SetDeadline(context);
  context.AddMetadata("user_id", "bob");
  yorngrpc::ListPartitionsRequest request;
  request.set_allocation_id("a-1");
  yorngrpc::ListPartitionsReply reply;
  const grpc::Status status = stub_->ListPartitions(&context, request, &reply);

  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(reply.partitions_size(), 1);
  EXPECT_EQ(reply.partitions(0).id(), "p-1");
  // The call is over, and so is its context.
  ASSERT_TRUE(call_ctx.has_value());
  // No waiting is needed: the dispatch cancels the context before it finishes the call, so it has
  // ended by the time the client sees the status.
  EXPECT_TRUE(call_ctx->Done());
}

TEST_F(CallDispatchTest, TheInterceptorSeesTheCallWithItsFullMethodPath) {
  Serve(Noting());
  EXPECT_CALL(user_, ListUserAllocations(_, _)).WillOnce(Return(AllocationsReply("a-1")));

  grpc::ClientContext context;
  SetDeadline(context);
  context.AddMetadata("user_id", "alice");
  // The same key is sent twice to show that both values are kept, not just the last one.
  context.AddMetadata("access_key", "k1");
  context.AddMetadata("access_key", "k2");
  yorngrpc::ListAllocationsReply reply;
  const grpc::Status status = stub_->ListUserAllocations(&context, yorngrpc::ListAllocationsRequest(), &reply);

  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(reply.allocations(0).id(), "a-1");
  ASSERT_EQ(seen_.calls.size(), 1u);
  const CallInfo& info = seen_.calls[0];
  // The path has the form that gRPC sends: a slash, the package and service, a slash, the method.
  EXPECT_EQ(info.method, "/yorngrpc.UserService/ListUserAllocations");
  EXPECT_EQ(seen_.request_types[0], "yorngrpc.ListAllocationsRequest");
  const auto user_ids = info.metadata.equal_range("user_id");
  ASSERT_EQ(std::distance(user_ids.first, user_ids.second), 1);
  EXPECT_EQ(user_ids.first->second, "alice");
  EXPECT_EQ(info.metadata.count("access_key"), 2u);
  EXPECT_THAT(info.peer, ::testing::StartsWith("ipv4:127.0.0.1:"));
  // Putting the "ipv4:" prefix back must give the peer again, so PeerAddress drops that prefix and
  // nothing else, port included.
  EXPECT_EQ("ipv4:" + PeerAddress(info.peer), info.peer);
  // The connection uses insecure credentials, so there is no client certificate to report.
  EXPECT_FALSE(info.certificate.has_value());
}

TEST_F(CallDispatchTest, ARefusalEndsTheCallWithoutTheOperation) {
  // Completes the call through `done` and never calls `next`, which is all an interceptor has to
  // do to refuse.
  Serve([](const Context&, const google::protobuf::Message&, const CallInfo&, UnaryNext, UnaryDone done) {
    done(Fail(Error("access denied: user \"bob\" is not authorized to call admin APIs")
                  .WithCode(grpc::StatusCode::PERMISSION_DENIED)));
  });
  // Makes a call that slips through to the operation fail the test, even if the client's status
  // looks right.
  EXPECT_CALL(user_, ListUserAllocations(_, _)).Times(0);

  grpc::ClientContext context;
  SetDeadline(context);
  yorngrpc::ListAllocationsReply reply;
  const grpc::Status status = stub_->ListUserAllocations(&context, yorngrpc::ListAllocationsRequest(), &reply);

  EXPECT_EQ(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(status.error_message(), "access denied: user \"bob\" is not authorized to call admin APIs");
}

TEST_F(CallDispatchTest, AContextReplacedByTheInterceptorReachesTheOperation) {
  // Static, so that the two lambdas can use the key without capturing it.
  static const ContextKey<std::string> kCaller("caller");
  Serve([](const Context& ctx, const google::protobuf::Message&, const CallInfo&, UnaryNext next, UnaryDone done) {
    // The new context is derived from the call's own, so it still ends with the call while
    // carrying one more value.
    next(ctx.WithValue(kCaller, std::string("alice")), std::move(done));
  });
  EXPECT_CALL(user_, ListUserAllocations(_, _)).WillOnce(Invoke([](const Context& ctx, const auto&) {
    const std::string* caller = ctx.Value(kCaller);
    // A lost value shows up in the reply as "no caller" instead of a null dereference on the
    // server.
    return AllocationsReply(caller ? *caller : "no caller");
  }));

  grpc::ClientContext context;
  SetDeadline(context);
  yorngrpc::ListAllocationsReply reply;
  const grpc::Status status = stub_->ListUserAllocations(&context, yorngrpc::ListAllocationsRequest(), &reply);

  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(reply.allocations(0).id(), "alice");
}

// Covers both ways an error becomes a status: one with a code keeps it, and one without a code
// ends as UNKNOWN. The message arrives unchanged in both.
TEST_F(CallDispatchTest, AnOperationsErrorEndsTheCallWithItsCodeAndMessage) {
  Serve(Noting());
  EXPECT_CALL(user_, ListUserAllocations(_, _))
      .WillOnce(Return(Fail(Error("partition \"p-1\" is busy").WithCode(grpc::StatusCode::UNAVAILABLE))));
  EXPECT_CALL(user_, ListPartitions(_, _)).WillOnce(Return(Fail(Error("user \"\" is invalid"))));

  grpc::ClientContext with_code_context;
  SetDeadline(with_code_context);
  yorngrpc::ListAllocationsReply allocations;
  const grpc::Status with_code =
      stub_->ListUserAllocations(&with_code_context, yorngrpc::ListAllocationsRequest(), &allocations);
  EXPECT_EQ(with_code.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(with_code.error_message(), "partition \"p-1\" is busy");

  // A ClientContext serves a single call, so the second call needs its own.
  grpc::ClientContext without_code_context;
  SetDeadline(without_code_context);
  yorngrpc::ListPartitionsReply partitions;
  const grpc::Status without_code =
      stub_->ListPartitions(&without_code_context, yorngrpc::ListPartitionsRequest(), &partitions);
  EXPECT_EQ(without_code.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(without_code.error_message(), "user \"\" is invalid");
}

TEST_F(CallDispatchTest, RequestsThatDoNotDecodeAndUnknownMethodsNeverEnterTheChain) {
  Serve(Noting());
  EXPECT_CALL(user_, FindPartitions(_, _)).Times(0);

  // Field 1 with the wire type 7, which does not exist.
  const test::RawReply undecodable = test::RawUnaryCall(channel_, "/yorngrpc.UserService/FindPartitions", "\x0f\x01");
  // The first byte, 0x0f, is 1 * 8 + 7: field 1, wire type 7. Decoding fails inside gRPC, which
  // answers by itself.
  EXPECT_EQ(undecodable.status.error_code(), grpc::StatusCode::INTERNAL) << undecodable.status.error_message();

  // The name lacks its final "s", so no registered method matches.
  const test::RawReply unknown = test::RawUnaryCall(channel_, "/yorngrpc.UserService/FindPartition", "");
  EXPECT_EQ(unknown.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);

  // The noting interceptor stands at the front of the chain, so an empty record means that neither
  // call entered it.
  EXPECT_TRUE(seen_.calls.empty());
}

// The two actions below are used up in order: the first call has a deadline and the second has
// none.
TEST_F(CallDispatchTest, TheCallContextCarriesTheCallersDeadline) {
  Serve();
  std::optional<Context::Clock::time_point> with_deadline;
  bool without_deadline = false;
  EXPECT_CALL(user_, ListPartitions(_, _))
      .WillOnce(Invoke([&](const Context& ctx, const auto&) {
        with_deadline = ctx.Deadline();
        return PartitionListing();
      }))
      .WillOnce(Invoke([&](const Context& ctx, const auto&) {
        // A flag is recorded instead of the deadline, so that a call that never ran cannot pass
        // for one without a deadline.
        without_deadline = !ctx.Deadline().has_value();
        return PartitionListing();
      }));

  const auto before = Context::Clock::now();
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::hours(1));
  yorngrpc::ListPartitionsReply reply;
  ASSERT_TRUE(stub_->ListPartitions(&context, yorngrpc::ListPartitionsRequest(), &reply).ok());
  // With no deadline set, gRPC reports an infinite one, and the dispatch then makes a context that
  // can only be cancelled.
  grpc::ClientContext no_deadline_context;
  ASSERT_TRUE(stub_->ListPartitions(&no_deadline_context, yorngrpc::ListPartitionsRequest(), &reply).ok());

  ASSERT_TRUE(with_deadline.has_value());
  // The deadline is turned from the system clock into time left on the steady clock, so it cannot
  // be compared exactly. One hour has to land between 59 minutes after `before` and 61 minutes
  // after the call.
  EXPECT_GT(*with_deadline, before + std::chrono::minutes(59));
  EXPECT_LT(*with_deadline, Context::Clock::now() + std::chrono::minutes(61));
  EXPECT_TRUE(without_deadline);
}

// Runs ListPartitions in a thread of its own; its operation waits until its
// context ends and reports why.
class BlockedCall {
 public:
  // The expectation is set before the thread starts, since the call may reach the mock at once.
  BlockedCall(MockUserServiceServer& user, yorngrpc::UserService::Stub& stub) {
    EXPECT_CALL(user, ListPartitions(_, _)).WillOnce(Invoke([this](const Context& ctx, const auto&) {
      started_.set_value();
      // Sleeps longer than the 30 seconds that EndedBy waits, so a context that never ends is
      // reported there first. A sleep that runs its full length is passed on as "no error".
      const bool slept = Sleep(ctx, std::chrono::seconds(60));
      ended_.set_value(slept ? std::nullopt : ctx.Err());
      return PartitionListing();
    }));
    client_ = std::thread([this, &stub] {
      yorngrpc::ListPartitionsReply reply;
      status_ = stub.ListPartitions(&context_, yorngrpc::ListPartitionsRequest(), &reply);
    });
  }
  // The client thread uses this object's members, so it has to be finished before they go;
  // destroying a joinable thread would also end the program.
  ~BlockedCall() { client_.join(); }

  // A promise hands out its future once, so this may be called one time per object; the same holds
  // for EndedBy.
  bool Started() { return started_.get_future().wait_for(seconds(30)) == std::future_status::ready; }
  grpc::ClientContext& context() { return context_; }
  // Why the operation's context ended, if it did within a generous bound.
  std::optional<Error> EndedBy() {
    auto ended = ended_.get_future();
    if (ended.wait_for(seconds(30)) != std::future_status::ready) return Error("the call did not end");
    return ended.get();
  }

 private:
  std::promise<void> started_;
  std::promise<std::optional<Error>> ended_;
  grpc::ClientContext context_;
  grpc::Status status_;
  std::thread client_;
};

// The operation blocks inside the method that started the call, where gRPC cannot yet deliver its
// notice. The end must therefore come from the watcher's polling.
TEST_F(CallDispatchTest, AClientThatCancelsEndsTheCallContext) {
  Serve();
  BlockedCall call(user_, *stub_);
  ASSERT_TRUE(call.Started());
  // Run by the dispatch, the operation is inside gRPC's method: watched.
  EXPECT_EQ(dispatch_->watched_calls(), 1u);
  // Sent only after the operation has started; an earlier cancel could end the call before it
  // reached the server.
  call.context().TryCancel();

  const std::optional<Error> ended_by = call.EndedBy();
  ASSERT_TRUE(ended_by.has_value());
  EXPECT_TRUE(Is(*ended_by, kCanceled)) << ended_by->message();
}

// Calls parked by an interceptor, as the service lock parks the calls that
// wait for it: their steps have left gRPC's method.
class ParkedCalls {
 public:
  // Keeps the context and `done` and lets go of `next`. The interceptor then returns, so Start
  // returns too while the call stays open.
  UnaryInterceptor Interceptor() {
    return [this](const Context& ctx, const google::protobuf::Message&, const CallInfo&, UnaryNext, UnaryDone done) {
      const std::lock_guard lock(mutex_);
      calls_.push_back({ctx, std::move(done)});
    };
  }
  std::size_t count() {
    const std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // Whether every parked call's context has ended, for `reason` if given.
  bool AllEnded(const ErrorKind* reason = nullptr) {
    const std::lock_guard lock(mutex_);
    // True for an empty list, so a test first waits until the expected number of calls is parked.
    return std::ranges::all_of(calls_, [&](const auto& call) {
      const std::optional<Error> ended = call.first.Err();
      return ended && (reason == nullptr || Is(*ended, *reason));
    });
  }
  // Completes every parked call's chain, as the lock's wait ends it.
  void EndAll() {
    const std::lock_guard lock(mutex_);
    // Each context must have ended before this runs, because its error is dereferenced without a
    // check.
    for (auto& [ctx, done] : calls_) done(Fail(*ctx.Err()));
    // Emptied so that the next group of calls is counted from zero and no `done` is called twice.
    calls_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Context, UnaryDone>> calls_;
};

// A client's ListPartitions call on the callback API.
struct ClientCall {
  // gRPC works on the context and the reply until the call's callback runs, so the object must
  // stay at one address until then.
  grpc::ClientContext context;
  yorngrpc::ListPartitionsReply reply;
  std::promise<grpc::Status> status;
};

// Parked calls are left to gRPC's own notice of their end: the watcher, whose
// look would come only after an hour, asks for none of them, however many
// wait, and each ends at once when its client cancels or at its deadline.
TEST_F(CallDispatchTest, ParkedCallsAreNotWatchedAndEndWhenGrpcSaysSo) {
  ParkedCalls parked;
  Serve(parked.Interceptor(), std::chrono::hours(1));
  const auto start = [&](std::chrono::system_clock::duration deadline) {
    // Held by pointer: the object keeps its address while the pointer moves into a vector.
    auto call = std::make_unique<ClientCall>();
    call->context.set_deadline(std::chrono::system_clock::now() + deadline);
    // The request is the fixture's because the asynchronous call needs it after this lambda has
    // returned. The callback takes the raw pointer, as `call` itself is handed to the caller.
    stub_->async()->ListPartitions(&call->context, &request_, &call->reply,
                                   [raw = call.get()](grpc::Status status) { raw->status.set_value(status); });
    return call;
  };
  // The code the client saw; OK when the call did not end.
  const auto ended_with = [](ClientCall& call) {
    // Waits at most 30 seconds. OK can stand for "did not end" because no call here is expected to
    // succeed.
    auto status = call.status.get_future();
    return status.wait_for(seconds(30)) == std::future_status::ready ? status.get().error_code() : grpc::StatusCode::OK;
  };

  constexpr int kCancelled = 50;
  std::vector<std::unique_ptr<ClientCall>> cancelled;
  // An hour's deadline leaves the cancel as the only thing that can end these calls during the
  // test.
  for (int i = 0; i < kCancelled; ++i) cancelled.push_back(start(std::chrono::hours(1)));
  // Cancelling before all 50 are parked could keep some from ever reaching the interceptor.
  ASSERT_TRUE(test::WaitUntil([&] { return parked.count() == kCancelled; }, seconds(30)));
  EXPECT_EQ(dispatch_->watched_calls(), 0u);
  for (auto& call : cancelled) call->context.TryCancel();
  // The watcher's next look is an hour away, so contexts that end within 30 seconds were ended by
  // gRPC's notice.
  EXPECT_TRUE(test::WaitUntil([&] { return parked.AllEnded(&kCanceled); }, seconds(30)));
  // A cancelled call still has to be finished by its reactor; until then gRPC keeps it, and
  // shutting down the server would wait for it.
  parked.EndAll();
  for (auto& call : cancelled) EXPECT_EQ(ended_with(*call), grpc::StatusCode::CANCELLED);

  // Long enough for the calls to be parked first, on a loaded machine too.
  constexpr int kExpiring = 5;
  std::vector<std::unique_ptr<ClientCall>> expiring;
  for (int i = 0; i < kExpiring; ++i) expiring.push_back(start(seconds(3)));
  ASSERT_TRUE(test::WaitUntil([&] { return parked.count() == kExpiring; }, seconds(30)));
  EXPECT_EQ(dispatch_->watched_calls(), 0u);
  // Checked before EndAll: the client's own deadline ends its side although the server has not
  // answered yet.
  for (auto& call : expiring) EXPECT_EQ(ended_with(*call), grpc::StatusCode::DEADLINE_EXCEEDED);
  // gRPC's clock and the context's may see the deadline a moment apart, so
  // the context ends as cancelled or as expired.
  EXPECT_TRUE(test::WaitUntil([&] { return parked.AllEnded(); }, seconds(30)));
  parked.EndAll();
}

// Like the client's cancel, but the end comes from the server's side, again while the operation
// blocks inside gRPC's method.
TEST_F(CallDispatchTest, StoppingTheServerEndsTheCallsInProgress) {
  Serve();
  BlockedCall call(user_, *stub_);
  ASSERT_TRUE(call.Started());
  // The deadline of now cancels the running call at once. Shutdown then waits for it to finish,
  // which happens only after the operation's context has ended.
  server_->Shutdown(std::chrono::system_clock::now());

  const std::optional<Error> ended_by = call.EndedBy();
  ASSERT_TRUE(ended_by.has_value());
  // The client set no deadline, so cancellation is the only reason the context can give.
  EXPECT_TRUE(Is(*ended_by, kCanceled)) << ended_by->message();
}

}  // namespace
}  // namespace qavo
