/*
 * Appends the text of whichever alternative a LogValue holds, choosing the overload through
 * std::visit.
 */
#include "logging/log_value.h"

#include <charconv>

#include "base/error/status_error.h"
#include "base/text/duration_text.h"

namespace qavo {

namespace {

template <typename Integer>
void AppendDecimal(std::string& out, Integer value) {
  // The longest 64-bit texts, such as -9223372036854775808, take 20 characters, so to_chars cannot
  // run out of room and its error code is not read.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

}  // namespace

void LogValue::AppendText(std::string& out) const {
  struct Visitor {
    std::string& out;
    void operator()(std::string_view text) const { out += text; }
    void operator()(std::int64_t value) const { AppendDecimal(out, value); }
    void operator()(std::uint64_t value) const { AppendDecimal(out, value); }
    void operator()(double value) const { out += ValueText(value); }
    void operator()(float value) const { out += ValueText(value); }
    void operator()(bool value) const { out += value ? "true" : "false"; }
    void operator()(std::nullptr_t) const { out += "<nil>"; }
    void operator()(const Error* err) const { out += StatusErrorText(*err); }
    void operator()(std::chrono::nanoseconds duration) const { out += DurationText(duration); }
    // The stored function casts the untyped pointer back to the argument's own type, so that
    // argument must still be alive here.
    void operator()(const Other& other) const { out += other.text(other.object); }
  };
  std::visit(Visitor{out}, value_);
}

}  // namespace qavo
