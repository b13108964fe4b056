/*
 * Runs JoinPath over a table of element lists and expected paths: rooted and relative ones, ".."
 * that cancels a name, ".." that has to stay, and the two bare results, "." when the names cancel
 * out and "" when there were none.
 */
#include "base/os/join_path.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

TEST(JoinPathTest, JoinsAndShortensLikeTheMessagesExpect) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    std::string_view joined;
  };
  const Case cases[] = {
      {{"/certs", "server", "qavo-ca.cert"}, "/certs/server/qavo-ca.cert"},
      {{"/certs/", "users"}, "/certs/users"},
      {{"certs//", "./users", "a.cert"}, "certs/users/a.cert"},
      {{"./certs", "users"}, "certs/users"},
      {{"/a/b/..", "c"}, "/a/c"},
      {{"/..", "c"}, "/c"},
      {{"../x", "..", "y"}, "../y"},
      {{"a/../..", "b"}, "../b"},
      {{"", "users"}, "users"},
      {{"a", ".."}, "."},
      {{"", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.elements), c.joined);
}

}  // namespace
}  // namespace qavo
