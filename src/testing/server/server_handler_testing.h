// The fixture of the handler tests: a Server on a state file of its own,
// over the gMock collaborators of server_testing.h and, for secure mode, a
// credentials manager on a certificate tree in the test's folder. Handlers are called directly, as
// the serialising wrapper calls them, with the caller's metadata in the
// context.
//
// Thread-safety: test code; one thread.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rpc/incoming_metadata.h"
#include "security/credentials_manager.h"
#include "server/monitoring/server_metrics.h"
#include "server/server.h"
#include "testing/model/storage_testing.h"
#include "testing/server/server_testing.h"

namespace qavo::test {

class HandlerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    metrics_.emplace(nullptr, store(), log_.logger());
  }

  // The server, made on first use; secure mode uses `credentials`, which
  // may be null.
  Server& server(bool secure = false, UserCertificates* credentials = nullptr) {
    if (!server_) {
      ServerInputs inputs = fakes_.Inputs(store(), *metrics_, log_.logger());
      inputs.secure = secure;
      inputs.credentials = credentials;
      inputs.prometheus_sd_config_file = sd_path_;
      server_ = std::make_unique<Server>(std::move(inputs));
    }
    return *server_;
  }

  // A certificate tree in the test's folder.
  CredentialsManager& Credentials() {
    if (!credentials_) {
      auto made = InitCredentialsManager(Certs(), "qavo-server");
      EXPECT_TRUE(made) << made.error().message();
      credentials_ = std::move(*made);
    }
    return *credentials_;
  }
  std::string Certs(const std::string& relative = "") const {
    return relative.empty() ? folder_ / "certs" : folder_ / ("certs/" + relative);
  }

  // A call's context whose metadata names `user`.
  static Context CallBy(const std::string& user) {
    return WithIncomingMetadata(Context::Background(), {{"user_id", user}});
  }

  // The service-discovery file of the server; empty: none.
  std::string sd_path_;
  ServerFakes fakes_;
  CredentialsManagerPtr credentials_;
  std::optional<ServerMetrics> metrics_;
  std::unique_ptr<Server> server_;
};

// Expects `result` to have failed with exactly `message`, of `kind` (null:
// of no kind).
template <typename T>
void ExpectFailure(const Result<T>& result, const std::string& message, const ErrorKind* kind) {
  ASSERT_FALSE(result.has_value()) << "expected: " << message;
  EXPECT_EQ(result.error().message(), message);
  if (kind != nullptr) {
    EXPECT_TRUE(Is(result.error(), *kind)) << message;
  } else {
    EXPECT_FALSE(HasAnyKind(result.error())) << message;
  }
}

}  // namespace qavo::test
