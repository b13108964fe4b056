/*
 * Pins the exact text that the JSON string, number and document writers produce, in the forms of
 * Go's encoding/json. The string and number tests run tables of inputs through the free append
 * functions and compare the whole output. The document tests drive a JsonWriter with begin, key,
 * value and end calls in output order and compare the finished text. WriteSample holds one such
 * sequence of calls, so the compact and the indented layout are checked on the same document.
 */
#include "base/text/json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

namespace qavo {
namespace {

// Starts from an empty string, so the result is just what one call appended, both enclosing quotes
// included.
std::string Escaped(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(AppendJsonStringTest, EscapesAsGoEncodingJsonWithHtmlEscaping) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // In a raw literal the backslash and what follows are separate characters of the output; in an
  // ordinary literal they are one byte. The case with a zero byte gives its length, since a view
  // built from the pointer alone would end at "a".
  const Case kCases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\x01\b\f\x1f", R"("\u0001\u0008\u000c\u001f")"},
      {std::string_view("a\0b", 3), R"("a\u0000b")"},
      {"\x7f", "\"\x7f\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      // U+2027 and U+202A share the first two bytes and pass unchanged.
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"é€😀", "\"é€😀\""},
      // A valid U+FFFD is written as it is.
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Escaped(c.in), c.want) << c.in;
  }
}

TEST(AppendJsonStringTest, WritesOneReplacementPerInvalidByte) {
  struct Case {
    std::string_view name;
    std::string_view in;
    std::string_view want;
  };
  // A bad sequence is not replaced as a whole. E2 82 before "z" gives two replacements: E2 lacks
  // its third byte, then 82 cannot start a character. Reading resumes at "z", which is kept.
  const Case kCases[] = {
      {"stray byte", "a\xffz", R"("a\ufffdz")"},
      {"lone continuation", "\x80", R"("\ufffd")"},
      {"cut-off sequence at end", "a\xc3", R"("a\ufffd")"},
      {"cut-off sequence before ascii", "\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three bytes", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid lead F5", "\xf5\x80", R"("\ufffd\ufffd")"},
      {"valid after invalid", "\xff\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Escaped(c.in), c.want) << c.name;
  }
}

TEST(AppendJsonStringTest, EscapesAtEveryPlaceOfALongText) {
  // Long texts are scanned eight bytes at a time: each byte that needs
  // care must be found wherever it stands in such a word.
  struct Special {
    std::string_view in;
    // Without the enclosing quotes, which the loop adds around the whole text.
    std::string_view want;
  };
  const Special kSpecials[] = {
      {"\"", "\\\""},           {"\\", "\\\\"},      {"<", "\\u003c"},           {">", "\\u003e"},
      {"&", "\\u0026"},         {"\n", "\\n"},       {"\x1f", "\\u001f"},        {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\\ufffd"}, {"\xe2\x80\xa8", "\\u2028"}};
  const std::string plain = "abcdefghijklmnopqrstuvwxyz";
  for (const auto& special : kSpecials) {
    // Offsets 0 to 17 cover each place in the first two words of eight bytes and reach into the
    // third. At offset 7 the three bytes of U+2028 straddle a word boundary. The 26 letters leave
    // at least nine after the special text.
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string in = plain.substr(0, at) + std::string(special.in) + plain.substr(at);
      const std::string want = "\"" + plain.substr(0, at) + std::string(special.want) + plain.substr(at) + "\"";
      EXPECT_EQ(Escaped(in), want) << special.want << " at " << at;
    }
  }
}

TEST(AppendJsonStringTest, Appends) {
  std::string out = "x=";
  // What the string already holds must stay: the call adds behind it.
  AppendJsonString(out, "y");
  EXPECT_EQ(out, R"(x="y")");
}

TEST(AppendJsonNumberTest, WritesGoEncodingJsonNumbers) {
  struct Case {
    double in;
    std::string_view want;
  };
  // The cases on both sides of each limit fix the form: 1e20 is plain and 1e21 has an exponent,
  // 1e-6 is plain and 1e-7 has one. The exponent is not padded, unlike in ValueText, which writes
  // e-07.
  const Case kCases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {123456789, "123456789"},
      {123.456, "123.456"},
      {0.00012, "0.00012"},
      {9007199254740992.0, "9007199254740992"},
      // From 2^53 on, the shortest digits that read back, padded with zeros.
      {1152921504606846976.0, "1152921504606847000"},
      {-1152921504606846976.0, "-1152921504606847000"},
      {9.999999e20, "999999900000000000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-9, "-2.5e-9"},
      {1.5e-10, "1.5e-10"},
      {1e-100, "1e-100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : kCases) {
    std::string out;
    AppendJsonNumber(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

TEST(AppendJsonNumberTest, ShortensFloatsAsThirtyTwoBitValues) {
  struct Case {
    // Kept as a float so that the value is passed in single precision. Widened to a double, 0.1f
    // would need 0.10000000149011612 to read back.
    float in;
    std::string_view want;
  };
  const Case kCases[] = {
      {0.1f, "0.1"}, {3.4e38f, "3.4e+38"}, {1e-7f, "1e-7"}, {16777216.0f, "16777216"}, {3e10f, "30000000000"},
  };
  for (const auto& c : kCases) {
    std::string out;
    AppendJsonNumber(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

// Writes {"name":"a<b","list":[1,-2,true,null,{}],"empty":[],"nested":{"x":1.5}}.
void WriteSample(JsonWriter& w) {
  // The calls name no commas, colons or line breaks; the writer must derive them from the order of
  // the calls.
  w.BeginObject();
  w.Key("name");
  w.String("a<b");
  w.Key("list");
  w.BeginArray();
  w.Uint(1);
  w.Int(-2);
  w.Bool(true);
  w.Null();
  // With nothing between its two calls, the object must stay "{}" on one line even when indented.
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("empty");
  w.BeginArray();
  w.EndArray();
  w.Key("nested");
  w.BeginObject();
  w.Key("x");
  w.Double(1.5);
  w.EndObject();
  w.EndObject();
}

TEST(JsonWriterTest, CompactHasNoBlanks) {
  JsonWriter w;
  WriteSample(w);
  EXPECT_EQ(w.text(), R"({"name":"a\u003cb","list":[1,-2,true,null,{}],"empty":[],"nested":{"x":1.5}})");
}

TEST(JsonWriterTest, IndentedMatchesGoMarshalIndent) {
  JsonWriter w = JsonWriter::Indented("\t");
  WriteSample(w);
  EXPECT_EQ(std::move(w).Take(),
            "{\n"
            "\t\"name\": \"a\\u003cb\",\n"
            "\t\"list\": [\n"
            "\t\t1,\n"
            "\t\t-2,\n"
            "\t\ttrue,\n"
            "\t\tnull,\n"
            "\t\t{}\n"
            "\t],\n"
            "\t\"empty\": [],\n"
            "\t\"nested\": {\n"
            "\t\t\"x\": 1.5\n"
            "\t}\n"
            "}");
}

TEST(JsonWriterTest, IndentTextIsRepeatedPerLevel) {
  JsonWriter w = JsonWriter::Indented("    ");
  w.BeginArray();
  w.BeginArray();
  // The value stands two levels deep, so the four blanks come twice before it.
  w.Float(0.25f);
  w.EndArray();
  w.EndArray();
  EXPECT_EQ(w.text(), "[\n    [\n        0.25\n    ]\n]");
}

TEST(JsonWriterTest, WritesTopLevelScalarsAndEmptyContainers) {
  // Even with indentation on, a lone scalar and an empty object must come out without a line
  // break.
  JsonWriter scalar = JsonWriter::Indented("\t");
  scalar.String("x");
  EXPECT_EQ(scalar.text(), R"("x")");

  JsonWriter object = JsonWriter::Indented("\t");
  object.BeginObject();
  object.EndObject();
  EXPECT_EQ(object.text(), "{}");

  JsonWriter extremes;
  extremes.BeginArray();
  // The lowest signed value has no positive counterpart in 64 bits, and the highest unsigned one
  // fits no signed type, so a detour through either would show here.
  extremes.Int(std::numeric_limits<std::int64_t>::min());
  extremes.Uint(std::numeric_limits<std::uint64_t>::max());
  extremes.EndArray();
  EXPECT_EQ(extremes.text(), "[-9223372036854775808,18446744073709551615]");
}

}  // namespace
}  // namespace qavo
