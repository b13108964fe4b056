/*
 * Checks the UTC, local and log texts of fixed points in time. The UTC cases run each point
 * through two functions; the local cases hold a TimeZone object while they call Rfc3339Local. That
 * object changes TZ for the whole process, so it must outlive the call.
 */
#include "base/text/time_text.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qavo {
namespace {

using std::chrono::sys_days;

// Counts from midnight UTC. The sum is in nanoseconds, and a system clock with coarser ticks would
// not accept it without the cast.
std::chrono::system_clock::time_point At(std::chrono::year_month_day date, std::chrono::nanoseconds time_of_day) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys_days(date) + time_of_day);
}

struct TimeTextCase {
  std::chrono::system_clock::time_point time;
  std::string_view rfc3339;
  std::string_view log_timestamp;
};

TEST(TimeTextTest, UtcTextsTruncateTheFraction) {
  using namespace std::chrono_literals;
  using std::chrono::December;
  using std::chrono::January;
  const TimeTextCase cases[] = {
      {At(2026y / December / 14, 13h + 50min), "2026-12-14T13:50:00Z", "2026-12-14T13:50:00.000000Z"},
      {At(2026y / December / 14, 13h + 50min + 123456789ns), "2026-12-14T13:50:00Z", "2026-12-14T13:50:00.123456Z"},
      {At(2006y / January / 2, 15h + 4min + 5s + 999999999ns), "2006-01-02T15:04:05Z", "2006-01-02T15:04:05.999999Z"},
      {At(1970y / January / 1, 0ns), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000000Z"},
      // Before 1970 the fraction still counts forward from the second.
      {At(1969y / December / 31, 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.500000Z"},
      {At(2024y / std::chrono::February / 29, 23h + 59min + 59s), "2024-02-29T23:59:59Z",
       "2024-02-29T23:59:59.000000Z"},
  };
  for (const TimeTextCase& c : cases) {
    EXPECT_EQ(Rfc3339(c.time), c.rfc3339);
    EXPECT_EQ(LogTimestamp(c.time), c.log_timestamp);
  }
}

// Sets the process's time zone for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    // Copied, because setenv may change the storage that getenv points to.
    if (old != nullptr) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set, so that the destructor removes the variable instead of leaving an
  // empty one.
  std::optional<std::string> old_;
};

TEST(TimeTextTest, LocalTextsCarryTheZonesOffset) {
  using namespace std::chrono_literals;
  using std::chrono::December;
  const auto time = At(2026y / December / 14, 13h + 50min + 700ms);
  // POSIX zone texts count hours west of UTC as positive: EST5 is -05:00, and LINT-14 is +14:00,
  // which moves 13:50 to 03:50 on the next day.
  const struct {
    const char* tz;
    std::string_view text;
  } cases[] = {
      {"UTC0", "2026-12-14T13:50:00Z"},         {"CET-1", "2026-12-14T14:50:00+01:00"},
      {"EST5", "2026-12-14T08:50:00-05:00"},    {"IST-5:30", "2026-12-14T19:20:00+05:30"},
      {"NST3:30", "2026-12-14T10:20:00-03:30"}, {"LINT-14", "2026-12-15T03:50:00+14:00"},
  };
  for (const auto& c : cases) {
    const TimeZone zone(c.tz);
    EXPECT_EQ(Rfc3339Local(time), c.text) << c.tz;
  }
}

}  // namespace
}  // namespace qavo
