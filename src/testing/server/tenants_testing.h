// Test support of the service object's handlers: a Server on a state file
// of tenants (testdata/tenants.json in the server tests' folder, where they
// run), called as one of its users.
//
// The tenants: agents a1 to a4; cluster c1 of a1 and a2, c2 of a3 and a4;
// allocation al1 of a1 (in c1) with the partitions p1 (active, QCUoF server
// version "0.9") and p2 (pending); al2 of a3 (in c2) with p1 (pending) and
// p3 (removed); al3 of a2 (in c1) without partitions. The administrator
// "admin"; the users alice (al1, her default), bob (al2, his default) and
// carol, who has no allocation, and dave, who has al3 but no default
// allocation. The fabric core, the partition controller and the
// cluster-test controller are gMock fakes that answer gMock's defaults
// until a test sets what they do.
//
// Thread-safety: test code; one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/incoming_metadata.h"
#include "server/monitoring/server_metrics.h"
#include "server/server.h"
#include "testing/model/storage_testing.h"
#include "testing/server/server_testing.h"

namespace qavo::test {

class HandlersTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    SetState(TestData("tenants.json"));
    metrics_.emplace(nullptr, store(), log_.logger());
    server_ = std::make_unique<Server>(fakes_.Inputs(store(), *metrics_, log_.logger()));
  }

  // The context of a call by `user`.
  static Context As(std::string_view user) {
    return WithIncomingMetadata(Context::Background(), {{"user_id", std::string(user)}});
  }

  Server& server() { return *server_; }

  ServerFakes fakes_;
  std::optional<ServerMetrics> metrics_;
  std::unique_ptr<Server> server_;
};

// The text and kind (null: none) that a refused call fails with.
struct Refused {
  std::string message;
  const ErrorKind* kind;
};

// Checks that `result` failed as `refused` says.
template <typename T>
void ExpectRefused(const Result<T>& result, const Refused& refused) {
  ASSERT_FALSE(result.has_value()) << "expected: " << refused.message;
  EXPECT_EQ(result.error().message(), refused.message);
  if (refused.kind != nullptr) {
    EXPECT_TRUE(Is(result.error(), *refused.kind)) << refused.message;
  } else {
    EXPECT_FALSE(HasAnyKind(result.error())) << refused.message;
  }
}

}  // namespace qavo::test
