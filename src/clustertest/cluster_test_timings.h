// The fixed waits of the cluster tests, given to the run controller at
// construction and handed to every test of a run; tests shorten them.
//
// Thread-safety: a plain value.
#pragma once

#include <chrono>

#include "clustertest/traffic/gw_traffic_run.h"
#include "clustertest/traffic/qcu_link_traffic.h"
#include "yorn/gateway/gateway_link_timings.h"
#include "yorn/links/qcu_link_training.h"

namespace qavo {

struct ClusterTestTimings {
  // How long one run may take, all its tests together.
  std::chrono::nanoseconds run_deadline = std::chrono::seconds(2000);
  // The status polls of the traffic test's runs.
  TrafficRunTimings qcu_link_traffic;
  // The status polls of the gateway traffic test's pairs.
  GwTrafficTimings gw_traffic;
  // The gateway link bring-up of the gateway link and sync link tests.
  GatewayLinkTimings gateway_links = {};
  // How long the sync link test lets packetized sync settle on the gateway
  // links before it drives the first pattern.
  std::chrono::nanoseconds sync_gateway_link_wait = std::chrono::seconds(30);
  // The QCU-link training of the link training test.
  QcuLinkTrainingTimings qcu_link_training = {};
};

}  // namespace qavo
