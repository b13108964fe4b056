#include "server/pipeline/error_mapping.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "base/async/context.h"
#include "base/error/status_error.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "rpc/call_status.h"
#include "version.grpc.pb.h"

namespace qavo {
namespace {

// A handler's error of `kind`, with text around the kind's.
Error WrappedKind(const ErrorKind& kind) {
  // With ErrEntityIsBusy the text grows from "is busy" to "partition "p1" is busy" and then to
  // "can't do it: partition "p1" is busy". The kind ends up two causes below the returned error,
  // so a mapping that looked only at the outermost error would miss it.
  const Error of_kind = Error::Of(kind);
  const Error inner = Error::Wrap("partition \"p1\" " + of_kind.message(), of_kind);
  return Error::Wrap("can't do it: " + inner.message(), inner);
}

// Spells the expected codes out again instead of reading them from ErrorMapping(), so a changed
// row fails here until the case is changed too.
TEST(ErrorMappingTest, EachMappedKindGivesItsCodeWithTheWholeText) {
  const struct {
    // A reference, because the table finds a kind by its address: a copy would match no row.
    const ErrorKind& kind;
    grpc::StatusCode code;
  } kCases[] = {
      {ErrEntityIsNotFound, grpc::StatusCode::NOT_FOUND},
      {ErrEntityAlreadyExists, grpc::StatusCode::ALREADY_EXISTS},
      {ErrEntitiesExhausted, grpc::StatusCode::RESOURCE_EXHAUSTED},
      {ErrEntityIsBusy, grpc::StatusCode::UNAVAILABLE},
      {ErrEntityIsNotActive, grpc::StatusCode::FAILED_PRECONDITION},
      {ErrNotImplemented, grpc::StatusCode::UNIMPLEMENTED},
      {ErrEntityIsInvalid, grpc::StatusCode::INVALID_ARGUMENT},
      {ErrInvalidArgument, grpc::StatusCode::INVALID_ARGUMENT},
      {ErrNotSupported, grpc::StatusCode::INVALID_ARGUMENT},
      {ErrEntityFailedToCreate, grpc::StatusCode::INVALID_ARGUMENT},
      {ErrAccessDenied, grpc::StatusCode::PERMISSION_DENIED},
      {ErrEntityPermissionDenied, grpc::StatusCode::PERMISSION_DENIED},
  };
  for (const auto& c : kCases) {
    const Error err = WrappedKind(c.kind);
    const Error status = ToGrpcError(err);
    EXPECT_TRUE(IsStatusError(status)) << c.kind.text();
    EXPECT_EQ(status.code(), c.code) << c.kind.text();
    EXPECT_EQ(status.message(), "can't do it: partition \"p1\" " + std::string(c.kind.text()));
  }
  // The loop above has shown that each listed kind has a row. An equal count of distinct kinds
  // then means that the table has no kind without a case here. The set drops duplicates, so a kind
  // with two rows would not show.
  std::set<const ErrorKind*> mapped;
  for (const ErrorMappingRow& row : ErrorMapping()) mapped.insert(row.kind);
  EXPECT_EQ(mapped.size(), std::size(kCases));
}

// An error, and the code and message it ends a call with.
struct MappingCase {
  // Printed when a check fails, to tell which case of the list it was.
  const char* name;
  Error err;
  grpc::StatusCode code;
  std::string text;
};

void ExpectMappings(std::span<const MappingCase> cases) {
  for (const MappingCase& c : cases) {
    const Error status = ToGrpcError(c.err);
    EXPECT_TRUE(IsStatusError(status)) << c.name;
    EXPECT_EQ(status.code(), c.code) << c.name;
    EXPECT_EQ(status.message(), c.text) << c.name;
  }
}

// Covers kinds without a row, errors without a kind, and errors whose own code must not come
// through. The last two cases map to UNAVAILABLE instead: they show that a kind wins over a code,
// and that a message made by a builder still carries its kind.
TEST(ErrorMappingTest, EverythingElseIsUnknownWithTheWholeText) {
  // Carries UNAVAILABLE but no kind. Both the bare and the wrapped case must give UNKNOWN, or a
  // client would take an agent's failure for the server's own.
  const Error agent_failure = Error("connection refused").WithCode(grpc::StatusCode::UNAVAILABLE);
  const MappingCase kCases[] = {
      {"not reachable", ErrAgentsNotReachable({"a1", "a2"}), grpc::StatusCode::UNKNOWN, "a1,a2 not reachable"},
      {"can't list", WrappedKind(ErrEntitiesFailedToList), grpc::StatusCode::UNKNOWN,
       "can't do it: partition \"p1\" can't list"},
      {"can't remove", WrappedKind(ErrEntityCannotBeRemoved), grpc::StatusCode::UNKNOWN,
       "can't do it: partition \"p1\" can't remove"},
      {"can't insert", WrappedKind(ErrEntityCannotBeInserted), grpc::StatusCode::UNKNOWN,
       "can't do it: partition \"p1\" can't insert"},
      {"can't rename", WrappedKind(ErrEntityCannotBeRenamed), grpc::StatusCode::UNKNOWN,
       "can't do it: partition \"p1\" can't rename"},
      {"can't update", WrappedKind(ErrEntityCannotBeUpdated), grpc::StatusCode::UNKNOWN,
       "can't do it: partition \"p1\" can't update"},
      {"incompatible", WrappedKind(ErrIncompatible), grpc::StatusCode::UNKNOWN,
       "can't do it: partition \"p1\" " + std::string(ErrIncompatible.text())},
      {"no kind", ErrPartitionNotUnique(PartitionID("p1"), 2), grpc::StatusCode::UNKNOWN,
       "same partition \"p1\" found in 2 different allocations"},
      {"an agent's status error", agent_failure, grpc::StatusCode::UNKNOWN, "connection refused"},
      {"an agent's status error, wrapped", Error::Wrap("(Agent a1: ping: connection refused)", agent_failure),
       grpc::StatusCode::UNKNOWN, "(Agent a1: ping: connection refused)"},
      {"an ended context", *Context::Background().WithTimeout(std::chrono::nanoseconds(0)).Err(),
       grpc::StatusCode::UNKNOWN, "context deadline exceeded"},
      // A kind decides even under an error that carries a code.
      {"a kind under a code", WrappedKind(ErrEntityIsBusy).WithCode(grpc::StatusCode::INTERNAL),
       grpc::StatusCode::UNAVAILABLE, "can't do it: partition \"p1\" is busy"},
      {"a built message", ErrClusterTestIsRunning(ClusterID("c1")), grpc::StatusCode::UNAVAILABLE,
       "cluster \"c1\" is busy: a cluster test is running"},
  };
  ExpectMappings(kCases);
}

// The long text has 3 * 4096 = 12288 bytes and is cut to 4096 plus the three dots, 4099 in all.
// The last case has exactly 4096 bytes and must come back whole, without dots, which pins the
// limit as inclusive.
TEST(ErrorMappingTest, ALongMessageIsCutSoThatItsCodeArrives) {
  const std::string long_text(3 * kMaxStatusMessageBytes, 'x');
  const std::string cut = std::string(kMaxStatusMessageBytes, 'x') + "...";
  const MappingCase kCases[] = {
      {"of a kind", Error::Wrap(long_text, Error::Of(ErrEntityIsNotFound)), grpc::StatusCode::NOT_FOUND, cut},
      {"of no kind", Error(long_text), grpc::StatusCode::UNKNOWN, cut},
      {"at the limit", Error(long_text.substr(0, kMaxStatusMessageBytes)), grpc::StatusCode::UNKNOWN,
       long_text.substr(0, kMaxStatusMessageBytes)},
  };
  ExpectMappings(kCases);
}

// A version service that ends every call with `status`.
class FailingVersionService final : public yorngrpc::VersionService::Service {
 public:
  explicit FailingVersionService(grpc::Status status) : status_(std::move(status)) {}

  // Leaves the reply untouched, as the tests look only at the status.
  grpc::Status GetVersion(grpc::ServerContext*, const yorngrpc::VersionRequest*, yorngrpc::VersionReply*) override {
    return status_;
  }

 private:
  const grpc::Status status_;
};

// The text has 65536 bytes, far past what a client accepts as a status message, so NOT_FOUND
// arrives only if the message was cut before it was sent.
TEST(ErrorMappingTest, TheCodeOfAnErrorWithAVeryLongTextReachesAGrpcClient) {
  const Error err = Error::Wrap(std::string(64 * 1024, 'x'), Error::Of(ErrEntityIsNotFound));
  // Declared before the server, which keeps a plain pointer to it, so that it is destroyed after
  // the server.
  FailingVersionService service(CallStatus(ToGrpcError(err)));
  // Filled in by BuildAndStart with the port the system chose. Asking for port 0 lets tests run
  // side by side without a clash.
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);

  const auto stub = yorngrpc::VersionService::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  // Bounds the call, so that a server that doesn't answer fails the test instead of hanging it.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  yorngrpc::VersionReply reply;
  const grpc::Status status = stub->GetVersion(&context, yorngrpc::VersionRequest(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
  // The exact text shows that the cut was made by ToGrpcError and that the transport changed
  // nothing more.
  EXPECT_EQ(status.error_message(), std::string(kMaxStatusMessageBytes, 'x') + "...");
  server->Shutdown();
}

TEST(ErrorMappingTest, TheStepMapsOnlyFailures) {
  const yorngrpc::VersionRequest request;
  const CallInfo info{};
  // Everything runs on this thread before `step` returns, so the captured references stay valid.
  // An empty optional means that `done` was never called, which the checks below tell apart from a
  // failure.
  const auto step = [&](Result<void> ended) {
    std::optional<Result<void>> outcome;
    MapCallErrors(
        Context::Background(), request, info, [&ended](const Context&, UnaryDone done) { done(ended); },
        [&outcome](Result<void> mapped) { outcome = std::move(mapped); });
    return outcome;
  };
  // An empty initializer makes a successful Result<void>.
  const std::optional<Result<void>> succeeded = step({});
  EXPECT_TRUE(succeeded.has_value() && *succeeded);

  const std::optional<Result<void>> failed = step(Fail(ErrUserNotFound(UserID("bob"))));
  ASSERT_TRUE(failed.has_value() && !*failed);
  // The expected text holds both code and message, so this one check covers the whole status
  // error.
  EXPECT_EQ(StatusErrorText(failed->error()), "rpc error: code = NotFound desc = user \"bob\" is unknown");
}

}  // namespace
}  // namespace qavo
