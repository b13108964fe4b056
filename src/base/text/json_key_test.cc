/*
 * Checks JsonKeyNames with names that hold an 's' and a 'k', the two letters that also match a
 * non-ASCII character, and with keys that are too short, too long or empty.
 */
#include "base/text/json_key.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

TEST(JsonKeyNamesTest, MatchesInAnyLetterCaseAndNothingElse) {
  struct Case {
    std::string_view key;
    bool names;
  };
  const Case kCases[] = {
      {"listeningport", true},        {"ListeningPort", true},
      {"LISTENINGPORT", true},        {"li\xC5\xBFteningport", true},  // the long s folds to s
      {"listeningpor", false},        {"listeningports", false},
      {"listening_port", false},      {"", false},
      {"li\xC5\xBFteningpor", false}, {"listeningpor\xE2\x84\xAA", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(JsonKeyNames(c.key, "listeningport"), c.names) << c.key;
  // The literal is split because a hex escape takes in every hex digit after it, and the 'e' would
  // extend \xAA.
  EXPECT_TRUE(
      JsonKeyNames("\xE2\x84\xAA"
                   "ey",
                   "key"));  // the Kelvin sign folds to k
}

}  // namespace
}  // namespace qavo
