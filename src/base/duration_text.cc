#include "base/duration_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace qavo {
namespace {

// `value` / 10^`scale` in decimals, without trailing zeros in the fraction
// and without the point when the fraction is zero.
std::string ScaledDecimal(std::uint64_t value, int scale) {
  std::uint64_t unit = 1;
  for (int i = 0; i < scale; ++i) unit *= 10;
  std::string text = fmt::format("{}", value / unit);
  if (const std::uint64_t fraction = value % unit; fraction != 0) {
    std::string digits = fmt::format("{:0{}d}", fraction, scale);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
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

  std::string text = count < 0 ? "-" : "";
  if (magnitude < kMicrosecond) return text + fmt::format("{}ns", magnitude);
  if (magnitude < kMillisecond) return text + ScaledDecimal(magnitude, 3) + "µs";
  if (magnitude < kSecond) return text + ScaledDecimal(magnitude, 6) + "ms";

  const std::uint64_t hours = magnitude / kHour;
  const std::uint64_t minutes = magnitude % kHour / kMinute;
  if (hours > 0) text += fmt::format("{}h", hours);
  if (hours > 0 || minutes > 0) text += fmt::format("{}m", minutes);
  return text + ScaledDecimal(magnitude % kMinute, 9) + "s";
}

}  // namespace qavo
