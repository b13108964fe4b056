/*
 * Splits a UTC time into calendar date and clock time and formats both as zero-padded numbers; the
 * two public functions add the zone letter and, for logs, the fraction.
 */
#include "base/time_text.h"

#include <fmt/format.h>

namespace qavo {
namespace {

// The UTC date and time to the second, without a zone: 2006-01-02T15:04:05.
std::string DateTimeText(std::chrono::sys_seconds time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

}  // namespace

std::string Rfc3339(std::chrono::system_clock::time_point time) {
  return DateTimeText(std::chrono::floor<std::chrono::seconds>(time)) + "Z";
}

std::string LogTimestamp(std::chrono::system_clock::time_point time) {
  // Flooring, not truncating, keeps the fraction from 0 to 999999 before 1970 too: a quarter
  // second before the epoch is second -1 plus 750000 microseconds, 1969-12-31T23:59:59.750000Z.
  const auto micros = std::chrono::floor<std::chrono::microseconds>(time);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  return fmt::format("{}.{:06d}Z", DateTimeText(seconds), (micros - seconds).count());
}

}  // namespace qavo
