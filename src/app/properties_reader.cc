// Java-style properties, for the .properties, .props and .prop files:
//
//   # a comment (or ! a comment): the first thing on its line
//   api-user-id = admin
//   api-host: controller.example
//   timeout 200
//
// A key ends at the first blank, "=" or ":" that is not escaped; blanks
// around the separator are dropped. A backslash at the end of a line joins
// the next line, without its leading blanks. Escapes: \t \n \r \f, \uHHHH
// (a character past U+FFFF as a surrogate pair of two escapes), and a
// backslash before any other character stands for that character. Every
// value is a text; nothing in it is expanded.
#include <string>
#include <string_view>
#include <utility>

#include "app/config_readers.h"
#include "app/config_scanner.h"
#include "base/text/utf8.h"

namespace qavo {

namespace {

bool IsPropertiesBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool IsPropertiesLineEnd(char c) { return c == '\n' || c == '\r'; }

class PropertiesParser {
 public:
  explicit PropertiesParser(std::string_view text) : in_(text) {}

  ConfigParse Parse() {
    ConfigEntries entries;
    while (true) {
      SkipBlanks();
      if (in_.AtEnd()) return entries;
      const char c = in_.Peek();
      if (IsPropertiesLineEnd(c)) {
        in_.Advance();
      } else if (c == '#' || c == '!') {
        while (!in_.AtEnd() && !IsPropertiesLineEnd(in_.Peek())) in_.Advance();
      } else {
        std::string key;
        std::string value;
        if (!ReadPart(key, /*is_key=*/true)) return std::unexpected(in_.error());
        SkipBlanks();
        if (in_.Peek() == '=' || in_.Peek() == ':') {
          in_.Advance();
          SkipBlanks();
        }
        if (!ReadPart(value, /*is_key=*/false)) return std::unexpected(in_.error());
        entries.insert_or_assign(std::move(key), std::move(value));
      }
    }
  }

 private:
  void SkipBlanks() {
    while (IsPropertiesBlank(in_.Peek())) in_.Advance();
  }

  // Reads to the end of the logical line or, for a key, to its separator.
  // The line break itself is left for the caller.
  bool ReadPart(std::string& out, bool is_key) {
    while (!in_.AtEnd()) {
      const char c = in_.Peek();
      if (IsPropertiesLineEnd(c)) return true;
      if (is_key && (IsPropertiesBlank(c) || c == '=' || c == ':')) return true;
      if (c != '\\') {
        out += c;
        in_.Advance();
      } else if (!ReadEscape(out)) {
        return false;
      }
    }
    return true;
  }

  bool ReadEscape(std::string& out) {
    const std::size_t start = in_.offset();
    in_.Advance();  // backslash
    if (in_.AtEnd()) return true;
    const char c = in_.Peek();
    if (IsPropertiesLineEnd(c)) {
      in_.Advance(in_.LookingAt("\r\n") ? 2 : 1);
      SkipBlanks();
      return true;
    }
    in_.Advance();
    switch (c) {
      case 't':
        out += '\t';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'u':
        return ReadUnicodeEscape(start, out);
      default:
        out += c;
        return true;
    }
  }

  // After "\u": four hexadecimal digits, and a second escape when they are
  // the first half of a surrogate pair.
  bool ReadUnicodeEscape(std::size_t start, std::string& out) {
    char32_t rune = 0;
    if (!in_.ReadHex(4, rune)) return in_.Fail(start, "invalid \\u escape: four hexadecimal digits expected");
    if (rune >= 0xD800 && rune <= 0xDBFF && in_.LookingAt("\\u")) {
      const std::size_t second = in_.offset();
      in_.Advance(2);
      char32_t low = 0;
      if (!in_.ReadHex(4, low)) return in_.Fail(second, "invalid \\u escape: four hexadecimal digits expected");
      if (low < 0xDC00 || low > 0xDFFF) return in_.Fail(start, "\\u escape of an unpaired surrogate");
      rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
    }
    if (!IsValidRune(rune)) return in_.Fail(start, "\\u escape of an unpaired surrogate");
    AppendUtf8(out, rune);
    return true;
  }

  ConfigScanner in_;
};

}  // namespace

ConfigParse ReadPropertiesConfig(std::string_view text) { return PropertiesParser(text).Parse(); }

}  // namespace qavo
