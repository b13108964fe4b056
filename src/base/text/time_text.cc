#include "base/text/time_text.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace qavo {
namespace {

// Writes `value` in exactly `width` decimal digits at `to`; returns the end.
char* WriteFixedDigits(char* to, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    to[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return to + width;
}

// Appends the UTC date and time to the second, without a zone:
// 2006-01-02T15:04:05. Every log record is stamped through here, so it is
// written digit by digit. The system clock's nanoseconds span the years
// 1677 to 2262: the year always has four digits.
void AppendDateTime(std::string& out, std::chrono::sys_seconds time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  char text[19];
  char* end = WriteFixedDigits(text, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  *end++ = '-';
  end = WriteFixedDigits(end, static_cast<unsigned>(date.month()), 2);
  *end++ = '-';
  end = WriteFixedDigits(end, static_cast<unsigned>(date.day()), 2);
  *end++ = 'T';
  end = WriteFixedDigits(end, static_cast<unsigned>(clock.hours().count()), 2);
  *end++ = ':';
  end = WriteFixedDigits(end, static_cast<unsigned>(clock.minutes().count()), 2);
  *end++ = ':';
  end = WriteFixedDigits(end, static_cast<unsigned>(clock.seconds().count()), 2);
  out.append(text, end);
}

}  // namespace

std::string Rfc3339(std::chrono::system_clock::time_point time) {
  std::string text;
  AppendDateTime(text, std::chrono::floor<std::chrono::seconds>(time));
  return text + "Z";
}

std::string Rfc3339Local(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t since_epoch = std::chrono::system_clock::to_time_t(seconds);
  std::tm local{};
  if (::localtime_r(&since_epoch, &local) == nullptr) return Rfc3339(time);
  const long offset = local.tm_gmtoff;
  std::string text;
  AppendDateTime(text, seconds + std::chrono::seconds(offset));
  if (offset == 0) return text + "Z";
  const auto minutes = static_cast<unsigned>(std::labs(offset) / 60);
  char zone[6] = {offset < 0 ? '-' : '+'};
  char* end = WriteFixedDigits(zone + 1, minutes / 60, 2);
  *end++ = ':';
  end = WriteFixedDigits(end, minutes % 60, 2);
  text.append(zone, end);
  return text;
}

std::string LogTimestamp(std::chrono::system_clock::time_point time) {
  const auto micros = std::chrono::floor<std::chrono::microseconds>(time);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  std::string text;
  text.reserve(27);
  AppendDateTime(text, seconds);
  char fraction[8] = {'.'};
  char* end = WriteFixedDigits(fraction + 1, static_cast<unsigned>((micros - seconds).count()), 6);
  *end++ = 'Z';
  text.append(fraction, end);
  return text;
}

}  // namespace qavo
