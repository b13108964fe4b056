// The text of a duration as the system writes it (Go's time.Duration
// String): "0s" for zero; below one second a decimal number of ns, µs or ms
// ("850ns", "41.7µs", "350.2ms"); from one second on hours, minutes and
// seconds with leading zero units left out ("1.5s", "1m30s", "2h0m0s");
// negative durations with a leading minus.
//
// Thread-safety: pure function.
#pragma once

#include <chrono>
#include <string>

namespace qavo {

std::string DurationText(std::chrono::nanoseconds duration);

}  // namespace qavo
