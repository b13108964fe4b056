/*
 * Pins which identifiers CheckFileIdentifier accepts as a file name and the exact text of its
 * refusal.
 */
#include "security/tree_paths.h"

#include <gtest/gtest.h>

#include "model/error_kinds.h"

namespace qavo {
namespace {

TEST(CheckFileIdentifierTest, RefusesWhatCannotBeAPlainFileName) {
  // The explicit length 10 keeps the NUL inside the view; without it the view would be just "nul".
  for (std::string_view refused :
       {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
        std::string_view("../escape"), std::string_view("/abs"), std::string_view("nul\0inside", 10)}) {
    auto checked = CheckFileIdentifier("user", refused);
    ASSERT_FALSE(checked) << refused;
    EXPECT_TRUE(Is(checked.error(), ErrInvalidArgument)) << refused;
  }
  // Dots are refused only as the whole name "." or "..", so "..." and "a.b" pass.
  for (std::string_view allowed : {"alice", "agent%1", "%s%d", "a.b", "...", ".hidden", " spaced ", "-dash", "ünï"}) {
    EXPECT_TRUE(CheckFileIdentifier("user", allowed)) << allowed;
  }
}

TEST(CheckFileIdentifierTest, MessageNamesTheEntityAndQuotesTheIdentifier) {
  // The newline comes back escaped, as a backslash and an n.
  auto checked = CheckFileIdentifier("agent", "../a\n");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "invalid argument: agent \"../a\\n\" can't name a file: it must not be empty, \".\" or \"..\" and must "
            "not contain \"/\" or NUL");
}

}  // namespace
}  // namespace qavo
