/*
 * Checks how handler errors become gRPC status errors, first through ToGrpcError directly and then
 * through MapCallErrors, the step that applies the mapping around a call. The kind found inside an
 * error picks the code, however deep it is wrapped, and an error without a mapped kind becomes
 * UNKNOWN. In both cases the outermost text must survive whole. The two tables together cover the
 * mapped kinds and a range of errors that must stay unmapped.
 */
#include "server/error_mapping.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/status_error.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "version.pb.h"

namespace qavo {
namespace {

// A handler's error of `kind`, with text around the kind's.
Error WrappedKind(const ErrorKind& kind) {
  // The kind ends up two wraps deep, so finding it takes a walk down the chain. For
  // ErrEntityIsBusy the text becomes: can't do it: partition "p1" is busy.
  const Error of_kind = Error::Of(kind);
  const Error inner = Error::Wrap("partition \"p1\" " + of_kind.message(), of_kind);
  return Error::Wrap("can't do it: " + inner.message(), inner);
}

TEST(ErrorMappingTest, EachMappedKindGivesItsCodeWithTheWholeText) {
  // Several kinds share a code, so the code alone does not tell the kind; the text still does.
  const struct {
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
  // Guards the table above against falling behind: the 12 cases must match the number of distinct
  // kinds in ErrorMapping(), so a new kind mapped there fails here until it has a case. Being a
  // set of pointers, it counts a kind once even if it had two rows.
  std::set<const ErrorKind*> mapped;
  for (const ErrorMappingRow& row : ErrorMapping()) mapped.insert(row.kind);
  EXPECT_EQ(mapped.size(), std::size(kCases));
}

TEST(ErrorMappingTest, EverythingElseIsUnknownWithTheWholeText) {
  // This is an agent's own failure passed on by a handler. Its UNAVAILABLE must not reach the
  // client as if this server were unavailable, so the cases below expect UNKNOWN for it, bare or
  // wrapped.
  const Error agent_failure = Error("connection refused").WithCode(grpc::StatusCode::UNAVAILABLE);
  // Most cases expect UNKNOWN. The last two are the contrast: both carry the busy kind and give
  // UNAVAILABLE, one of them in spite of an INTERNAL code set on the outside.
  const struct {
    const char* name;
    Error err;
    grpc::StatusCode code;
    std::string text;
  } kCases[] = {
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
  for (const auto& c : kCases) {
    const Error status = ToGrpcError(c.err);
    EXPECT_TRUE(IsStatusError(status)) << c.name;
    EXPECT_EQ(status.code(), c.code) << c.name;
    EXPECT_EQ(status.message(), c.text) << c.name;
  }
}

TEST(ErrorMappingTest, TheStepMapsOnlyFailures) {
  const yorngrpc::VersionRequest request;
  const CallInfo info{};
  // Runs MapCallErrors around an operation that ends at once with `ended`, and hands back what the
  // outer callback received. An empty optional means that the callback was not called before
  // MapCallErrors returned, which is a different failure from a call that ended in an error.
  const auto step = [&](Result<void> ended) {
    std::optional<Result<void>> outcome;
    MapCallErrors(
        Context::Background(), request, info, [&ended](const Context&, UnaryDone done) { done(ended); },
        [&outcome](Result<void> mapped) { outcome = std::move(mapped); });
    return outcome;
  };
  const std::optional<Result<void>> succeeded = step({});
  // Two things are asked: that the callback ran, and that the success passed through as a success.
  EXPECT_TRUE(succeeded.has_value() && *succeeded);

  const std::optional<Result<void>> failed = step(Fail(ErrUserNotFound(UserID("bob"))));
  ASSERT_TRUE(failed.has_value() && !*failed);
  // The handler's error holds only a kind and a text; the NotFound in this rendering shows that
  // the step has put the status code on it.
  EXPECT_EQ(StatusErrorText(failed->error()), "rpc error: code = NotFound desc = user \"bob\" is unknown");
}

}  // namespace
}  // namespace qavo
