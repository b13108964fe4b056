// qavo-server in secure mode as a process, with a thousand calls whose
// wrong access keys wait for bcrypt: SIGTERM ends the process with every
// call refused. From the stop on no comparison begins: only those under way
// then end after it, one per slot at most; the keys still queued are
// refused without a comparison as their calls end (their refusals name the
// call's end, not the key), so the stop does not wait for bcrypt to run
// through them. So for a method that needs an administrator, and for the
// version query, whose caller's record is read without the service lock.
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rpc/method_table.h"
#include "server/authorization/access_key_checks.h"
#include "server_fixture_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kInvalidKey[] = "access denied: invalid access key";

// A method whose calls the test floods with wrong keys; its request is
// empty.
struct FloodedMethod {
  const char* name;
  const char* path;
};

void PrintTo(const FloodedMethod& method, std::ostream* out) { *out << method.name; }

class ServerKeyChecksTest : public ServerFixture, public ::testing::WithParamInterface<FloodedMethod> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    const RunResult init = Run({"--init", "--secure"});
    ASSERT_EQ(init.status, 0) << init.err;
  }

  // The records after the first "stopping" of `records`.
  static std::vector<nlohmann::json> AfterStopping(const std::vector<nlohmann::json>& records) {
    auto stopping =
        std::ranges::find_if(records, [](const nlohmann::json& r) { return r.value("ev", "") == "stopping"; });
    if (stopping != records.end()) ++stopping;
    return {stopping, records.end()};
  }

  // How many of `records` are of `event`, and, when `reason` is given, have
  // it as their reason.
  static std::size_t CountRecords(const std::vector<nlohmann::json>& records, const std::string& event,
                                  const char* reason = nullptr) {
    return static_cast<std::size_t>(std::ranges::count_if(records, [&](const nlohmann::json& record) {
      return record.value("ev", "") == event && (reason == nullptr || record["detail"].value("reason", "") == reason);
    }));
  }
};

TEST_P(ServerKeyChecksTest, SigtermWithAThousandWrongKeysQueuedRefusesTheQueuedOnesUncompared) {
  const auto server = StartServer({"--secure", "--local-sock-only"});
  ASSERT_NE(server, nullptr);
  grpc::GenericStub stub(Tls(SocketTarget(), Certs("users/admin.cert"), Certs("users/admin.key")));

  constexpr int kCalls = 1000;
  struct Call {
    grpc::ClientContext context;
    grpc::ByteBuffer reply;
  };
  std::vector<std::unique_ptr<Call>> calls;
  std::atomic<int> ended = 0;
  const grpc::Slice empty("");
  const grpc::ByteBuffer request(&empty, 1);
  for (int i = 0; i < kCalls; ++i) {
    auto& call = calls.emplace_back(std::make_unique<Call>());
    call->context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
    call->context.AddMetadata("user_id", "admin");
    call->context.AddMetadata("access_key", "not-the-admin-key");
    stub.UnaryCall(&call->context, GetParam().path, grpc::StubOptions(), &request, &call->reply,
                   [&ended](const grpc::Status&) { ++ended; });
  }
  // Every caller's record has been read: each key waits for, or is in,
  // its comparison.
  ASSERT_TRUE(
      WaitUntil([&] { return CountRecords(Records(server->Stdout()), "getUserFromContext") == kCalls; }, seconds(60)))
      << server->Stdout();

  const auto signalled = std::chrono::steady_clock::now();
  server->Signal(SIGTERM);
  const std::optional<int> status = server->WaitFor(kProgramLimit);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(status.has_value()) << server->Stderr();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server->Stderr();
  std::cout << "the server ended " << std::chrono::duration_cast<milliseconds>(took).count() << " ms after SIGTERM\n";
  EXPECT_TRUE(WaitUntil([&] { return ended.load() == kCalls; }, seconds(30)));

  // Each call is refused once. Past the stop only the comparisons under
  // way at the stop end, one per slot at most: the rest are refused as
  // their calls ended, uncompared.
  const std::vector<nlohmann::json> log = Records(server->Stdout());
  ASSERT_EQ(CountRecords(log, "stopping"), 1u);
  EXPECT_EQ(CountRecords(log, "rpc_authorization_failed"), static_cast<std::size_t>(kCalls));
  const std::size_t compared = CountRecords(log, "rpc_authorization_failed", kInvalidKey);
  const std::size_t compared_after_the_stop = CountRecords(AfterStopping(log), "rpc_authorization_failed", kInvalidKey);
  std::cout << compared << " keys compared, " << compared_after_the_stop << " of them after \"stopping\"\n";
  EXPECT_LE(compared_after_the_stop, AccessKeyChecks::DefaultSlots());
  EXPECT_LT(compared, static_cast<std::size_t>(kCalls / 2));
}

INSTANTIATE_TEST_SUITE_P(Methods, ServerKeyChecksTest,
                         ::testing::Values(FloodedMethod{"ListUsers", QAVO_RPC_METHOD_PATH(AdminService, ListUsers)},
                                           FloodedMethod{"GetVersion",
                                                         QAVO_RPC_METHOD_PATH(VersionService, GetVersion)}),
                         [](const ::testing::TestParamInfo<FloodedMethod>& method) { return method.param.name; });

}  // namespace
}  // namespace qavo::test
