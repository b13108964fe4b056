// The fixed waits of the cluster tests, given to the run controller at
// construction; tests shorten them.
//
// Thread-safety: a plain value.
#pragma once

#include <chrono>

namespace qavo {

struct ClusterTestTimings {
  // How long one run may take, all its tests together.
  std::chrono::nanoseconds run_deadline = std::chrono::seconds(2000);
};

}  // namespace qavo
