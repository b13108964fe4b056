// A generated fleet serving in a child process of its own, as machines
// serve the controller from elsewhere: the benchmark's process then holds
// only the controller's side of every connection, its threads, timers and
// open files, and the fleet's serving work is not counted as its own.
//
// Start it before the benchmark's process starts any thread or any gRPC
// work: the child is forked and brings up gRPC for itself.
//
// Thread-safety: set-up for one benchmark thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/error/error.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"

namespace qavo::bench {

class FleetProcess {
 public:
  // Forks a child that starts the fleet `options` generates and serves it
  // until this object is gone; returns once every machine listens.
  static Result<std::unique_ptr<FleetProcess>> Start(const yornsim::GeneratorOptions& options);

  ~FleetProcess();
  FleetProcess(const FleetProcess&) = delete;
  FleetProcess& operator=(const FleetProcess&) = delete;

  const std::string& host() const { return host_; }
  // In fleet order.
  const std::vector<yornsim::MachineListener>& machines() const { return machines_; }

 private:
  explicit FleetProcess(pid_t child);

  // Killed when this object goes.
  pid_t child_;
  std::string host_;
  std::vector<yornsim::MachineListener> machines_;
};

}  // namespace qavo::bench
