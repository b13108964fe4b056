/*
 * Checks the outcome texts of commands together with two neighbours they are used with: the
 * controller's errors, and the flags that exclude one another. Messages are compared whole, so a
 * change in wording, quoting or spacing shows up here.
 */
#include "cli/output/cli_messages.h"

#include <gtest/gtest.h>

#include "cli/client/controller_errors.h"
#include "cli/frame/mutually_exclusive_flags.h"

namespace qavo::cli {
namespace {

// Every case runs through the failure, success and warning forms, which must agree on when the
// parentheses appear. " \t\n" counts as blank like "", while " p1 " keeps its blanks.
TEST(CliMessagesTest, TheArgumentIsParenthesisedUnlessBlank) {
  const struct Case {
    std::string argument;
    std::string failure;
    std::string success;
    std::string warning;
  } cases[] = {
      {"p1", "create partition (p1): failed: no room", "create partition (p1): success",
       "create partition (p1): warning: 2 left"},
      {"", "create partition: failed: no room", "create partition: success", "create partition: warning: 2 left"},
      {" \t\n", "create partition: failed: no room", "create partition: success", "create partition: warning: 2 left"},
      {" p1 ", "create partition ( p1 ): failed: no room", "create partition ( p1 ): success",
       "create partition ( p1 ): warning: 2 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCliErrorf("create partition", c.argument, "no {}", "room").message(), c.failure);
    EXPECT_EQ(FormatCliSuccess("create partition", c.argument), c.success);
    EXPECT_EQ(FormatCliWarning("create partition", c.argument, "{} left", 2), c.warning);
  }
}

TEST(CliMessagesTest, AControllerFailureShowsItsStatusMessageAlone) {
  const Error not_found = ControllerStatusError(5, "partition \"p1\" is unknown");
  EXPECT_EQ(not_found.message(), "rpc error: code = NotFound desc = partition \"p1\" is unknown");
  EXPECT_EQ(FormatCliError("get partition", "p1", not_found).message(),
            "get partition (p1): failed: partition \"p1\" is unknown");
  // Any other error keeps its whole text, read as no format.
  EXPECT_EQ(FormatCliError("get partition", "", Error("50% done {}")).message(), "get partition: failed: 50% done {}");
  // An error that wraps a controller failure is not reduced to the status message: the text added
  // by the wrapping, "outer: ", would be lost.
  EXPECT_EQ(FormatCliError("x", "", Error::Wrap("outer: " + not_found.message(), not_found)).message(),
            "x: failed: outer: rpc error: code = NotFound desc = partition \"p1\" is unknown");
}

// UnWrap strips the "rpc error" prefix for gRPC code 2 (Unknown) and leaves code 14 (Unavailable)
// and errors without a status as they are.
TEST(ControllerErrorsTest, UnWrapBaresTheControllersOwnFailuresOnly) {
  EXPECT_EQ(UnWrap(ControllerStatusError(2, "cluster \"c\" is unknown")).message(), "cluster \"c\" is unknown");
  // The bared error no longer carries a code, so code checks such as IsUnimplemented have to come
  // before UnWrap.
  EXPECT_FALSE(UnWrap(ControllerStatusError(2, "x")).code().has_value());
  // An empty status message stays empty; it does not fall back to the prefixed text.
  EXPECT_EQ(UnWrap(ControllerStatusError(2, "")).message(), "");
  EXPECT_EQ(UnWrap(ControllerStatusError(14, "connection refused")).message(),
            "rpc error: code = Unavailable desc = connection refused");
  EXPECT_EQ(UnWrap(Error("plain")).message(), "plain");
  EXPECT_TRUE(IsUnimplemented(ControllerStatusError(12, "")));
  EXPECT_FALSE(IsUnimplemented(ControllerStatusError(2, "")));
  EXPECT_FALSE(IsUnimplemented(Error("plain")));
  // A number outside gRPC's codes is shown as "Code(99)" instead of a name.
  EXPECT_EQ(ControllerStatusError(99, "odd").message(), "rpc error: code = Code(99) desc = odd");
}

// The used options come as a std::set, so "first" means first in byte order, not in order of
// definition or typing. With "size" and "agents" used, both exclude each other, and "agents" is
// reported because it sorts first, although "size" was defined first.
TEST(MutuallyExclusiveFlagsTest, TheFirstUsedOptionThatExcludesAnotherDecides) {
  MutuallyExclusiveFlags flags;
  flags.DefineMutuallyExclusivity("size", {"agents"});
  flags.DefineMutuallyExclusivity("agents", {"size", "cluster"});
  const struct Case {
    std::set<std::string> used;
    std::string error;
  } cases[] = {
      {{}, ""},
      {{"size", "cluster"}, ""},
      {{"size", "agents"}, "flag --agents is mutually exclusive with flag --size"},
      {{"cluster", "agents"}, "flag --agents is mutually exclusive with flag --cluster"},
      {{"cluster", "name"}, ""},
  };
  for (const Case& c : cases) {
    const Result<void> verified = flags.Verify(c.used);
    // An empty expected text stands for a successful Verify.
    EXPECT_EQ(verified ? "" : verified.error().message(), c.error) << testing::PrintToString(c.used);
  }
}

// Defining that "b" excludes "a" says nothing for "a", yet the pair is still refused, since Verify
// goes on past "a" to "b".
TEST(MutuallyExclusiveFlagsTest, ExclusionGoesOneWay) {
  MutuallyExclusiveFlags flags;
  flags.DefineMutuallyExclusivity("b", {"a"});
  const Result<void> verified = flags.Verify({"a", "b"});
  ASSERT_FALSE(verified);
  // "a" comes first but excludes nothing.
  EXPECT_EQ(verified.error().message(), "flag --b is mutually exclusive with flag --a");
}

}  // namespace
}  // namespace qavo::cli
