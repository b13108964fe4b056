/*
 * Pins down which errors keep a gRPC code when their text is extended or wrapped, and which count
 * as connection errors. The tables mix status errors, errors that wrap one and errors without any
 * code, because the helpers look at the error itself and not at its causes.
 */
#include "agent/grpc_errors.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <string>

#include "base/async/context.h"

namespace qavo {
namespace {

const ErrorKind kTestKind("is tested");

TEST(GrpcErrorsTest, ExtendingAStatusErrorKeepsItsCode) {
  const Error deadline = StatusError(grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "m"));
  const Error extended = ExtendGrpcErrMsg(deadline, "details");
  EXPECT_EQ(extended.message(), "(details: m)");
  EXPECT_EQ(extended.code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_TRUE(IsStatusError(extended));
}

TEST(GrpcErrorsTest, ExtendingAnyOtherErrorGivesAPlainErrorWithoutItsKind) {
  // The second case holds UNAVAILABLE only in its cause, and the third comes from a context whose
  // zero timeout has already run out. Neither is a status error itself, so no code is carried
  // over.
  const struct {
    const char* name;
    Error err;
  } kCases[] = {
      {"kind", Error::Of(kTestKind)},
      {"wrapped status", Error::Wrap("outer: m", StatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "m")))},
      {"context error", *Context::Background().WithTimeout(std::chrono::nanoseconds(0)).Err()},
  };
  for (const auto& c : kCases) {
    const Error extended = ExtendGrpcErrMsg(c.err, "Agent a1: get_info");
    EXPECT_EQ(extended.message(), "(Agent a1: get_info: " + c.err.message() + ")") << c.name;
    // A code would still be found through a wrapped cause, so an empty code and a null cause
    // together show that the chain was dropped.
    EXPECT_FALSE(extended.code()) << c.name;
    EXPECT_EQ(extended.cause(), nullptr) << c.name;
    EXPECT_FALSE(Is(extended, kTestKind)) << c.name;
  }
}

TEST(GrpcErrorsTest, WrapGivesAnUnknownStatusWithTheWholeText) {
  // The first text is just the message. The second comes from a status error, so its code and
  // description become part of the new message.
  const struct {
    const char* name;
    Error err;
    std::string text;
  } kCases[] = {
      {"kind", Error::Wrap("store: is tested", Error::Of(kTestKind)), "store: is tested"},
      {"agent's status", ExtendGrpcErrMsg(StatusError(grpc::Status(grpc::StatusCode::INTERNAL, "m")), "Agent a1: ping"),
       "rpc error: code = Internal desc = (Agent a1: ping: m)"},
  };
  for (const auto& c : kCases) {
    const Error wrapped = Wrap(c.err);
    EXPECT_EQ(wrapped.message(), c.text) << c.name;
    EXPECT_EQ(wrapped.code(), grpc::StatusCode::UNKNOWN) << c.name;
    EXPECT_TRUE(IsStatusError(wrapped)) << c.name;
  }
}

TEST(GrpcErrorsTest, OnlyAnUnavailableStatusErrorItselfIsAConnectionError) {
  const Error unavailable = StatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection refused"));
  // The wrapped case is false although its cause is UNAVAILABLE, and the plain case shows that the
  // message text plays no part.
  const struct {
    const char* name;
    Error err;
    bool connection_error;
  } kCases[] = {
      {"unavailable", unavailable, true},
      {"unavailable, extended", ExtendGrpcErrMsg(unavailable, "Agent a1: ping"), true},
      {"unavailable, wrapped", Error::Wrap("ping: connection refused", unavailable), false},
      {"other code", StatusError(grpc::Status(grpc::StatusCode::INTERNAL, "x")), false},
      {"plain", Error("connection refused"), false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsConnectionError(c.err), c.connection_error) << c.name;
}

}  // namespace
}  // namespace qavo
