// The one JSON writer of the code base: the log line, the state file and the
// JSON renderings of schema messages are all written through it, so that
// every JSON text the system produces escapes and lays out values the same
// way.
//
// Strings are escaped as Go's encoding/json escapes them with HTML escaping
// on: `"` and `\` with a backslash; newline, carriage return and tab as \n,
// \r and \t; every other control character as \u00XX (lower-case hex); `<`,
// `>` and `&` as \u003c, \u003e and \u0026; U+2028 and U+2029 as \u2028 and
// \u2029; and each byte that is not part of valid UTF-8 as \ufffd.
//
// JsonWriter builds one JSON value as a stream of calls. It writes compact
// JSON (no blank anywhere) or indented JSON laid out as Go's
// json.MarshalIndent lays it out with an empty prefix: one member or element
// per line, the chosen indent text once per level, ": " between a key and
// its value, and empty objects and arrays kept as {} and [].
//
// The caller keeps the calls well nested (a Key before each member value,
// every Begin closed by its End); the writer checks this only in debug
// builds.
//
// Thread-safety: AppendJsonString is a pure function. A JsonWriter is a
// plain value: one task uses it at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qavo {

// Appends `text` to `out` as a quoted, escaped JSON string.
void AppendJsonString(std::string& out, std::string_view text);

// Appends a finite number in Go's encoding/json form: the shortest text
// that reads back as the same value, in plain decimal notation unless its
// magnitude is below 1e-6 or at least 1e21, where it uses an exponent
// (1e-7, 1.5e+21). A float is shortened as a 32-bit value.
void AppendJsonNumber(std::string& out, double value);
void AppendJsonNumber(std::string& out, float value);

class JsonWriter {
 public:
  // A writer of compact JSON.
  JsonWriter() = default;
  // A writer of indented JSON that repeats `indent` once per level, such as
  // "\t" or four blanks.
  static JsonWriter Indented(std::string indent);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();

  // The key of the next member of the current object.
  void Key(std::string_view key);

  void String(std::string_view value);
  void Bool(bool value);
  void Null();
  void Int(std::int64_t value);
  void Uint(std::uint64_t value);
  // Finite values only (JSON has no text for NaN or the infinities).
  void Double(double value);
  void Float(float value);

  // The JSON written so far; a complete value once every Begin is closed.
  const std::string& text() const { return out_; }
  std::string Take() && { return std::move(out_); }

 private:
  // Puts what must precede a new value: the separator from the previous
  // element and, in indented form, the line break and indentation.
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void NewLine();

  std::string out_;
  std::string indent_;  // empty for compact output
  // One entry per open object or array: whether it has a member yet.
  std::vector<bool> has_members_;
  // Set between a Key and its value, which then follows on the same line.
  bool after_key_ = false;
};

}  // namespace qavo
