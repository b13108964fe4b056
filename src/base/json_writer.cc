/*
 * Writes JSON text piece by piece into one string, escaping strings and laying out numbers as Go
 * does. JsonWriter keeps a stack with one flag per open object or array, telling whether it has a
 * member yet. Every value, key and opening bracket first passes through BeforeValue, which uses
 * that flag to place commas and line breaks. Inside an object the caller must alternate Key with
 * one value, and each Begin needs its End; asserts check part of this order.
 */
#include "base/json_writer.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/utf8.h"

namespace qavo {
namespace {

constexpr char kJsonHexDigits[] = "0123456789abcdef";

// Whether an ASCII byte goes into a JSON string unchanged.
bool IsPlainJsonAscii(unsigned char c) {
  // JSON requires escapes for control bytes, the quote and the backslash. The characters <, > and
  // & are escaped as well, so that the text can stand inside HTML.
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendJsonAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      out.append("\\u00");
      out.push_back(kJsonHexDigits[c >> 4]);
      out.push_back(kJsonHexDigits[c & 0xF]);
  }
}

// Appends the shortest digits that read back as `value` in exponent form
// (-1.5e+300), as Go writes numbers of 1e21 and above or below 1e-6: an
// exponent of at least one digit.
template <typename Float>
void AppendExponentForm(std::string& out, Float value) {
  // Ample room: the shortest exponent form of a double takes at most 24 characters.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  assert(ec == std::errc());
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // to_chars writes at least two exponent digits (1e-07); Go writes 1e-7.
  const std::size_t n = text.size();
  // Matches an exponent of exactly two digits that starts with 0: "1e-07" loses the 0, while
  // "1e-10" and "1e+300" stay as they are.
  if (n >= 4 && text[n - 4] == 'e' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out.push_back(text[n - 1]);
    return;
  }
  out.append(text);
}

// Appends the shortest digits that read back as `value`, laid out without
// an exponent: zeros fill the places past the last significant digit, so
// 2^60 is 1152921504606847000 and not its exact 1152921504606846976.
template <typename Float>
void AppendFixedForm(std::string& out, Float value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  assert(ec == std::errc());
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.starts_with('-')) {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // d[.ddd]e±XX: the significant digits, and the exponent of the first.
  const std::size_t e = text.find('e');
  std::string digits(text.substr(0, 1));
  // With more than one digit, a point stands at index 1 and is skipped: "1.2345e+02" gives the
  // digits 12345.
  if (e > 1) digits.append(text.substr(2, e - 2));
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  const std::string_view exponent_text = text.substr(text[e + 1] == '+' ? e + 2 : e + 1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const auto count = static_cast<int>(digits.size());
  // Three layouts, by where the point falls. 1.23e-03 has its point before the digits: "0.", two
  // zeros, "123". 1.5e+03 has it after them: "15" and two zeros. 1.2345e+02 has it among them:
  // "123", the point, "45".
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else if (exponent + 1 >= count) {
    out.append(digits);
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  }
}

template <typename Float>
void AppendGoJsonNumber(std::string& out, Float value) {
  assert(std::isfinite(value));
  const Float magnitude = std::fabs(value);
  // The limits are converted to Float so that a float is compared at its own precision: the float
  // nearest 1e-6 lies slightly below the double 1e-6 and would otherwise get an exponent. Zero is
  // below the lower limit too, but is written as 0.
  if (magnitude != 0 && (magnitude < Float(1e-6) || magnitude >= Float(1e21))) {
    AppendExponentForm(out, value);
  } else {
    AppendFixedForm(out, value);
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  // Bytes from plain_start up to i are waiting to be copied unchanged; everything before
  // plain_start is already in `out`. Each escape must therefore flush first and then move
  // plain_start past what it replaced.
  std::size_t plain_start = 0;
  std::size_t i = 0;
  const auto flush_plain = [&] { out.append(text.substr(plain_start, i - plain_start)); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (IsPlainJsonAscii(c)) {
        ++i;
        continue;
      }
      flush_plain();
      AppendJsonAsciiEscape(out, c);
      plain_start = ++i;
      continue;
    }
    const DecodedRune decoded = DecodeRune(text.substr(i));
    if (!decoded.valid) {
      flush_plain();
      out.append("\\ufffd");
      // Steps over a single byte, so decoding starts afresh at the next one and valid text after a
      // bad byte is kept.
      plain_start = ++i;
      continue;
    }
    // These two separators are legal in JSON strings but end a line in older JavaScript, so they
    // are escaped.
    if (decoded.rune == U'\u2028' || decoded.rune == U'\u2029') {
      flush_plain();
      out.append(decoded.rune == U'\u2028' ? "\\u2028" : "\\u2029");
      plain_start = i += decoded.width;
      continue;
    }
    i += decoded.width;
  }
  flush_plain();
  out.push_back('"');
}

void AppendJsonNumber(std::string& out, double value) { AppendGoJsonNumber(out, value); }
void AppendJsonNumber(std::string& out, float value) { AppendGoJsonNumber(out, value); }

JsonWriter JsonWriter::Indented(std::string indent) {
  JsonWriter writer;
  writer.indent_ = std::move(indent);
  return writer;
}

void JsonWriter::NewLine() {
  out_.push_back('\n');
  // The depth is the number of open brackets, so callers must push or pop before asking for a new
  // line.
  for (std::size_t level = 0; level < has_members_.size(); ++level) out_.append(indent_);
}

void JsonWriter::BeforeValue() {
  // Key has already written the comma, the line break and the colon for this value.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) {
    assert(out_.empty() && "a JSON text holds one top-level value");
    return;
  }
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  if (!indent_.empty()) NewLine();
}

void JsonWriter::Key(std::string_view key) {
  assert(!after_key_ && !has_members_.empty());
  // A key takes the separator on behalf of its pair; setting after_key_ below then keeps the value
  // from adding another.
  BeforeValue();
  AppendJsonString(out_, key);
  out_.append(indent_.empty() ? ":" : ": ");
  after_key_ = true;
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  // Pushed after BeforeValue, which has to see and mark the flag of the enclosing container, not
  // of this one.
  has_members_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  assert(!has_members_.empty() && !after_key_);
  const bool had_members = has_members_.back();
  // Popped before NewLine, so that the closing bracket is indented like the line that opened it.
  // An empty container gets no line break and stays "{}" or "[]".
  has_members_.pop_back();
  if (had_members && !indent_.empty()) NewLine();
  out_.push_back(bracket);
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendJsonString(out_, value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_.append(value ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  out_.append("null");
}

void JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  out_.append(std::to_string(value));
}

void JsonWriter::Uint(std::uint64_t value) {
  BeforeValue();
  out_.append(std::to_string(value));
}

void JsonWriter::Double(double value) {
  BeforeValue();
  AppendJsonNumber(out_, value);
}

void JsonWriter::Float(float value) {
  BeforeValue();
  AppendJsonNumber(out_, value);
}

}  // namespace qavo
