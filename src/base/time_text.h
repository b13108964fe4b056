// The texts of points in time, always in UTC: RFC 3339 to the second
// ("2026-12-14T13:50:00Z") and the log time stamp with six fractional
// digits ("2026-12-14T13:50:00.123456Z").
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <string>

namespace qavo {

std::string Rfc3339(std::chrono::system_clock::time_point time);
std::string LogTimestamp(std::chrono::system_clock::time_point time);

}  // namespace qavo
