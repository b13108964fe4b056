// Test support: a table of calls that a server refuses, each row holding the
// call's answer and the code and text that the client must see.
//
//   const Refusal refusals[] = {
//       {"an agent created twice", CreateAgent("m0", port).status, grpc::StatusCode::ALREADY_EXISTS, "..."},
//   };
//   ExpectRefusals(refusals);
//
// The rows' calls run in the table's order, so a row may rely on what the
// rows before it left.
//
// Thread-safety: test code; one thread.
#pragma once

#include <span>
#include <string>

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

namespace qavo::test {

struct Refusal {
  std::string name;
  grpc::Status status;
  grpc::StatusCode code;
  std::string text;
};

inline void ExpectRefusals(std::span<const Refusal> refusals) {
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    EXPECT_EQ(refusal.status.error_code(), refusal.code);
    EXPECT_EQ(refusal.status.error_message(), refusal.text);
  }
}

}  // namespace qavo::test
