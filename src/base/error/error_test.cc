/*
 * Checks what an error value keeps as it is passed along: its message, kind, cause and code. The
 * tests build errors plainly, from a kind or by wrapping another error, then look at the outermost
 * one. A kind must be found anywhere down the chain of causes, a code must show through each wrap,
 * and Fail must hand the whole error to a Result unchanged.
 */
#include "base/error/error.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

constinit const ErrorKind kNotFoundForTest("is not found");
// A separate object with the same text as kNotFoundForTest, so a match by text would fail the
// loop's last check.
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
  for (const Error* err : {&root, &one, &two, &three}) {
    EXPECT_TRUE(Is(*err, kNotFoundForTest)) << err->message();
    EXPECT_FALSE(Is(*err, kBusyForTest)) << err->message();
    // Kinds are told apart by identity, never by text.
    EXPECT_FALSE(Is(*err, kSameTextForTest)) << err->message();
  }
}

TEST(ErrorTest, KindNamedInTextIsNotThatKind) {
  // The kind's own words end up in the message, but the error is built from a plain string, so
  // nothing links it to the kind.
  const Error named(std::string("agent \"a1\" ") + std::string(kBusyForTest.text()));
  EXPECT_EQ(named.message(), "agent \"a1\" is busy");
  EXPECT_FALSE(Is(named, kBusyForTest));
}

TEST(ErrorTest, CodeKeptAcrossWrapping) {
  // The code is set once, on the innermost error; neither wrap sets one, so a 14 read from them
  // has come up the chain.
  const Error failed = Error("connection refused").WithCode(14);
  const Error wrapped = Error::Wrap("(Agent a1: get_info: connection refused)", failed);
  const Error twice = Error::Wrap("inspect: (Agent a1: get_info: connection refused)", wrapped);
  EXPECT_EQ(failed.code(), 14);
  EXPECT_EQ(wrapped.code(), 14);
  EXPECT_EQ(twice.code(), 14);
  // The nearest code wins, and WithCode leaves the original untouched.
  EXPECT_EQ(twice.WithCode(4).code(), 4);
  EXPECT_EQ(twice.code(), 14);
  // Setting a code must keep the kind, which is compared by address.
  EXPECT_EQ(Error::Of(kBusyForTest).WithCode(10).kind(), &kBusyForTest);
}

TEST(ErrorTest, FailKeepsKindCauseAndCodeOfTheError) {
  const Error cause = Error::Of(kNotFoundForTest);
  // WithCode acts on the wrapper, so the 5 belongs to the outer error while the kind sits one
  // level down, on its cause.
  const auto find = [&]() -> Result<int> { return Fail(Error::Wrap("agent \"a1\" is not found", cause).WithCode(5)); };
  const auto check = [&]() -> Result<void> { return Fail(cause); };

  const Result<int> found = find();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "agent \"a1\" is not found");
  EXPECT_EQ(found.error().code(), 5);
  EXPECT_TRUE(Is(found.error(), kNotFoundForTest));
  ASSERT_NE(found.error().cause(), nullptr);
  EXPECT_EQ(found.error().cause()->kind(), &kNotFoundForTest);

  const Result<void> checked = check();
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind(), &kNotFoundForTest);
  EXPECT_EQ(checked.error().message(), "is not found");
}

}  // namespace
}  // namespace qavo
