#include "base/text/json_writer.h"

#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "base/text/utf8.h"

namespace qavo {
namespace {

constexpr char kJsonHexDigits[] = "0123456789abcdef";

// Whether a byte goes into a JSON string unchanged: printable ASCII other
// than the quote, the backslash and the HTML-sensitive <, > and &. Bytes
// from 0x80 on start UTF-8 sequences, which are checked one by one.
constexpr std::array<bool, 256> kPlainJsonByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

// The longest escape a byte of the text can become: \u00XX, or \ufffd for
// a byte that starts no valid UTF-8 sequence.
constexpr std::size_t kLongestEscape = 6;

// Writes the escape of an ASCII byte that is not plain at `to`; returns the
// end of what it wrote.
char* WriteJsonAsciiEscape(char* to, unsigned char c) {
  *to++ = '\\';
  switch (c) {
    case '"':
    case '\\':
      *to++ = static_cast<char>(c);
      return to;
    case '\n':
      *to++ = 'n';
      return to;
    case '\r':
      *to++ = 'r';
      return to;
    case '\t':
      *to++ = 't';
      return to;
    default:
      for (const char hex : {'u', '0', '0', kJsonHexDigits[c >> 4], kJsonHexDigits[c & 0xF]}) *to++ = hex;
      return to;
  }
}

// How many bytes at the start of `word`, as it lies in memory, are plain,
// all eight tested at once. A byte is flagged when it is from 0x80 on, below
// 0x20, or one of " \\ < > &: (w - n * 0x0101...) & ~w & 0x8080... flags the
// bytes below n (n up to 0x80) and, borrowing, maybe some bytes above the
// first of them, never one below it; so the lowest flag is the first byte
// that needs care.
int PlainJsonPrefix(std::uint64_t word) {
  static_assert(std::endian::native == std::endian::little, "the first byte in memory is the lowest");
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  const auto below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHighBits; };
  const auto equal = [&](unsigned char byte) { return below(word ^ (kOnes * byte), 1); };
  const std::uint64_t flagged =
      (word & kHighBits) | below(word, 0x20) | equal('"') | equal('\\') | equal('<') | equal('>') | equal('&');
  return flagged == 0 ? 8 : std::countr_zero(flagged) / 8;
}

// Writes the JSON string of `text`, quotes included, at `to`, which has
// room for kLongestEscape bytes per byte of the text and two more; returns
// the end of what it wrote.
char* WriteJsonString(char* to, std::string_view text) {
  *to++ = '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // The plain bytes eight at a time: the whole word is copied, which the
    // room allows, and what follows its plain start is written over.
    if (i + sizeof(std::uint64_t) <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      std::memcpy(to, &word, sizeof word);
      const int plain = PlainJsonPrefix(word);
      to += plain;
      i += static_cast<std::size_t>(plain);
      if (plain == sizeof word) continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (kPlainJsonByte[c]) {
      *to++ = static_cast<char>(c);
      ++i;
    } else if (c < 0x80) {
      to = WriteJsonAsciiEscape(to, c);
      ++i;
    } else if (const DecodedRune decoded = DecodeRune(text.substr(i)); !decoded.valid) {
      for (const char escape : std::string_view("\\ufffd")) *to++ = escape;
      ++i;
    } else if (decoded.rune == U'\u2028' || decoded.rune == U'\u2029') {
      for (const char escape : std::string_view(decoded.rune == U'\u2028' ? "\\u2028" : "\\u2029")) *to++ = escape;
      i += decoded.width;
    } else {
      for (std::size_t k = 0; k < decoded.width; ++k) *to++ = text[i + k];
      i += decoded.width;
    }
  }
  *to++ = '"';
  return to;
}

// Appends the shortest digits that read back as `value` in exponent form
// (-1.5e+300), as Go writes numbers of 1e21 and above or below 1e-6: an
// exponent of at least one digit.
template <typename Float>
void AppendExponentForm(std::string& out, Float value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  assert(ec == std::errc());
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // to_chars writes at least two exponent digits (1e-07); Go writes 1e-7.
  const std::size_t n = text.size();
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
  if (e > 1) digits.append(text.substr(2, e - 2));
  int exponent = 0;
  const std::string_view exponent_text = text.substr(text[e + 1] == '+' ? e + 2 : e + 1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const auto count = static_cast<int>(digits.size());
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else if (exponent + 1 >= count) {
    out.append(digits);
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent) + 1);
  }
}

template <typename Float>
void AppendGoJsonNumber(std::string& out, Float value) {
  assert(std::isfinite(value));
  const Float magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < Float(1e-6) || magnitude >= Float(1e21))) {
    AppendExponentForm(out, value);
  } else {
    AppendFixedForm(out, value);
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  // Written in place, byte by byte, into room for the longest outcome: the
  // log writes every record's texts through here.
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + kLongestEscape * text.size() + 2, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(WriteJsonString(data + start, text) - data);
  });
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
  for (std::size_t level = 0; level < has_members_.size(); ++level) out_.append(indent_);
}

void JsonWriter::BeforeValue() {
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
  BeforeValue();
  AppendJsonString(out_, key);
  out_.append(indent_.empty() ? ":" : ": ");
  after_key_ = true;
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  has_members_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  assert(!has_members_.empty() && !after_key_);
  const bool had_members = has_members_.back();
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
