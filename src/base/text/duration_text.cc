#include "base/text/duration_text.h"

#include <charconv>
#include <cstdint>

namespace qavo {
namespace {

void AppendDecimal(std::string& out, std::uint64_t value) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Appends `value` / 10^`scale` in decimals, without trailing zeros in the
// fraction and without the point when the fraction is zero. Every log
// record with a duration comes through here, so no formatting library.
void AppendScaledDecimal(std::string& out, std::uint64_t value, int scale) {
  std::uint64_t unit = 1;
  for (int i = 0; i < scale; ++i) unit *= 10;
  AppendDecimal(out, value / unit);
  std::uint64_t fraction = value % unit;
  if (fraction == 0) return;
  char digits[20];
  for (int i = scale - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  int used = scale;
  while (digits[used - 1] == '0') --used;
  out.push_back('.');
  out.append(digits, static_cast<std::size_t>(used));
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds duration) {
  constexpr std::uint64_t kMicrosecond = 1'000;
  constexpr std::uint64_t kMillisecond = 1'000'000;
  constexpr std::uint64_t kSecond = 1'000'000'000;
  constexpr std::uint64_t kMinute = 60 * kSecond;
  constexpr std::uint64_t kHour = 60 * kMinute;

  const std::int64_t count = duration.count();
  // The magnitude in unsigned arithmetic, so that the most negative
  // duration has one too.
  const std::uint64_t magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  if (magnitude == 0) return "0s";

  std::string text;
  if (count < 0) text.push_back('-');
  if (magnitude < kMicrosecond) {
    AppendDecimal(text, magnitude);
    return text + "ns";
  }
  if (magnitude < kMillisecond) {
    AppendScaledDecimal(text, magnitude, 3);
    return text + "µs";
  }
  if (magnitude < kSecond) {
    AppendScaledDecimal(text, magnitude, 6);
    return text + "ms";
  }

  const std::uint64_t hours = magnitude / kHour;
  const std::uint64_t minutes = magnitude % kHour / kMinute;
  if (hours > 0) {
    AppendDecimal(text, hours);
    text.push_back('h');
  }
  if (hours > 0 || minutes > 0) {
    AppendDecimal(text, minutes);
    text.push_back('m');
  }
  AppendScaledDecimal(text, magnitude % kMinute, 9);
  return text + "s";
}

}  // namespace qavo
