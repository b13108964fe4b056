/*
 * Runs CallStatus over a table of errors and checks the code and message of each result. Codes 0
 * and 99 lie on either side of the accepted range, and the wrapping error has ABORTED only in its
 * cause, so all three give UNKNOWN.
 */
#include "rpc/call_status.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

TEST(CallStatusTest, AStatusErrorEndsTheCallWithItsCodeAnyOtherWithUnknown) {
  const struct Case {
    const char* name;
    Error error;
    grpc::StatusCode code;
  } cases[] = {
      {"status error", Error("user \"bob\" is unknown").WithCode(grpc::StatusCode::NOT_FOUND),
       grpc::StatusCode::NOT_FOUND},
      {"wrapping an agent's status error",
       Error::Wrap("user \"bob\" is unknown", Error("x").WithCode(grpc::StatusCode::ABORTED)),
       grpc::StatusCode::UNKNOWN},
      {"without a code", Error("user \"bob\" is unknown"), grpc::StatusCode::UNKNOWN},
      {"code OK, which no failure may end with", Error("user \"bob\" is unknown").WithCode(0),
       grpc::StatusCode::UNKNOWN},
      {"code gRPC does not know", Error("user \"bob\" is unknown").WithCode(99), grpc::StatusCode::UNKNOWN},
  };
  for (const Case& c : cases) {
    const grpc::Status status = CallStatus(c.error);
    EXPECT_EQ(status.error_code(), c.code) << c.name;
    // The wrapping error's message is expected without its cause's "x".
    EXPECT_EQ(status.error_message(), "user \"bob\" is unknown") << c.name;
  }
}

}  // namespace
}  // namespace qavo
