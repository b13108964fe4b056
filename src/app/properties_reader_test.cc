/*
 * Runs the properties reader on texts in memory and compares the entries, or the error with its
 * position. One large text covers the forms of a line together, and a table covers the Unicode
 * escapes that must be refused.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/config_readers.h"

namespace qavo {
namespace {

TEST(PropertiesReaderTest, KeysValuesCommentsAndContinuations) {
  const ConfigParse parsed = ReadPropertiesConfig(
      "# a comment\n"
      "! another comment\n"
      "equals = 1\n"
      "colon: two\n"
      "blank three\n"
      "tight=4\n"
      "alone\n"
      "   indented  =  keeps trailing blanks  \n"
      "hash = a # is not a comment\n"
      "long = first \\\n"
      "       second\r\n"
      "escaped\\ key\\=x = \\tv\\\\\\u00e9\\ud83d\\ude00\\q\n"
      "empty =\n"
      "equals = again\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().line << ":" << parsed.error().column << " "
                                  << parsed.error().reason;
  const ConfigEntries expected = {
      {"equals", std::string("again")},
      {"colon", std::string("two")},
      {"blank", std::string("three")},
      {"tight", std::string("4")},
      {"alone", std::string("")},
      {"indented", std::string("keeps trailing blanks  ")},
      {"hash", std::string("a # is not a comment")},
      {"long", std::string("first second")},
      {"escaped key=x", std::string("\tv\\\xc3\xa9\xf0\x9f\x98\x80q")},
      {"empty", std::string("")},
  };
  EXPECT_EQ(*parsed, expected);
}

TEST(PropertiesReaderTest, BadUnicodeEscapesGiveTheirPosition) {
  struct Case {
    std::string_view text;
    int line;
    int column;
    std::string_view reason;
  };
  const Case cases[] = {
      {"a = 1\nb = x\\u12G4", 2, 6, "invalid \\u escape: four hexadecimal digits expected"},
      {"a = \\ud83d", 1, 5, "\\u escape of an unpaired surrogate"},
      {"a = \\ud83d\\u0041", 1, 5, "\\u escape of an unpaired surrogate"},
      {"a = \\ude00", 1, 5, "\\u escape of an unpaired surrogate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ConfigParse parsed = ReadPropertiesConfig(c.text);
    // Must stop the test on failure, since error() may not be called on a result that holds a
    // value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().line, c.line);
    EXPECT_EQ(parsed.error().column, c.column);
    EXPECT_EQ(parsed.error().reason, c.reason);
  }
}

}  // namespace
}  // namespace qavo
