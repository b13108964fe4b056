// The call pipeline over real gRPC, on a Unix socket and on TCP, in secure
// and non-secure mode: who may call what, with which status and text, what
// the request log records, in whose turn an access key waits, and that a
// stop ends calls waiting for the service lock at once and compares no
// more keys.
#include "server/pipeline/call_pipeline.h"

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/os/unix_socket_address.h"
#include "logging/logger_impl.h"
#include "model/error_builders.h"
#include "qavouser.grpc.pb.h"
#include "security/access_key.h"
#include "security/credentials_manager.h"
#include "server/server.h"
#include "server/serving/qavo_service.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/storage_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "testing/process/wait_until_testing.h"
#include "testing/server/raw_call_testing.h"
#include "testing/server/server_testing.h"
#include "version.grpc.pb.h"

namespace qavo {
namespace {

using test::CallMetadata;
using test::RawUnaryCall;

constexpr char kAdminKey[] = "admin-key-0123";
constexpr char kAliceKey[] = "alice-key-4567";
constexpr char kBobKey[] = "bob-key-2345";
constexpr char kWrongBobKey[] = "bob-key-0000";
// A wrong key whose comparison with its hash waits until the test lets it
// end.
constexpr char kHeldWrongKey[] = "held-wrong-key";
constexpr char kListUsers[] = "/yorngrpc.AdminService/ListUsers";
constexpr char kGetQcuStatus[] = "/yorngrpc.DiagService/GetQcuStatus";
constexpr char kListPartitions[] = "/yorngrpc.UserService/ListPartitions";
constexpr char kGetVersion[] = "/yorngrpc.VersionService/GetVersion";
constexpr char kGetPartitionStatus[] = "/yorngrpc.UserService/GetPartitionStatus";
constexpr char kStopPartitionOperation[] = "/yorngrpc.UserService/StopPartitionOperation";

// How many threads the process runs at this moment.
std::size_t ProcessThreads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

// The Server with two handlers of the test's own: GetPartitionStatus logs
// through the call's logger and fails as busy; StopPartitionOperation holds
// the service lock until its call ends.
class TestServer final : public Server {
 public:
  using Server::Server;

  Result<yorngrpc::GetPartitionStatusReply> GetPartitionStatus(const Context& ctx,
                                                               const yorngrpc::GetPartitionStatusRequest&) override {
    logger(ctx).Info("get_partition_status_handler");
    return Fail(ErrClusterTestIsRunning(ClusterID("c1")));
  }
  Result<yorngrpc::StopPartitionOperationReply> StopPartitionOperation(
      const Context& ctx, const yorngrpc::StopPartitionOperationRequest&) override {
    ++holding_;
    Sleep(ctx, std::chrono::minutes(10));
    return Fail(*ctx.Err());
  }

  std::atomic<int> holding_ = 0;
};

class CallPipelineTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const auto admin_hash = HashAccessKey(AccessKey(kAdminKey));
    const auto alice_hash = HashAccessKey(AccessKey(kAliceKey));
    const auto bob_hash = HashAccessKey(AccessKey(kBobKey));
    ASSERT_TRUE(admin_hash && alice_hash && bob_hash);
    ASSERT_TRUE(store().InsertUser(UserID("admin"), test::User(yorngrpc::UR_ADMIN, {}, *admin_hash)));
    ASSERT_TRUE(store().InsertUser(UserID("alice"), test::User(yorngrpc::UR_USER, {}, *alice_hash)));
    ASSERT_TRUE(store().InsertUser(UserID("bob"), test::User(yorngrpc::UR_USER, {}, *bob_hash)));
    metrics_.emplace(nullptr, store(), root_);
  }

  void TearDown() override {
    release_held_checks_ = true;
    if (user_server_) user_server_->Stop("terminated");
    if (admin_server_) admin_server_->Stop("terminated");
  }

  // Serves the pipeline in front of a TestServer: an administrator server
  // on a Unix socket and a loopback port, a user-only server on another.
  // `key_check_slots` access keys are compared at once.
  void Serve(bool secure, std::size_t key_check_slots = AccessKeyChecks::DefaultSlots()) {
    secure_ = secure;
    ServerInputs inputs = fakes_.Inputs(store(), *metrics_, root_);
    inputs.secure = secure;
    inputs.access_key_check_slots = key_check_slots;
    inputs.access_key_check = [this](std::string_view hash, const AccessKey& key) {
      {
        const std::lock_guard lock(compared_mu_);
        compared_.push_back(key.String());
      }
      if (key.String() != kHeldWrongKey) return AccessKeyMatchesHash(hash, key);
      ++held_checks_;
      EXPECT_TRUE(test::WaitUntil([this] { return release_held_checks_.load(); }, std::chrono::minutes(2)));
      return false;
    };
    auto server = std::make_unique<TestServer>(std::move(inputs));
    test_server_ = server.get();
    service_.emplace(std::move(server));
    dispatch_.emplace(NewCallPipeline(*service_, root_, secure));
    GrpcServerOptions options;
    if (secure) {
      auto manager = InitCredentialsManager(certs_, "qavo-server");
      ASSERT_TRUE(manager) << manager.error().message();
      for (const char* user : {"admin", "alice", "bob"}) ASSERT_TRUE((*manager)->AddUser(UserID(user)));
      auto credentials = (*manager)->CreateQavoServerTLSCredentials("qavo-server");
      ASSERT_TRUE(credentials) << credentials.error().message();
      options.credentials = *credentials;
    }
    auto socket = UnixSocketAddress::OfAbsolute(folder_ / "qavo-server.sock");
    ASSERT_TRUE(socket) << socket.error().message();
    socket_.emplace(std::move(*socket));
    const ClientApiObjects objects{*service_, *service_, *service_};
    auto admin = QavoService::Start("Admin", ServiceSet::kAdmin, objects, "1.18.0", *dispatch_,
                                    {.socket = &*socket_, .tcp = {{.host = "127.0.0.1", .port = 0}}}, options, root_);
    ASSERT_TRUE(admin) << admin.error().message();
    admin_server_ = std::move(*admin);
    auto user = QavoService::Start("User", ServiceSet::kUser, objects, "1.18.0", *dispatch_,
                                   {.socket = nullptr, .tcp = {{.host = "127.0.0.1", .port = 0}}}, options, root_);
    ASSERT_TRUE(user) << user.error().message();
    user_server_ = std::move(*user);
  }

  // A channel to `target`; in secure mode it presents the certificate of
  // `holder` (admin, alice or bob).
  std::shared_ptr<grpc::Channel> Channel(const std::string& target, const std::string& holder = "admin") const {
    if (!secure_) return grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = test::ReadFile(certs_ + "/server/qavo-server.cert");
    tls.pem_cert_chain = test::ReadFile(certs_ + "/users/" + holder + ".cert");
    tls.pem_private_key = test::ReadFile(certs_ + "/users/" + holder + ".key");
    grpc::ChannelArguments arguments;
    arguments.SetSslTargetNameOverride("qavo-server");
    return grpc::CreateCustomChannel(target, grpc::SslCredentials(tls), arguments);
  }
  std::string SocketTarget() const { return socket_->GrpcAddress(); }
  std::string AdminTarget() const { return "127.0.0.1:" + std::to_string(admin_server_->tcp_ports()[0]); }
  std::string UserTarget() const { return "127.0.0.1:" + std::to_string(user_server_->tcp_ports()[0]); }

  // A probe: the method called with an empty request and `metadata`.
  struct Probe {
    const char* name;
    CallMetadata metadata;
    const char* method;
    grpc::StatusCode code;
    std::string text;
  };

  void Run(const std::vector<Probe>& probes, const std::vector<std::string>& targets) {
    for (const std::string& target : targets) {
      const auto channel = Channel(target);
      for (const Probe& probe : probes) {
        SCOPED_TRACE(target + ": " + probe.name);
        const test::RawReply reply = RawUnaryCall(channel, probe.method, "", std::chrono::seconds(30), probe.metadata);
        EXPECT_EQ(reply.status.error_code(), probe.code) << reply.status.error_message();
        EXPECT_EQ(reply.status.error_message(), probe.text);
      }
    }
  }

  // On the user-only listener an administrator's calls of administrator and
  // diagnostics methods are refused by gRPC before any step of the pipeline
  // runs; the user and version services are served.
  void ExpectUserOnlyListenerServesTheUserServiceOnly() {
    const CallMetadata admin{{"user_id", "admin"}, {"access_key", kAdminKey}};
    const auto channel = Channel(UserTarget());
    for (const char* method : {kListUsers, kGetQcuStatus}) {
      const test::RawReply reply = RawUnaryCall(channel, method, "", std::chrono::seconds(30), admin);
      EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << method;
      EXPECT_EQ(reply.status.error_message().find("method "), std::string::npos) << reply.status.error_message();
    }
    EXPECT_TRUE(calls_log_.Events("rpc_authorization_success").empty());
    EXPECT_TRUE(calls_log_.Events("rpc_authorization_failed").empty());
    Run({{"user method", admin, kListPartitions, grpc::StatusCode::OK, ""},
         {"version", admin, kGetVersion, grpc::StatusCode::OK, ""}},
        {UserTarget()});
  }

  // The keys of the tags or details (`member`) of the last record of
  // `event`, in the order the line holds them.
  std::vector<std::string> WrittenKeys(std::string_view event, const char* member) const {
    std::vector<std::string> keys;
    for (const std::string& line : calls_log_.Lines()) {
      const auto record = nlohmann::ordered_json::parse(line);
      if (record["ev"] != event) continue;
      keys.clear();
      for (const auto& [key, value] : record[member].items()) keys.push_back(key);
    }
    return keys;
  }

  // `method` called with `metadata` over `channel` on a thread of its own,
  // with a minute to go.
  static std::future<test::RawReply> CallLater(std::shared_ptr<grpc::Channel> channel, const char* method,
                                               CallMetadata metadata) {
    return std::async(std::launch::async, [channel = std::move(channel), method, metadata = std::move(metadata)] {
      return RawUnaryCall(channel, method, "", std::chrono::seconds(60), metadata);
    });
  }

  // A call whose wrong key holds a slot of the checks, over the
  // administrator's certificate, once its comparison has begun.
  std::future<test::RawReply> HoldASlot() {
    const int held_before = held_checks_.load();
    std::future<test::RawReply> holding =
        CallLater(Channel(AdminTarget()), kListPartitions, {{"user_id", "alice"}, {"access_key", kHeldWrongKey}});
    EXPECT_TRUE(test::WaitUntil([&] { return held_checks_.load() == held_before + 1; }, std::chrono::minutes(1)));
    return holding;
  }

  // Whether the records of `count` callers have been read: each of their
  // keys then waits for, or is in, its comparison.
  bool CallersRead(std::size_t count) const {
    return test::WaitUntil([&] { return calls_log_.Events("getUserFromContext").size() == count; },
                           std::chrono::minutes(1));
  }

  // The keys whose comparisons have begun, in order.
  std::vector<std::string> ComparedKeys() {
    const std::lock_guard lock(compared_mu_);
    return compared_;
  }

  std::mutex compared_mu_;
  std::vector<std::string> compared_;  // guarded by compared_mu_
  // The comparisons of kHeldWrongKey begun, and whether they may end.
  std::atomic<int> held_checks_ = 0;
  std::atomic<bool> release_held_checks_ = false;
  test::RecordingLogger calls_log_;
  // The root logger, tagged as the program tags it.
  const LoggerPtr root_ = NewFromLogger(calls_log_.logger(), "app", "qavo-server");
  const std::string certs_ = folder_ / "certs";
  std::optional<ServerMetrics> metrics_;
  test::ServerFakes fakes_;
  bool secure_ = false;
  TestServer* test_server_ = nullptr;
  std::optional<ThreadSafeServer> service_;
  std::optional<CallDispatch> dispatch_;
  std::optional<UnixSocketAddress> socket_;
  std::unique_ptr<QavoService> admin_server_;
  std::unique_ptr<QavoService> user_server_;
};

const grpc::StatusCode kOk = grpc::StatusCode::OK;
const grpc::StatusCode kUnimplemented = grpc::StatusCode::UNIMPLEMENTED;
const grpc::StatusCode kDenied = grpc::StatusCode::PERMISSION_DENIED;
const grpc::StatusCode kInvalid = grpc::StatusCode::INVALID_ARGUMENT;

TEST_F(CallPipelineTest, OutsideSecureModeCallersWithoutAStoredIdentityActAsAdministrators) {
  Serve(false);
  const std::string alice_not_admin = "access denied: user \"alice\" is not authorized to call admin APIs";
  Run(
      {
          {"no metadata", {}, kListUsers, kOk, ""},
          {"no metadata, diagnostics", {}, kGetQcuStatus, kOk, ""},
          {"blank user", {{"user_id", "   "}}, kListUsers, kOk, ""},
          {"unknown user", {{"user_id", "mallory"}}, kListUsers, kOk, ""},
          {"administrator", {{"user_id", "admin"}}, kListUsers, kOk, ""},
          {"user, user method", {{"user_id", "alice"}}, kListPartitions, kOk, ""},
          {"user, version", {{"user_id", "alice"}}, kGetVersion, kOk, ""},
          {"user, administrator method", {{"user_id", "alice"}}, kListUsers, kDenied, alice_not_admin},
          {"user, diagnostics method", {{"user_id", " alice "}}, kGetQcuStatus, kDenied, alice_not_admin},
          {"a wrong key is not read",
           {{"user_id", "alice"}, {"access_key", "wrong"}},
           kListUsers,
           kDenied,
           alice_not_admin},
          {"two users",
           {{"user_id", "admin"}, {"user_id", "alice"}},
           kGetVersion,
           kInvalid,
           "invalid argument: unexpected number of user_id metadata in GRPC request: 2"},
          {"a handler's kind decides the code",
           {{"user_id", "alice"}},
           kGetPartitionStatus,
           grpc::StatusCode::UNAVAILABLE,
           "cluster \"c1\" is busy: a cluster test is running"},
      },
      {SocketTarget(), AdminTarget()});
}

TEST_F(CallPipelineTest, InSecureModeEveryCallerIsAStoredUserWithItsKey) {
  Serve(true);
  const std::string alice_not_admin = "access denied: user \"alice\" is not authorized to call admin APIs";
  Run(
      {
          {"no metadata", {}, kGetVersion, kDenied, "permission denied: no user_id metadata in GRPC request"},
          {"blank user", {{"user_id", "  "}, {"access_key", kAliceKey}}, kGetVersion, kInvalid, "user \"\" is invalid"},
          {"unknown user",
           {{"user_id", "mallory"}, {"access_key", kAliceKey}},
           kGetVersion,
           grpc::StatusCode::NOT_FOUND,
           "user \"mallory\" is unknown"},
          {"two users",
           {{"user_id", "admin"}, {"user_id", "alice"}, {"access_key", kAdminKey}},
           kGetVersion,
           kInvalid,
           "invalid argument: unexpected number of user_id metadata in GRPC request: 2"},
          {"no key", {{"user_id", "alice"}}, kListPartitions, grpc::StatusCode::UNKNOWN, "can't get access key"},
          {"wrong key",
           {{"user_id", "alice"}, {"access_key", kAdminKey}},
           kListPartitions,
           kDenied,
           "access denied: invalid access key"},
          {"user, user method", {{"user_id", "alice"}, {"access_key", kAliceKey}}, kListPartitions, kOk, ""},
          {"user, version", {{"user_id", "alice"}, {"access_key", kAliceKey}}, kGetVersion, kOk, ""},
          {"user, administrator method",
           {{"user_id", "alice"}, {"access_key", kAliceKey}},
           kListUsers,
           kDenied,
           alice_not_admin},
          {"user, wrong key, administrator method",
           {{"user_id", "alice"}, {"access_key", kAdminKey}},
           kListUsers,
           kDenied,
           "access denied: invalid access key"},
          {"administrator", {{"user_id", "admin"}, {"access_key", kAdminKey}}, kListUsers, kOk, ""},
      },
      {SocketTarget(), AdminTarget()});
}

TEST_F(CallPipelineTest, InSecureModeAKeyAcceptedBeforeIsRefusedOnceRotatedOrItsUserRemoved) {
  Serve(true);
  constexpr char kRotatedKey[] = "alice-key-8901";
  const CallMetadata alice{{"user_id", "alice"}, {"access_key", kAliceKey}};
  const CallMetadata rotated{{"user_id", "alice"}, {"access_key", kRotatedKey}};
  const CallMetadata wrong{{"user_id", "alice"}, {"access_key", "alice-key-0000"}};
  const std::string invalid_key = "access denied: invalid access key";
  // Each case twice: the second call meets what the first left behind.
  Run({{"right key", alice, kGetVersion, kOk, ""},
       {"right key again", alice, kGetVersion, kOk, ""},
       {"wrong key", wrong, kGetVersion, kDenied, invalid_key},
       {"wrong key again", wrong, kGetVersion, kDenied, invalid_key}},
      {AdminTarget()});

  const auto rotated_hash = HashAccessKey(AccessKey(kRotatedKey));
  ASSERT_TRUE(rotated_hash);
  ASSERT_TRUE(store().UpdateUser(UserID("alice"), test::User(yorngrpc::UR_USER, {}, *rotated_hash)));
  Run({{"old key", alice, kGetVersion, kDenied, invalid_key},
       {"old key again", alice, kGetVersion, kDenied, invalid_key},
       {"new key", rotated, kGetVersion, kOk, ""},
       {"new key again", rotated, kGetVersion, kOk, ""}},
      {AdminTarget()});

  ASSERT_TRUE(store().DeleteUser(UserID("alice")));
  Run({{"removed user", rotated, kGetVersion, grpc::StatusCode::NOT_FOUND, "user \"alice\" is unknown"},
       {"removed user again", rotated, kGetVersion, grpc::StatusCode::NOT_FOUND, "user \"alice\" is unknown"}},
      {AdminTarget()});
}

// A wrong key costs bcrypt a while; the comparison runs after the service
// lock is released, and not on the thread that runs the turns granted after
// a wait, so the other callers' calls go on meanwhile: with the lock free,
// and with both calls waiting for it, the wrong key's first.
TEST_F(CallPipelineTest, AWrongKeyBeingComparedHoldsUpNoOtherCall) {
  Serve(true);
  const auto channel = Channel(AdminTarget());
  const CallMetadata admin{{"user_id", "admin"}, {"access_key", kAdminKey}};
  const CallMetadata held_wrong_key{{"user_id", "alice"}, {"access_key", kHeldWrongKey}};
  Run({{"the administrator's key, checked once", admin, kListUsers, kOk, ""}}, {AdminTarget()});
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "calls waiting for the lock" : "lock free");
    release_held_checks_ = false;
    const int held_before = held_checks_.load();
    const int holding_before = test_server_->holding_.load();
    grpc::ClientContext holder;
    std::future<void> holding;
    if (waiting) {
      for (const auto& [key, value] : admin) holder.AddMetadata(key, value);
      holding = std::async(std::launch::async, [&] {
        yorngrpc::StopPartitionOperationReply reply;
        (void)yorngrpc::UserService::NewStub(channel)->StopPartitionOperation(&holder, {}, &reply);
      });
      ASSERT_TRUE(test::WaitUntil([&] { return test_server_->holding_.load() == holding_before + 1; },
                                  std::chrono::minutes(1)));
    }
    auto refused = CallLater(channel, kListPartitions, held_wrong_key);
    std::future<test::RawReply> listed;
    if (waiting) {
      ASSERT_TRUE(test::WaitUntil([&] { return service_->waiting_calls() == 1; }, std::chrono::minutes(1)));
      listed = CallLater(channel, kListUsers, admin);
      ASSERT_TRUE(test::WaitUntil([&] { return service_->waiting_calls() == 2; }, std::chrono::minutes(1)));
      holder.TryCancel();
    }
    ASSERT_TRUE(test::WaitUntil([&] { return held_checks_.load() == held_before + 1; }, std::chrono::minutes(1)));
    if (!waiting) listed = CallLater(channel, kListUsers, admin);

    ASSERT_EQ(listed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const test::RawReply answer = listed.get();
    EXPECT_EQ(answer.status.error_code(), kOk) << answer.status.error_message();
    EXPECT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still being compared";

    release_held_checks_ = true;
    const test::RawReply refusal = refused.get();
    EXPECT_EQ(refusal.status.error_code(), kDenied);
    EXPECT_EQ(refusal.status.error_message(), "access denied: invalid access key");
    if (holding.valid()) holding.wait();
  }
}

// The version query's key waits for the checks' slots as every other
// call's does, not on a thread of gRPC's: with the one slot held by a wrong
// key, more wrong-key version queries queue behind it, and another user's
// calls, whose key is known, are answered meanwhile.
TEST_F(CallPipelineTest, WrongKeyVersionQueriesWaitForTheChecksSlotWhileAnotherUsersCallsAreAnswered) {
  Serve(true, 1);
  const CallMetadata admin{{"user_id", "admin"}, {"access_key", kAdminKey}};
  Run({{"the administrator's key, checked once", admin, kListUsers, kOk, ""}}, {AdminTarget()});
  const auto channel = Channel(AdminTarget());
  constexpr int kWrongKeys = 20;
  std::vector<std::future<test::RawReply>> refused;
  for (int i = 0; i < kWrongKeys; ++i) {
    refused.push_back(CallLater(channel, kGetVersion, {{"user_id", "alice"}, {"access_key", kHeldWrongKey}}));
  }
  ASSERT_TRUE(CallersRead(1 + kWrongKeys));
  ASSERT_TRUE(test::WaitUntil([&] { return held_checks_.load() == 1; }, std::chrono::minutes(1)));

  Run({{"another user's call", admin, kListUsers, kOk, ""},
       {"another user's version query", admin, kGetVersion, kOk, ""}},
      {AdminTarget()});
  EXPECT_EQ(held_checks_.load(), 1) << "one slot: the other wrong keys wait in the queue";
  for (auto& call : refused) EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  release_held_checks_ = true;
  for (auto& call : refused) {
    const test::RawReply refusal = call.get();
    EXPECT_EQ(refusal.status.error_code(), kDenied);
    EXPECT_EQ(refusal.status.error_message(), "access denied: invalid access key");
  }
  EXPECT_EQ(held_checks_.load(), kWrongKeys);
}

// A key waits in the turn of the certificate its call came with, whatever
// user the call names: with the one slot held, wrong keys sent in bob's
// name over alice's certificate queue in alice's turn, and bob's own first
// call, over his certificate, is compared after at most one of them. Both
// are refused or served as before.
TEST_F(CallPipelineTest, AKeyWaitsInTheTurnOfItsCertificateNotOfTheUserItNames) {
  Serve(true, 1);
  auto holding = HoldASlot();

  constexpr int kWrongKeys = 5;
  const auto alices = Channel(AdminTarget(), "alice");
  std::vector<std::future<test::RawReply>> claimed;
  for (int i = 0; i < kWrongKeys; ++i) {
    claimed.push_back(CallLater(alices, kGetVersion, {{"user_id", "bob"}, {"access_key", kWrongBobKey}}));
  }
  ASSERT_TRUE(CallersRead(1 + kWrongKeys));
  auto bobs_own = CallLater(Channel(AdminTarget(), "bob"), kGetVersion, {{"user_id", "bob"}, {"access_key", kBobKey}});
  ASSERT_TRUE(CallersRead(2 + kWrongKeys));

  release_held_checks_ = true;
  const test::RawReply served = bobs_own.get();
  EXPECT_EQ(served.status.error_code(), kOk) << served.status.error_message();
  for (auto& call : claimed) {
    const test::RawReply refusal = call.get();
    EXPECT_EQ(refusal.status.error_code(), kDenied);
    EXPECT_EQ(refusal.status.error_message(), "access denied: invalid access key");
  }
  EXPECT_EQ(holding.get().status.error_code(), kDenied);
  std::vector<std::string> expected{kHeldWrongKey, kWrongBobKey, kBobKey};
  expected.insert(expected.end(), kWrongKeys - 1, kWrongBobKey);
  EXPECT_EQ(ComparedKeys(), expected);
}

// The servers' stop ends the comparisons: with the one slot held and wrong
// keys queued behind it, the stop lets the comparison under way end as it
// would, compares no further key, and refuses each queued one uncompared
// as the stop ends its call.
TEST_F(CallPipelineTest, FromTheStopOnNoFurtherKeyIsCompared) {
  Serve(true, 1);
  const auto channel = Channel(AdminTarget());
  auto holding = HoldASlot();
  constexpr int kQueued = 10;
  std::vector<std::future<test::RawReply>> queued;
  for (int i = 0; i < kQueued; ++i) {
    queued.push_back(CallLater(channel, i % 2 == 0 ? kGetVersion : kListUsers,
                               {{"user_id", "admin"}, {"access_key", "admin-key-0000"}}));
  }
  ASSERT_TRUE(CallersRead(1 + kQueued));

  // As the servers' stop begins.
  service_->StopTurns();
  service_->StopKeyChecks();
  release_held_checks_ = true;
  const test::RawReply compared = holding.get();
  EXPECT_EQ(compared.status.error_code(), kDenied);
  EXPECT_EQ(compared.status.error_message(), "access denied: invalid access key");
  for (auto& call : queued) {
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "ended before its call";
  }

  user_server_->Stop("terminated");
  admin_server_->Stop("terminated");
  for (auto& call : queued) EXPECT_FALSE(call.get().status.ok());
  EXPECT_EQ(ComparedKeys(), std::vector<std::string>{kHeldWrongKey});
  const auto refusals = calls_log_.Events("rpc_authorization_failed");
  ASSERT_EQ(refusals.size(), 1u + kQueued);
  EXPECT_EQ(std::ranges::count_if(refusals, [](const auto& r) { return r["detail"]["reason"] == "context canceled"; }),
            kQueued);
}

// A method whose call ends while its key waits for a comparison: one that
// needs an administrator, and the version query, whose caller's record is
// read without the service lock.
struct EndingMethod {
  const char* name;
  const char* path;
  const char* logged;  // as the authorisation step names it
  const char* is_admin_call;
};

void PrintTo(const EndingMethod& method, std::ostream* out) { *out << method.name; }

class CallPipelineEndingCallTest : public CallPipelineTest, public ::testing::WithParamInterface<EndingMethod> {};

// A call that ends while its key waits for a comparison is refused as a
// call that ends while it waits for the service lock is, and its key is
// never compared: a right key is not remembered for it. The call ends at
// its deadline, which the server's context reads off the clock, so the
// held comparison is let go only once that deadline has surely passed.
TEST_P(CallPipelineEndingCallTest, ACallThatEndsBeforeItsKeyIsComparedIsRefusedWithItsEndAndItsKeyUncompared) {
  const EndingMethod& method = GetParam();
  Serve(true, 1);
  const auto channel = Channel(AdminTarget());
  const CallMetadata admin{{"user_id", "admin"}, {"access_key", kAdminKey}};
  auto holding = HoldASlot();

  // The administrator's first call: its record read, its key queued behind
  // the one held; then its deadline passes.
  constexpr auto kTimeout = std::chrono::seconds(1);
  std::future<test::RawReply> ended =
      std::async(std::launch::async, [&] { return RawUnaryCall(channel, method.path, "", kTimeout, admin); });
  ASSERT_TRUE(CallersRead(2));
  // The server received the call before it logged it, with at most the
  // client's timeout left.
  const auto server_deadline_passed = std::chrono::steady_clock::now() + 2 * kTimeout;
  EXPECT_EQ(ended.get().status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  std::this_thread::sleep_until(server_deadline_passed);

  release_held_checks_ = true;
  EXPECT_EQ(holding.get().status.error_code(), kDenied);
  ASSERT_TRUE(test::WaitUntil([&] { return calls_log_.Events("rpc_authorization_failed").size() == 2; },
                              std::chrono::minutes(1)));
  const auto refusals = calls_log_.Events("rpc_authorization_failed");
  const auto dropped = std::ranges::find(refusals, method.logged, [](const auto& r) { return r["detail"]["method"]; });
  ASSERT_NE(dropped, refusals.end());
  // gRPC's own deadline timer may end the context a moment before the
  // context's clock does, as a cancellation.
  EXPECT_THAT((*dropped)["detail"], testing::AnyOf(nlohmann::json{{"method", method.logged},
                                                                  {"is_admin_call", method.is_admin_call},
                                                                  {"reason", "context deadline exceeded"}},
                                                   nlohmann::json{{"method", method.logged},
                                                                  {"is_admin_call", method.is_admin_call},
                                                                  {"reason", "context canceled"}}));
  EXPECT_EQ(ComparedKeys().size(), 1u) << "only the held key";

  Run({{"the administrator's key, compared now", admin, method.path, kOk, ""}}, {AdminTarget()});
  EXPECT_EQ(ComparedKeys().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Methods, CallPipelineEndingCallTest,
                         ::testing::Values(EndingMethod{"ListUsers", kListUsers, "adminservice/listusers", "true"},
                                           EndingMethod{"GetVersion", kGetVersion, "versionservice/getversion",
                                                        "false"}),
                         [](const ::testing::TestParamInfo<EndingMethod>& method) { return method.param.name; });

TEST_F(CallPipelineTest, TheUserOnlyListenerLeavesAdministratorMethodsToGrpc) {
  Serve(false);
  ExpectUserOnlyListenerServesTheUserServiceOnly();
}

TEST_F(CallPipelineTest, TheUserOnlyListenerLeavesAdministratorMethodsToGrpcInSecureModeToo) {
  Serve(true);
  ExpectUserOnlyListenerServesTheUserServiceOnly();
}

TEST_F(CallPipelineTest, ARefusedCallLogsOnlyTheRefusalAndTheCallersIdentity) {
  Serve(false);
  const test::RawReply reply =
      RawUnaryCall(Channel(AdminTarget()), kListUsers, "", std::chrono::seconds(30), {{"user_id", "alice"}});
  ASSERT_EQ(reply.status.error_code(), kDenied);

  const auto identities = calls_log_.Events("getUserFromContext");
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0]["sv"], "notice");
  EXPECT_EQ(identities[0]["tags"]["component"], "server");
  EXPECT_EQ(identities[0]["detail"],
            (nlohmann::json{{"user_id", "alice"}, {"user_is_admin", "false"}, {"user_allocations", "[]"}}));
  const auto refusals = calls_log_.Events("rpc_authorization_failed");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0]["sv"], "notice");
  EXPECT_EQ(refusals[0]["detail"],
            (nlohmann::json{{"method", "adminservice/listusers"},
                            {"is_admin_call", "true"},
                            {"reason", "access denied: user \"alice\" is not authorized to call admin APIs"}}));
  EXPECT_EQ(calls_log_.Records().size(), 2u) << "no request-log record";
}

TEST_F(CallPipelineTest, AnAuthorisedCallIsLoggedAroundItsHandler) {
  Serve(false);
  yorngrpc::GetPartitionStatusRequest request;
  request.set_partition_id("p1");
  const test::RawReply reply = RawUnaryCall(Channel(AdminTarget()), kGetPartitionStatus, request.SerializeAsString(),
                                            std::chrono::seconds(30), {{"user_id", "alice"}});
  ASSERT_EQ(reply.status.error_code(), grpc::StatusCode::UNAVAILABLE);

  std::vector<std::string> events;
  for (const auto& record : calls_log_.Records()) events.push_back(record["ev"]);
  const std::string failed =
      "UserService/GetPartitionStatus failed. Error: \"rpc error: code = Unavailable desc = cluster "
      "\\\"c1\\\" is busy: a cluster test is running\"";
  EXPECT_EQ(events, (std::vector<std::string>{"getUserFromContext", "rpc_authorization_success",
                                              "UserService/GetPartitionStatus calling...",
                                              "get_partition_status_handler", failed}));
  EXPECT_EQ(calls_log_.Events("rpc_authorization_success")[0]["detail"],
            (nlohmann::json{{"method", "userservice/getpartitionstatus"}}));

  const auto calling = calls_log_.Events("UserService/GetPartitionStatus calling...")[0];
  EXPECT_EQ(calling["sv"], "info");
  EXPECT_EQ(WrittenKeys("UserService/GetPartitionStatus calling...", "tags"),
            (std::vector<std::string>{"app", "grpc.method", "grpc.peer", "grpc.request_id", "user_id"}));
  EXPECT_EQ(calling["tags"]["grpc.method"], "UserService/GetPartitionStatus");
  EXPECT_EQ(calling["tags"]["user_id"], "alice");
  EXPECT_TRUE(calling["tags"]["grpc.peer"].get<std::string>().starts_with("127.0.0.1:")) << calling["tags"];
  const std::string request_id = calling["tags"]["grpc.request_id"];
  EXPECT_EQ(request_id.size(), std::string("grpc-request--").size() + 8) << request_id;
  EXPECT_TRUE(request_id.starts_with("grpc-request--")) << request_id;
  EXPECT_EQ(request_id.find_first_not_of("0123456789abcdef", 14), std::string::npos) << request_id;
  EXPECT_EQ(calling["detail"], (nlohmann::json{{"request", "{\"partitionId\":\"p1\"}"}}));

  // The handler logs through the call's logger.
  EXPECT_EQ(calls_log_.Events("get_partition_status_handler")[0]["tags"], calling["tags"]);

  const auto record = calls_log_.Records().back();
  EXPECT_EQ(record["sv"], "error");
  EXPECT_EQ(record["tags"], calling["tags"]);
  EXPECT_EQ(WrittenKeys(record["ev"].get<std::string>(), "detail"),
            (std::vector<std::string>{"duration_us", "end_time", "error", "grpc.deadline", "start_time", "status"}));
  EXPECT_EQ(record["detail"]["status"], "failure");
  EXPECT_EQ(record["detail"]["error"],
            "rpc error: code = Unavailable desc = cluster \"c1\" is busy: a cluster test is running");
  for (const char* time : {"start_time", "grpc.deadline", "end_time"}) {
    const std::string text = record["detail"][time];
    EXPECT_TRUE(text.size() == 20 || text.size() == 25) << time << " " << text;  // Z or +hh:mm
    EXPECT_EQ(text[10], 'T') << text;
  }
  EXPECT_GE(record["detail"]["grpc.deadline"].get<std::string>(), record["detail"]["end_time"].get<std::string>());
}

TEST_F(CallPipelineTest, ACallWithoutDeadlineIdentityOrPeerAddressLogsNone) {
  Serve(false);
  grpc::ClientContext context;
  yorngrpc::VersionReply reply;
  ASSERT_TRUE(yorngrpc::VersionService::NewStub(Channel(SocketTarget()))->GetVersion(&context, {}, &reply).ok());
  EXPECT_EQ(reply.version(), "1.18.0");

  const auto succeeded = calls_log_.Events("VersionService/GetVersion succeeded");
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(succeeded[0]["sv"], "info");
  // A caller on the local socket has no address.
  EXPECT_EQ(WrittenKeys("VersionService/GetVersion succeeded", "tags"),
            (std::vector<std::string>{"app", "grpc.method", "grpc.request_id"}));
  EXPECT_EQ(WrittenKeys("VersionService/GetVersion succeeded", "detail"),
            (std::vector<std::string>{"duration_us", "end_time", "start_time", "status"}));
  EXPECT_EQ(succeeded[0]["detail"]["status"], "ok");
  const std::string duration = succeeded[0]["detail"]["duration_us"];
  EXPECT_EQ(duration.find_first_not_of("0123456789"), std::string::npos) << duration;
  // An empty request converts to an empty JSON object.
  EXPECT_EQ(calls_log_.Events("VersionService/GetVersion calling...")[0]["detail"]["request"], "{}");
}

TEST_F(CallPipelineTest, AStopEndsCallsWaitingForTheServiceLockAtOnce) {
  Serve(false);
  const auto channel = Channel(AdminTarget());
  std::vector<std::future<test::RawReply>> calls;
  calls.push_back(std::async(std::launch::async, [&] {
    return RawUnaryCall(channel, kStopPartitionOperation, "", std::chrono::seconds(600), {{"user_id", "alice"}});
  }));
  ASSERT_TRUE(test::WaitUntil([&] { return test_server_->holding_.load() == 1; }, std::chrono::minutes(1)));
  for (int i = 0; i < 10; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return RawUnaryCall(channel, kListPartitions, "", std::chrono::seconds(600), {{"user_id", "alice"}});
    }));
  }
  ASSERT_TRUE(test::WaitUntil([&] { return service_->waiting_calls() == 10; }, std::chrono::minutes(1)));

  admin_server_->Stop("terminated");
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(call.get().status.ok());
  }
  EXPECT_EQ(test_server_->holding_.load(), 1);
  admin_server_.reset();
}

TEST_F(CallPipelineTest, CallsWaitingForTheServiceLockHoldNoThreadAndEachEndsAtItsOwnDeadline) {
  Serve(false);
  const auto channel = Channel(AdminTarget());
  grpc::ClientContext hung;
  std::future<void> hung_call = std::async(std::launch::async, [&] {
    yorngrpc::StopPartitionOperationReply reply;
    (void)yorngrpc::UserService::NewStub(channel)->StopPartitionOperation(&hung, {}, &reply);
  });
  ASSERT_TRUE(test::WaitUntil([&] { return test_server_->holding_.load() == 1; }, std::chrono::minutes(1)));
  const std::size_t threads_before = ProcessThreads();

  // The waiting calls' deadlines lie 1 ms apart, the first 3 s away.
  constexpr int kWaiting = 2000;
  const auto first_deadline = std::chrono::system_clock::now() + std::chrono::seconds(3);
  const auto stub = yorngrpc::UserService::NewStub(channel);
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  std::vector<yorngrpc::ListPartitionsReply> replies(kWaiting);
  std::vector<grpc::Status> statuses(kWaiting);
  std::vector<std::chrono::system_clock::time_point> ended(kWaiting);
  std::atomic<int> done = 0;
  const yorngrpc::ListPartitionsRequest request;
  for (int i = 0; i < kWaiting; ++i) {
    contexts.push_back(std::make_unique<grpc::ClientContext>());
    contexts.back()->set_deadline(first_deadline + std::chrono::milliseconds(i));
    stub->async()->ListPartitions(contexts.back().get(), &request, &replies[i], [&, i](grpc::Status status) {
      statuses[i] = std::move(status);
      ended[i] = std::chrono::system_clock::now();
      ++done;
    });
  }

  // While they wait, the version is answered and the process gains no
  // thread per waiting call.
  std::size_t most_threads = 0;
  int versions = 0;
  const auto version_stub = yorngrpc::VersionService::NewStub(channel);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        most_threads = std::max(most_threads, ProcessThreads());
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        yorngrpc::VersionReply reply;
        EXPECT_TRUE(version_stub->GetVersion(&context, {}, &reply).ok());
        ++versions;
        return done.load() == kWaiting;
      },
      std::chrono::minutes(2)));
  EXPECT_GT(versions, 1);
  // The client's and the server's threads together: gRPC's pools grow with
  // the machine's cores, not with the calls.
  EXPECT_LE(most_threads, threads_before + 64) << "threads before the waiting calls: " << threads_before;

  // gRPC's server reckons a deadline from a clock it reads once for many
  // calls, so under this load it may end a call a little early; none ends
  // long before its own deadline.
  std::chrono::system_clock::duration earliest{};
  for (int i = 0; i < kWaiting; ++i) {
    EXPECT_EQ(statuses[i].error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << i;
    earliest = std::max(earliest, first_deadline + std::chrono::milliseconds(i) - ended[i]);
  }
  EXPECT_LT(earliest, std::chrono::seconds(1));
  // Each wait ended on the server too, and never reached the handler. It
  // ends with the deadline's error, or as cancelled when gRPC's own end of
  // the call at the deadline is noticed first.
  ASSERT_TRUE(test::WaitUntil([&] { return service_->waiting_calls() == 0; }, std::chrono::minutes(1)));
  ASSERT_TRUE(test::WaitUntil([&] { return calls_log_.Events("rpc_authorization_failed").size() == kWaiting; },
                              std::chrono::minutes(1)));
  for (const auto& refusal : calls_log_.Events("rpc_authorization_failed")) {
    EXPECT_THAT(refusal["detail"]["reason"].get<std::string>(),
                ::testing::AnyOf("context deadline exceeded", "context canceled"));
  }
  EXPECT_EQ(test_server_->holding_.load(), 1);

  hung.TryCancel();
  hung_call.wait();
}

}  // namespace
}  // namespace qavo
