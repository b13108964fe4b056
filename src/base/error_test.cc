/*
 * Checks what an error keeps when it is built from a kind, wrapped or given a code, and how a
 * Result carries either a value or an error. Wrapping builds a chain of causes; the tests read the
 * outer error and expect the kind and the code of the innermost one to show through.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

constinit const ErrorKind kNotFoundForTest("is not found");
// Same text, different object: it must not match an error made from kNotFoundForTest.
constinit const ErrorKind kSameTextForTest("is not found");
constinit const ErrorKind kBusyForTest("is busy");

TEST(ErrorTest, PlainError) {
  const Error err("disk full");
  EXPECT_EQ(err.message(), "disk full");
  EXPECT_EQ(err.kind(), nullptr);
  EXPECT_EQ(err.cause(), nullptr);
  EXPECT_EQ(err.code(), std::nullopt);
  EXPECT_FALSE(Is(err, kNotFoundForTest));
}

TEST(ErrorTest, KindFoundThroughThreeLevelsOfWrapping) {
  const Error root = Error::Of(kNotFoundForTest);
  EXPECT_EQ(root.message(), "is not found");
  const Error one = Error::Wrap("agent \"a1\" is not found", root);
  const Error two = Error::Wrap("inspect agents: agent \"a1\" is not found", one);
  const Error three = Error::Wrap("allocate: inspect agents: agent \"a1\" is not found", two);

  EXPECT_EQ(three.message(), "allocate: inspect agents: agent \"a1\" is not found");
  ASSERT_NE(three.cause(), nullptr);
  EXPECT_EQ(three.cause()->message(), two.message());
  // The root has no cause and must match by its own kind; the other three must match through one,
  // two and three steps down the chain.
  for (const Error* err : {&root, &one, &two, &three}) {
    EXPECT_TRUE(Is(*err, kNotFoundForTest)) << err->message();
    EXPECT_FALSE(Is(*err, kBusyForTest)) << err->message();
    // Kinds are told apart by identity, never by text.
    EXPECT_FALSE(Is(*err, kSameTextForTest)) << err->message();
  }
}

TEST(ErrorTest, KindNamedInTextIsNotThatKind) {
  // Borrowing the kind's text for a plain message gives the error no kind.
  const Error named(std::string("agent \"a1\" ") + std::string(kBusyForTest.text()));
  EXPECT_EQ(named.message(), "agent \"a1\" is busy");
  EXPECT_FALSE(Is(named, kBusyForTest));
}

TEST(ErrorTest, CodeKeptAcrossWrapping) {
  const Error failed = Error("connection refused").WithCode(14);
  const Error wrapped = Error::Wrap("(Agent a1: get_info: connection refused)", failed);
  const Error twice = Error::Wrap("inspect: (Agent a1: get_info: connection refused)", wrapped);
  EXPECT_EQ(failed.code(), 14);
  EXPECT_EQ(wrapped.code(), 14);
  EXPECT_EQ(twice.code(), 14);
  // The nearest code wins, and WithCode leaves the original untouched.
  EXPECT_EQ(twice.WithCode(4).code(), 4);
  EXPECT_EQ(twice.code(), 14);
  // The kind must survive WithCode, and must be the very same object.
  EXPECT_EQ(Error::Of(kBusyForTest).WithCode(10).kind(), &kBusyForTest);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  const auto half = [](int n) -> Result<int> {
    if (n % 2 != 0) return Fail(Error("odd"));
    return n / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  // Stops the test if 3 gave a value, so that error() below is read from a failed Result.
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message(), "odd");
}

}  // namespace
}  // namespace qavo
