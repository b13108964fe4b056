/*
 * Compares DurationText's exact output with a table that has entries on both sides of the steps
 * from ns to µs, ms, seconds and minutes. Positive entries are checked a second time negated, so
 * one row covers both signs.
 */
#include "base/text/duration_text.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace qavo {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The text views a string literal, which lives as long as the program, so the table can be
// constexpr.
struct DurationCase {
  nanoseconds duration;
  std::string_view text;
};

TEST(DurationTextTest, AcrossUnits) {
  // The last two rows differ in the sign and the final digit: the minimum's magnitude, 2^63 ns, is
  // one more than the maximum.
  static constexpr DurationCase kCases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(850), "850ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1'000), "1µs"},
      {nanoseconds(1'100), "1.1µs"},
      {nanoseconds(41'700), "41.7µs"},
      {nanoseconds(999'999), "999.999µs"},
      {milliseconds(1), "1ms"},
      {microseconds(2'200), "2.2ms"},
      {microseconds(350'200), "350.2ms"},
      {nanoseconds(999'999'999), "999.999999ms"},
      {seconds(1), "1s"},
      {milliseconds(1'500), "1.5s"},
      {milliseconds(3'300), "3.3s"},
      {seconds(59), "59s"},
      {seconds(60), "1m0s"},
      {seconds(90), "1m30s"},
      {minutes(4) + milliseconds(5'001), "4m5.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {hours(1), "1h0m0s"},
      {hours(2), "2h0m0s"},
      {hours(1) + seconds(1), "1h0m1s"},
      {hours(5) + minutes(6) + milliseconds(7'001), "5h6m7.001s"},
      {hours(48), "48h0m0s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const DurationCase& c : kCases) {
    EXPECT_EQ(DurationText(c.duration), c.text);
    // Zero is left out because its text takes no minus, the minimum because negating it would
    // overflow.
    if (c.duration > nanoseconds::zero()) {
      EXPECT_EQ(DurationText(-c.duration), "-" + std::string(c.text));
    }
  }
}

}  // namespace
}  // namespace qavo
