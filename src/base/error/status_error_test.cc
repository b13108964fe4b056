/*
 * Pins down which errors count as status errors and how they read as text. Both tests walk a table
 * of cases, and a mismatch prints the name of its case.
 */
#include "base/error/status_error.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

const ErrorKind kTestKind("is tested");

// gRPC's numbers, so that this test needs no gRPC header.
constexpr int kUnknown = 2;
constexpr int kNotFound = 5;
constexpr int kPermissionDenied = 7;
constexpr int kUnauthenticated = 16;

TEST(StatusErrorTest, OnlyAnErrorWithACodeAndNeitherKindNorCauseIsAStatusError) {
  // The one row that qualifies; the others each break a single condition. The wrapping row still
  // carries this code, so its cause alone rules it out.
  const Error status = Error("m").WithCode(kNotFound);
  const struct {
    const char* name;
    Error err;
    bool status_error;
  } kCases[] = {
      {"code only", status, true},
      {"no code", Error("m"), false},
      {"wraps a status error", Error::Wrap("outer: m", status), false},
      {"kind with a code", Error::Of(kTestKind).WithCode(kNotFound), false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsStatusError(c.err), c.status_error) << c.name;
}

// The codes 16 and 17 sit on either side of the end of the name table: the first still has a name,
// the second is printed as a number. The wrapped error gives its bare message, although a code can
// be read from it too.
TEST(StatusErrorTest, AStatusErrorsTextNamesItsCodeAndMessage) {
  const struct {
    const char* name;
    Error err;
    const char* text;
  } kCases[] = {
      {"not found", Error("user \"bob\" is unknown").WithCode(kNotFound),
       "rpc error: code = NotFound desc = user \"bob\" is unknown"},
      {"permission denied", Error("access denied: invalid access key").WithCode(kPermissionDenied),
       "rpc error: code = PermissionDenied desc = access denied: invalid access key"},
      {"unknown", Error("can't get access key").WithCode(kUnknown),
       "rpc error: code = Unknown desc = can't get access key"},
      {"last code", Error("m").WithCode(kUnauthenticated), "rpc error: code = Unauthenticated desc = m"},
      {"undefined code", Error("m").WithCode(17), "rpc error: code = Code(17) desc = m"},
      {"not a status error", Error::Wrap("outer: m", Error("m").WithCode(kNotFound)), "outer: m"},
  };
  for (const auto& c : kCases) EXPECT_EQ(StatusErrorText(c.err), c.text) << c.name;
}

}  // namespace
}  // namespace qavo
