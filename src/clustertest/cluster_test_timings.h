// The fixed waits of the cluster tests, given to the run controller at
// construction; tests shorten them.
//
// Thread-safety: a plain value.
#pragma once

#include <chrono>

#include "yorn/gw_traffic_run.h"
#include "yorn/qcu_link_traffic.h"

namespace qavo {

struct ClusterTestTimings {
  // How long one run may take, all its tests together.
  std::chrono::nanoseconds run_deadline = std::chrono::seconds(2000);
  // The status polls of the traffic test's runs.
  TrafficRunTimings qcu_link_traffic;
  // The status polls of the gateway traffic test's pairs.
  GwTrafficTimings gw_traffic;
};

}  // namespace qavo
