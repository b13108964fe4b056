// The flat HCL form that configuration files use:
//
//   # a comment, // another, /* and a block comment */
//   secure = true
//   api-user-id = "admin"          // texts in double quotes, with escapes
//   timeout = 200                  // integers, and numbers such as 2.5e3
//   "quoted key" = ["a", 1, false] // flat lists; a trailing comma is fine
//
// One setting per line; a key is a name of letters, digits, "_", "-" and "."
// (not starting with a digit, "-" or ".") or a quoted text. The escapes in
// texts: \a \b \f \n \r \t \v \\ \", \xHH (a byte), three octal digits (a
// byte), \uHHHH and \UHHHHHHHH (a character). Anything else, blocks, objects
// and heredocs included, is a syntax error with its line and column.
// Numbers with a leading zero are refused rather than read as octal.
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/config_readers.h"
#include "app/config_scanner.h"
#include "base/text/quote.h"
#include "base/text/unicode_class.h"
#include "base/text/utf8.h"

namespace qavo {

namespace {

// Written out as ASCII ranges, so the result does not depend on the locale and bytes above 0x7F
// are refused.
bool IsHclNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsHclNamePart(char c) { return IsHclNameStart(c) || IsAsciiDigit(c) || c == '-' || c == '.'; }

// A recursive descent parser over one scanner. Each parsing method starts at the current offset
// and leaves the scanner just past what it read. On bad input it records the error through Fail
// and returns false; callers pass the false up unchanged, and Parse turns the recorded error into
// the result.
class HclParser {
 public:
  explicit HclParser(std::string_view text) : in_(text) {}

  ConfigParse Parse() {
    ConfigEntries entries;
    while (true) {
      bool crossed_line = false;
      // Also consumes the line break at which ParseSetting stopped, so each setting starts at a
      // key. Text holding just blanks and comments gives an empty set of entries.
      if (!SkipSpace(/*lines=*/true, crossed_line)) return std::unexpected(in_.error());
      if (in_.AtEnd()) return entries;
      std::string key;
      ConfigValue value;
      if (!ParseSetting(key, value)) return std::unexpected(in_.error());
      // A repeated key is not an error: the last value wins, so "a = 1" followed by "a = 2" gives
      // 2.
      entries.insert_or_assign(std::move(key), std::move(value));
    }
  }

 private:
  // key = value, up to the end of its line.
  bool ParseSetting(std::string& key, ConfigValue& value) {
    bool crossed_line = false;
    // Line breaks are not skipped around "=", so a key and its "=" on separate lines are refused.
    if (!ParseKey(key) || !SkipSpace(false, crossed_line)) return false;
    if (in_.Peek() != '=' || in_.AtEnd()) {
      return in_.Fail(in_.offset(), "expected \"=\" after the key, found " + in_.Describe(in_.offset()));
    }
    in_.Advance();
    if (!SkipSpace(false, crossed_line) || !ParseValue(value) || !SkipSpace(false, crossed_line)) return false;
    // A block comment after the value may run onto the next line. The line break inside it then
    // ends the setting, although the scanner now stands in the middle of a line.
    if (crossed_line || in_.AtEnd() || in_.Peek() == '\n') return true;
    return in_.Fail(in_.offset(), "expected the end of the line after the value of " + Quote(key) + ", found " +
                                      in_.Describe(in_.offset()));
  }

  // Skips blanks and comments and, with `lines`, line breaks. Sets
  // `crossed_line` when it passes a line break, also one inside a block
  // comment.
  bool SkipSpace(bool lines, bool& crossed_line) {
    while (!in_.AtEnd()) {
      const char c = in_.Peek();
      if (c == ' ' || c == '\t' || c == '\r') {
        in_.Advance();
      } else if (c == '\n') {
        // The line break stays unread for the caller. For "a =" with the value on the next line,
        // ParseScalar then meets it and reports "expected a value".
        if (!lines) return true;
        crossed_line = true;
        in_.Advance();
      } else if (c == '#' || in_.LookingAt("//")) {
        while (!in_.AtEnd() && in_.Peek() != '\n') in_.Advance();
      } else if (in_.LookingAt("/*")) {
        const std::size_t start = in_.offset();
        const std::size_t end = in_.text().find("*/", start + 2);
        if (end == std::string_view::npos) return in_.Fail(start, "unterminated comment");
        if (in_.text().substr(start, end - start).find('\n') != std::string_view::npos) crossed_line = true;
        in_.Advance(end + 2 - start);
      } else {
        return true;
      }
    }
    return true;
  }

  bool ParseKey(std::string& key) {
    const std::size_t start = in_.offset();
    if (in_.Peek() == '"') {
      if (!ParseText(key)) return false;
      // The quotes may hold an empty text, which is fine as a value but not as a key. The error
      // points at the opening quote.
      if (key.empty()) return in_.Fail(start, "empty key");
      return true;
    }
    // This check ensures at least one character, so an unquoted key is never empty.
    if (!IsHclNameStart(in_.Peek())) return in_.Fail(start, "expected a key, found " + in_.Describe(start));
    while (IsHclNamePart(in_.Peek())) in_.Advance();
    key = in_.text().substr(start, in_.offset() - start);
    return true;
  }

  bool ParseValue(ConfigValue& value) {
    if (in_.Peek() != '[') {
      ConfigScalar scalar;
      if (!ParseScalar(scalar)) return false;
      value = ToConfigValue(std::move(scalar));
      return true;
    }
    ConfigList list;
    if (!ParseList(list)) return false;
    value = std::move(list);
    return true;
  }

  bool ParseList(ConfigList& list) {
    // Kept so that an unterminated list is reported at its opening bracket and not at the end of
    // the text.
    const std::size_t start = in_.offset();
    in_.Advance();  // [
    // Local on purpose: line breaks inside the list do not end the setting, so after the "]" the
    // rest of that line must still be blank or a comment.
    bool crossed_line = false;
    while (true) {
      if (!SkipSpace(true, crossed_line)) return false;
      if (in_.AtEnd()) return in_.Fail(start, "unterminated list");
      // Tested before each item, which allows both "[]" and a trailing comma as in "[1, 2,]". A
      // lone comma, "[,]", still fails in ParseScalar.
      if (in_.Peek() == ']') break;
      if (in_.Peek() == '[') return in_.Fail(in_.offset(), "nested lists are not supported");
      ConfigScalar item;
      if (!ParseScalar(item) || !SkipSpace(true, crossed_line)) return false;
      list.push_back(std::move(item));
      if (in_.Peek() == ',' && !in_.AtEnd()) {
        // Without a comma the next character must be "]", so "[1 2]" is refused at the 2.
        in_.Advance();
      } else if (in_.Peek() != ']' || in_.AtEnd()) {
        if (in_.AtEnd()) return in_.Fail(start, "unterminated list");
        return in_.Fail(in_.offset(), "expected \",\" or \"]\" in the list, found " + in_.Describe(in_.offset()));
      }
    }
    in_.Advance();  // ]
    return true;
  }

  bool ParseScalar(ConfigScalar& value) {
    const std::size_t start = in_.offset();
    const char c = in_.Peek();
    if (in_.AtEnd() || c == '\n') return in_.Fail(start, "expected a value");
    if (c == '"') {
      std::string text;
      if (!ParseText(text)) return false;
      value = std::move(text);
      return true;
    }
    if (c == '-' || IsAsciiDigit(c)) return ParseNumber(value);
    if (IsHclNameStart(c)) {
      while (IsHclNamePart(in_.Peek())) in_.Advance();
      // The whole word is taken before comparing, so "truer" is not read as true followed by stray
      // text. Case matters: "True" is refused like any other bare word.
      const std::string_view word = in_.text().substr(start, in_.offset() - start);
      if (word == "true" || word == "false") {
        value = word == "true";
        return true;
      }
      return in_.Fail(start, "unexpected " + Quote(word) + ": a text value needs double quotes");
    }
    if (c == '{') return in_.Fail(start, "objects are not supported");
    if (in_.LookingAt("<<")) return in_.Fail(start, "heredocs are not supported");
    return in_.Fail(start, "expected a value, found " + in_.Describe(start));
  }

  bool ParseNumber(ConfigScalar& value) {
    const std::size_t start = in_.offset();
    if (in_.Peek() == '-') in_.Advance();
    if (!IsAsciiDigit(in_.Peek())) {
      return in_.Fail(in_.offset(), "expected a digit, found " + in_.Describe(in_.offset()));
    }
    // Checked after the sign, so "-01" is refused as well, while "0", "-0" and "0.5" pass.
    if (in_.Peek() == '0' && IsAsciiDigit(in_.Peek(1))) {
      return in_.Fail(start, "numbers with a leading zero are not supported");
    }
    while (IsAsciiDigit(in_.Peek())) in_.Advance();
    bool is_integer = true;
    // The point belongs to the number only when a digit follows. In "2." it stays unread and is
    // refused by the check after the exponent.
    if (in_.Peek() == '.' && IsAsciiDigit(in_.Peek(1))) {
      is_integer = false;
      in_.Advance();
      while (IsAsciiDigit(in_.Peek())) in_.Advance();
    }
    // An exponent makes the value a double even when it is whole: "1e3" gives 1000.0, not the
    // integer 1000.
    if (in_.Peek() == 'e' || in_.Peek() == 'E') {
      is_integer = false;
      in_.Advance();
      if (in_.Peek() == '+' || in_.Peek() == '-') in_.Advance();
      if (!IsAsciiDigit(in_.Peek())) {
        return in_.Fail(in_.offset(), "expected a digit in the exponent, found " + in_.Describe(in_.offset()));
      }
      while (IsAsciiDigit(in_.Peek())) in_.Advance();
    }
    // Catches text glued to a number, such as "200ms", which is refused at the "m", or the second
    // point of "1.2.3".
    if (IsHclNamePart(in_.Peek()) || in_.Peek() == '"') {
      return in_.Fail(in_.offset(), "unexpected " + in_.Describe(in_.offset()) + " after a number");
    }
    const std::string_view digits = in_.text().substr(start, in_.offset() - start);
    const char* first = digits.data();
    const char* last = first + digits.size();
    if (is_integer) {
      std::int64_t integer = 0;
      // An integer that does not fit in 64 bits is an error and is not turned into a double:
      // 9223372036854775807 passes, one more fails.
      if (std::from_chars(first, last, integer).ec != std::errc()) return in_.Fail(start, "integer out of range");
      value = integer;
    } else {
      double number = 0;
      if (std::from_chars(first, last, number).ec != std::errc()) return in_.Fail(start, "number out of range");
      value = number;
    }
    return true;
  }

  // A text in double quotes, on one line.
  bool ParseText(std::string& text) {
    const std::size_t start = in_.offset();
    in_.Advance();  // "
    while (true) {
      // A raw line break ends the attempt, so a forgotten quote is reported at the text it opened
      // and does not swallow the following lines.
      if (in_.AtEnd() || in_.Peek() == '\n') return in_.Fail(start, "unterminated text");
      const char c = in_.Peek();
      if (c == '"') {
        in_.Advance();
        return true;
      }
      if (c == '\\') {
        // ParseEscape consumes the whole sequence, so an escaped quote is never seen here as the
        // closing one.
        if (!ParseEscape(text)) return false;
      } else {
        text += c;
        in_.Advance();
      }
    }
  }

  bool ParseEscape(std::string& text) {
    const std::size_t start = in_.offset();
    in_.Advance();  // backslash
    const char c = in_.Peek();
    if (in_.AtEnd() || c == '\n') return in_.Fail(start, "unterminated escape sequence");
    // Past the letter now, so the hexadecimal cases read their digits from here, and the final
    // error quotes the backslash with its letter.
    in_.Advance();
    char32_t rune = 0;
    switch (c) {
      case 'a':
        text += '\a';
        return true;
      case 'b':
        text += '\b';
        return true;
      case 'f':
        text += '\f';
        return true;
      case 'n':
        text += '\n';
        return true;
      case 'r':
        text += '\r';
        return true;
      case 't':
        text += '\t';
        return true;
      case 'v':
        text += '\v';
        return true;
      case '\\':
        text += '\\';
        return true;
      case '"':
        text += '"';
        return true;
      case 'x':
        if (!in_.ReadHex(2, rune)) return in_.Fail(start, "invalid \\x escape: two hexadecimal digits expected");
        text += static_cast<char>(rune);
        return true;
      case 'u':
      case 'U':
        if (!in_.ReadHex(c == 'u' ? 4 : 8, rune)) {
          return in_.Fail(start, c == 'u' ? "invalid \\u escape: four hexadecimal digits expected"
                                          : "invalid \\U escape: eight hexadecimal digits expected");
        }
        if (!IsValidRune(rune)) return in_.Fail(start, "escape sequence is not a valid Unicode code point");
        AppendUtf8(text, rune);
        return true;
      default:
        break;
    }
    if (c >= '0' && c <= '7') {
      unsigned octal = static_cast<unsigned>(c - '0');
      // The first digit is already read, so two more are needed: \101 gives 1, then 8, then 65,
      // the letter A.
      for (int i = 0; i < 2; ++i, in_.Advance()) {
        if (in_.Peek() < '0' || in_.Peek() > '7') {
          return in_.Fail(start, "invalid octal escape: three octal digits expected");
        }
        octal = octal * 8 + static_cast<unsigned>(in_.Peek() - '0');
      }
      // Three octal digits reach 511, but one byte holds at most 255: \377 passes and \400 is
      // refused.
      if (octal > 0xFF) return in_.Fail(start, "octal escape value above 255");
      text += static_cast<char>(octal);
      return true;
    }
    return in_.Fail(start, "unknown escape sequence " + Quote(in_.text().substr(start, in_.offset() - start)));
  }

  ConfigScanner in_;
};

}  // namespace

ConfigParse ReadHclConfig(std::string_view text) { return HclParser(text).Parse(); }

}  // namespace qavo
