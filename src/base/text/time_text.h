// The texts of points in time: RFC 3339 to the second, in UTC
// ("2026-12-14T13:50:00Z") or in the local time zone of the process
// ("2026-12-14T14:50:00+01:00", "Z" where the local zone is UTC), and the
// log time stamp in UTC with six fractional digits
// ("2026-12-14T13:50:00.123456Z").
//
// Thread-safety: pure functions; the local form reads the process's time
// zone (TZ), which must not change meanwhile.
#pragma once

#include <chrono>
#include <string>

namespace qavo {

std::string Rfc3339(std::chrono::system_clock::time_point time);
std::string Rfc3339Local(std::chrono::system_clock::time_point time);
std::string LogTimestamp(std::chrono::system_clock::time_point time);

}  // namespace qavo
