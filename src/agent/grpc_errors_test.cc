#include "agent/grpc_errors.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "base/context.h"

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
    EXPECT_FALSE(extended.code()) << c.name;
    EXPECT_EQ(extended.cause(), nullptr) << c.name;
    EXPECT_FALSE(Is(extended, kTestKind)) << c.name;
  }
}

TEST(GrpcErrorsTest, WrapGivesAnUnknownStatusWithTheSameText) {
  const Error wrapped = Wrap(Error::Wrap("store: is tested", Error::Of(kTestKind)));
  EXPECT_EQ(wrapped.message(), "store: is tested");
  EXPECT_EQ(wrapped.code(), grpc::StatusCode::UNKNOWN);
  EXPECT_TRUE(IsStatusError(wrapped));
}

TEST(GrpcErrorsTest, OnlyAnUnavailableStatusErrorItselfIsAConnectionError) {
  const Error unavailable = StatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection refused"));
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
