/*
 * Makes real gRPC calls from the interceptor to a server in the same process and checks the three
 * things each call leaves behind: its result, its log record and its point in the latency
 * histogram. The fixture owns both ends. A test first sets how the fake version service behaves,
 * then calls through an interceptor, then reads the recording logger and the histogram. The
 * service's settings carry no lock, so they have to be in place before the call that uses them
 * starts. Tear-down frees held handlers before it stops the server.
 */
#include "agent/agent_call_interceptor.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "agent/agent_call_latency.h"
#include "agent/grpc_errors.h"
#include "common.pb.h"
#include "metrics/gauge.h"
#include "metrics/http_exporter.h"
#include "schema/message_text.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/env_var_testing.h"
#include "version.grpc.pb.h"
#include "yorn.grpc.pb.h"

namespace qavo {
namespace {

// The path is handed to the interceptor beside the stub call, so a test can report a call under a
// path other than the one the stub really uses.
constexpr std::string_view kGetVersion = "/yorngrpc.VersionService/GetVersion";
constexpr std::string_view kGetInfo = "/yorngrpc.InfoService/GetInfo";

// The version service of an agent: answers with the given status, or, when
// told to, holds every call until the test ends.
class FakeVersionService final : public yorngrpc::VersionService::Service {
 public:
  grpc::Status GetVersion(grpc::ServerContext*, const yorngrpc::VersionRequest*,
                          yorngrpc::VersionReply* reply) override {
    // Counted before the hold, so a call that is still blocked counts as one that reached the
    // agent.
    ++calls_;
    if (hold_) {
      // The latch starts at 1, so one held call per fixture is the limit: a second count_down
      // would take it below zero, which std::latch does not allow.
      entered_.count_down();
      // The handler does not look at cancellation. A client whose call is cancelled or times out
      // gets its result while this server thread stays blocked until tear-down.
      released_.wait();
    }
    reply->set_version("1.18.0");
    return status_;
  }

  // Plain writes, read by handlers on server threads: change the status only while no call is
  // running.
  void AnswerWith(grpc::Status status) { status_ = std::move(status); }
  void HoldCalls() { hold_ = true; }
  void WaitForHeldCall() { entered_.wait(); }
  int calls() const { return calls_; }
  void ReleaseHeldCalls() {
    // A promise can be set once, and a second set_value would throw, so tear-down is the one place
    // that calls this. Without a hold nobody waits on the future.
    if (hold_) release_.set_value();
  }

 private:
  grpc::Status status_ = grpc::Status::OK;
  bool hold_ = false;
  // Atomic because handlers run on the server's threads while the test reads the count on its own.
  std::atomic<int> calls_ = 0;
  std::latch entered_{1};
  std::promise<void> release_;
  // Built from release_, so it must stay declared after it: members are initialised in the order
  // of declaration.
  std::shared_future<void> released_ = release_.get_future().share();
};

class FakeInfoService final : public yorngrpc::InfoService::Service {
 public:
  grpc::Status GetInfo(grpc::ServerContext*, const yorngrpc::InfoRequest*, yorngrpc::InfoReply* reply) override {
    *reply = Reply();
    return grpc::Status::OK;
  }
  // Static, so that a test can build the expected reply without asking the service for it.
  static yorngrpc::InfoReply Reply() {
    yorngrpc::InfoReply reply;
    reply.set_yorn_version("1.18.2");
    // The value contains quote characters, so the logged reply is compared on text that includes
    // them.
    reply.set_manufacturer("Qavo \"Labs\"");
    return reply;
  }
};

class AgentCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int port = 0;
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // chosen number is written to `port` by BuildAndStart, which is why the target is put together
    // only after that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&version_service_);
    builder.RegisterService(&info_service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    target_ = "127.0.0.1:" + std::to_string(port);
    port_text_ = std::to_string(port);
    auto channel = grpc::CreateChannel(target_, grpc::InsecureChannelCredentials());
    version_ = yorngrpc::VersionService::NewStub(channel);
    info_ = yorngrpc::InfoService::NewStub(channel);
  }

  void TearDown() override {
    // Must come before Shutdown, which without a deadline waits for running handlers: a handler
    // still held would block it for good.
    version_service_.ReleaseHeldCalls();
    server_->Shutdown();
  }

  GrpcClientInterceptor Interceptor(std::string name, std::shared_ptr<metrics::HistogramVec> latency) {
    return GrpcClientInterceptor(std::move(name), target_, log_.logger(), std::move(latency));
  }

  // GetVersion through `interceptor`, reported as `method`.
  Result<void> GetVersion(const GrpcClientInterceptor& interceptor, const Context& ctx = Context::Background(),
                          std::string_view method = kGetVersion) {
    yorngrpc::VersionReply reply;
    // The interceptor supplies the ClientContext and the lambda makes the real call with it. The
    // stub fills the same reply object that the interceptor was given for its report.
    return interceptor.UnaryClientInterceptor(ctx, method, reply, [&](grpc::ClientContext* call) {
      return version_->GetVersion(call, yorngrpc::VersionRequest(), &reply);
    });
  }

  // The latency series of the labels, if the histogram has it.
  std::optional<metrics::MetricPoint> Latency(std::string_view status, std::string_view agent,
                                              std::string_view endpoint) const {
    // Vectors compare in order, so the labels must stand as the collected points list them: agent,
    // endpoint, status. The histogram is registered with status first, which is not the order to
    // use here.
    const std::vector<metrics::LabelPair> labels = {
        {"agent", std::string(agent)}, {"endpoint", std::string(endpoint)}, {"status", std::string(status)}};
    for (auto& point : latency_->Collect().points) {
      if (point.labels == labels) return point;
    }
    return std::nullopt;
  }

  // Declared first because the initialisers of exporter_ and latency_ below use its logger.
  test::RecordingLogger log_;
  metrics::HttpExporter exporter_{"127.0.0.1:0", "/metrics", log_.logger()};
  const std::shared_ptr<metrics::HistogramVec> latency_ = RegisterAgentLatencyHistogram(exporter_, *log_.logger());
  FakeVersionService version_service_;
  FakeInfoService info_service_;
  // Declared after the services, so it is destroyed before them: a server must not outlive the
  // services registered with it.
  std::unique_ptr<grpc::Server> server_;
  std::string target_;
  std::string port_text_;
  std::unique_ptr<yorngrpc::VersionService::Stub> version_;
  std::unique_ptr<yorngrpc::InfoService::Stub> info_;
};

// Every case has its own agent name, and the name is part of both the event and the series. That
// is why exactly one record and a count of 1 can be expected although the cases share one logger
// and one histogram.
TEST_F(AgentCallTest, LogsAndTimesEveryCall) {
  // Needed for a1 and a2: version queries are logged from debug level 2, whether they succeed or
  // fail. The other two paths are logged as notices.
  const test::TestEnvVar debug("DEBUG", "2");
  const struct {
    const char* agent;
    std::string_view method;
    grpc::Status answer;
    const char* event;
    const char* severity;
    const char* endpoint;
  } kCases[] = {
      {"a1", kGetVersion, grpc::Status::OK, "a1_rpc_success", "debug_2", "VersionService/GetVersion"},
      {"a2", kGetVersion, grpc::Status(grpc::StatusCode::UNAVAILABLE, "agent is restarting"), "a2_rpc_error", "debug_2",
       "VersionService/GetVersion"},
      {"a3", "/yorngrpc.QcuService/Attach", grpc::Status(grpc::StatusCode::INTERNAL, "attach failed"), "a3_rpc_error",
       "notice", "QcuService/Attach"},
      {"a4", "/other.Service/Method", grpc::Status::OK, "a4_rpc_success", "notice", "/other.Service/Method"},
  };
  // All four cases really call GetVersion; only the reported path differs.
  // "/yorngrpc.QcuService/Attach" is logged as "QcuService/Attach", while "/other.Service/Method"
  // lacks the package prefix and is kept whole, slash included.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.agent);
    version_service_.AnswerWith(c.answer);
    const auto interceptor = Interceptor(c.agent, latency_);
    const auto result = GetVersion(interceptor, Context::Background(), c.method);

    const std::string outcome = c.answer.ok() ? "success" : "error";
    if (c.answer.ok()) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.answer.error_message());
      EXPECT_EQ(result.error().code(), c.answer.error_code());
    }
    const auto records = log_.Events(c.event);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["sv"], c.severity);
    // A copy of the detail, because the duration differs from run to run: its unit is checked and
    // the field removed, so that the rest can be compared exactly.
    auto detail = records[0]["detail"];
    EXPECT_THAT(detail["duration"].get<std::string>(), ::testing::EndsWith("s"));
    detail.erase("duration");
    // Exact equality also rules out extra fields. A successful call still has "error", as an empty
    // string, and a version query has no "reply".
    EXPECT_EQ(detail, (nlohmann::json{{"method", c.endpoint},
                                      {"target_host", "127.0.0.1"},
                                      {"target_port", port_text_},
                                      {"error", c.answer.error_message()}}));
    const auto latency = Latency(outcome, c.agent, c.endpoint);
    ASSERT_TRUE(latency);
    EXPECT_EQ(latency->count, 1u);
  }
}

// DEBUG is not set here, yet the record is expected as a notice: unlike the version query, GetInfo
// does not depend on debug level 2.
TEST_F(AgentCallTest, LogsGetInfoWithItsReply) {
  const auto interceptor = Interceptor("a1", latency_);
  yorngrpc::InfoReply reply;
  const auto result = interceptor.UnaryClientInterceptor(
      Context::Background(), kGetInfo, reply,
      [&](grpc::ClientContext* call) { return info_->GetInfo(call, yorngrpc::InfoRequest(), &reply); });
  ASSERT_TRUE(result);
  const auto records = log_.Events("a1_rpc_success");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["sv"], "notice");
  EXPECT_EQ(records[0]["detail"]["method"], "InfoService/GetInfo");
  EXPECT_EQ(records[0]["detail"]["reply"], MessageText(FakeInfoService::Reply()));
}

TEST_F(AgentCallTest, VersionQueryIsLoggedOnlyFromDebugLevel2) {
  // One level below the threshold: the record is missing, but the call is still timed, so logging
  // and timing do not depend on each other.
  const test::TestEnvVar debug("DEBUG", "1");
  const auto interceptor = Interceptor("a1", latency_);
  ASSERT_TRUE(GetVersion(interceptor));
  EXPECT_TRUE(log_.Events("a1_rpc_success").empty());
  ASSERT_TRUE(Latency("success", "a1", "VersionService/GetVersion"));
}

TEST_F(AgentCallTest, TargetWithoutPortLogsEmptyHostAndPort) {
  const test::TestEnvVar debug("DEBUG", "2");
  // This target only feeds the log fields. The call itself goes through the fixture's stub, so
  // "agent-host" is never dialled.
  const GrpcClientInterceptor interceptor("a1", "agent-host", log_.logger(), nullptr);
  ASSERT_TRUE(GetVersion(interceptor));
  const auto records = log_.Events("a1_rpc_success");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["detail"]["target_host"], "");
  EXPECT_EQ(records[0]["detail"]["target_port"], "");
}

TEST_F(AgentCallTest, WithoutHistogramCallsAreOnlyLogged) {
  const test::TestEnvVar debug("DEBUG", "2");
  const auto interceptor = Interceptor("a1", nullptr);
  ASSERT_TRUE(GetVersion(interceptor));
  EXPECT_EQ(log_.Events("a1_rpc_success").size(), 1u);
  // The fixture's histogram exists and is registered, but this interceptor was not given it, so no
  // series may appear there.
  EXPECT_FALSE(Latency("success", "a1", "VersionService/GetVersion"));
}

TEST_F(AgentCallTest, ConnectionsShareTheHistogramRegisteredWithTheExporter) {
  constexpr int kConnections = 8;
  std::vector<std::jthread> dials;
  for (int i = 0; i < kConnections; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run. Each
    // thread has its own interceptor; the histogram is the shared part.
    dials.emplace_back([this, i] { ASSERT_TRUE(GetVersion(Interceptor("a" + std::to_string(i), latency_))); });
  }
  // Destroying a jthread joins it, so all eight calls have been recorded before the histogram is
  // read.
  dials.clear();

  // Registering again finds the histogram the exporter holds.
  EXPECT_EQ(RegisterAgentLatencyHistogram(exporter_, *log_.logger()), latency_);
  const auto collectors = exporter_.ListCollectors();
  ASSERT_EQ(collectors.size(), 1u);
  const metrics::MetricFamily family = collectors.at("grpc_agent_latency_hist")->Collect();
  EXPECT_TRUE(log_.Events("error_registering_metric").empty());
  EXPECT_EQ(family.name, "grpc_agent_latency_hist");
  EXPECT_EQ(family.help, "Communication latency between the QAVO server and YORN agents, measured in microseconds");
  EXPECT_EQ(family.type, metrics::MetricType::kHistogram);
  ASSERT_EQ(family.points.size(), static_cast<std::size_t>(kConnections));
  std::vector<double> bounds;
  for (const auto& bucket : family.points[0].buckets) bounds.push_back(bucket.upper_bound);
  // Upper bounds in microseconds, from 1000 (1 ms) to 10000000 (10 s). The list ends there, with
  // no entry for an unbounded bucket.
  EXPECT_THAT(bounds, ::testing::ElementsAre(1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000,
                                             2000000, 5000000, 10000000));
  // The threads may finish in any order, yet a0 has to be first, so points must not come out in
  // the order in which their series were first used.
  EXPECT_EQ(family.points[0].labels,
            (std::vector<metrics::LabelPair>{
                {"agent", "a0"}, {"endpoint", "VersionService/GetVersion"}, {"status", "success"}}));
}

// Two ways to be refused. In the first case the id is taken by a gauge, which the lookup finds but
// cannot use as a histogram. In the second the id is free, but another collector already exports a
// metric of that name.
TEST_F(AgentCallTest, FailedRegistrationIsLoggedAndCallsGoOn) {
  const struct {
    const char* squatter_id;
    const char* error;
  } kCases[] = {
      {"grpc_agent_latency_hist", "collector grpc_agent_latency_hist already exists"},
      {"other_id", "a collector of the metric grpc_agent_latency_hist is already registered"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.squatter_id);
    // A fresh logger and exporter for each case: the fixture's exporter already holds the real
    // histogram, and one error record per case is expected.
    test::RecordingLogger log;
    metrics::HttpExporter exporter("127.0.0.1:0", "/metrics", log.logger());
    ASSERT_TRUE(exporter.RegisterNewCollector(
        c.squatter_id, std::make_shared<metrics::Gauge>(metrics::MetricInfo{"grpc_agent_latency_hist", "not mine"})));
    const auto latency = RegisterAgentLatencyHistogram(exporter, *log.logger());
    const GrpcClientInterceptor interceptor("a1", target_, log.logger(), latency);
    const auto errors = log.Events("error_registering_metric");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["sv"], "error");
    EXPECT_EQ(errors[0]["detail"], (nlohmann::json{{"what", c.error}}));
    EXPECT_TRUE(GetVersion(interceptor));
    // The refused histogram is not listed in the exporter but still records calls.
    EXPECT_EQ(latency->Collect().points.size(), 1u);
  }
}

TEST_F(AgentCallTest, CancellingTheContextCancelsACallInFlight) {
  version_service_.HoldCalls();
  const auto interceptor = Interceptor("a1", latency_);
  const Context ctx = Context::Background().WithCancel();
  // GetVersion blocks until the call ends, so it runs on another thread while this one cancels.
  auto call = std::async(std::launch::async, [&] { return GetVersion(interceptor, ctx); });
  // Without this wait the cancellation could come before the call was sent, which is the case the
  // next test covers.
  version_service_.WaitForHeldCall();
  ctx.Cancel();

  const auto result = call.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(result.error().message(), "CANCELLED");
  EXPECT_EQ(log_.Events("a1_rpc_error").size(), 0u);  // GetVersion logs at debug level 2 only
  EXPECT_TRUE(Latency("error", "a1", "VersionService/GetVersion"));
}

TEST_F(AgentCallTest, ContextEndsTheCallWithItsOwnReason) {
  const auto interceptor = Interceptor("a1", latency_);
  const Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  // A time-out of zero has passed as soon as the context exists, so no sleep is needed.
  const Context expired = Context::Background().WithTimeout(std::chrono::nanoseconds(0));
  ASSERT_TRUE(expired.Done());  // its stop token has fired as well
  const struct {
    const char* name;
    Context ctx;
    int code;
    std::string message;  // what gRPC says when the same reason ends a call in flight
  } kCases[] = {
      {"cancelled before the call", cancelled, grpc::StatusCode::CANCELLED, "CANCELLED"},
      {"deadline passed before the call", expired, grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"},
  };
  for (const auto& c : kCases) {
    // The call never reaches the agent, which would answer at once.
    const auto result = GetVersion(interceptor, c.ctx);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code(), c.code) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
  // Shows that the errors above were made on the client's side: the service has not been entered
  // once.
  EXPECT_EQ(version_service_.calls(), 0);
  // Each is reported as a failed call.
  EXPECT_TRUE(Latency("error", "a1", "VersionService/GetVersion"));

  // Now the same deadline error has to come from gRPC itself: the handler never answers, so the
  // 100 ms run out while the call is in flight. Code and message must equal those of the expired
  // context above.
  version_service_.HoldCalls();
  const auto held = GetVersion(interceptor, Context::Background().WithTimeout(std::chrono::milliseconds(100)));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(held.error().message(), "Deadline Exceeded");
}

TEST_F(AgentCallTest, UnreachableAgentGivesAConnectionErrorThatSurvivesExtension) {
  // A port that nothing listens on: bound once, then closed.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  // sin_port is in network byte order, hence ntohs.
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  auto stub = yorngrpc::VersionService::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));

  const GrpcClientInterceptor interceptor("a1", target, log_.logger(), latency_);
  yorngrpc::VersionReply reply;
  const auto result = interceptor.UnaryClientInterceptor(
      Context::Background().WithTimeout(std::chrono::seconds(30)), kGetVersion, reply,
      [&](grpc::ClientContext* call) { return stub->GetVersion(call, yorngrpc::VersionRequest(), &reply); });
  ASSERT_FALSE(result);
  EXPECT_TRUE(IsConnectionError(result.error())) << result.error().message();

  // Extension puts the text in front, wraps both in parentheses and keeps the error recognisable
  // as a connection error.
  const Error extended = ExtendGrpcErrMsg(result.error(), "Agent a1: check_version");
  EXPECT_EQ(extended.message(), "(Agent a1: check_version: " + result.error().message() + ")");
  EXPECT_TRUE(IsConnectionError(extended));
  // Error::Wrap keeps the UNAVAILABLE code, yet the result no longer counts as a connection error.
  // IsConnectionError therefore does not go by the code alone, and a caller that needs the
  // distinction must extend, not wrap.
  const Error wrapped = Error::Wrap("cannot reach a1: " + extended.message(), extended);
  EXPECT_FALSE(IsConnectionError(wrapped));
  EXPECT_EQ(wrapped.code(), grpc::StatusCode::UNAVAILABLE);
}

}  // namespace
}  // namespace qavo
