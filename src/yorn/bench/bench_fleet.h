// What the fabric core's benchmarks start from: a generated fleet serving
// in this process (or in a child process, fleet_process.h), a fabric core
// with every machine registered under its own name (version checking off,
// connections up), channels for bare gRPC calls to the same machines, and
// the median of timed rounds.
//
// Thread-safety: set-up for one benchmark thread.
#pragma once

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/call_queue.h"
#include "agent/grpc_agent_factory.h"
#include "base/async/context.h"
#include "base/async/executor.h"
#include "base/error/error.h"
#include "logging/logger_impl.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn-sim/fleet/open_file_limit.h"
#include "yorn/bench/fleet_process.h"
#include "yorn/fabric_core.h"

namespace qavo::bench {

// One connection per machine, as each agent connection has.
inline std::shared_ptr<grpc::Channel> ChannelTo(const std::string& address) {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
}

struct BenchFleet {
  // Outlive the core: the executor runs its CPU work, the queue carries its
  // agents' calls.
  std::unique_ptr<Executor> executor = std::make_unique<Executor>(Executor::kFanOutSlots);
  std::unique_ptr<CallQueue> calls = std::make_unique<CallQueue>();
  // Empty when the fleet serves from a process of its own.
  std::unique_ptr<yornsim::Fleet> fleet;
  // Shared, so that a link tuner can hold it as the process's tuning does.
  std::shared_ptr<FabricCore> core;
  // Machine ids in fleet order, and a bare channel to each (none when the
  // fleet serves from a process of its own).
  std::vector<std::string> machines;
  std::vector<std::shared_ptr<grpc::Channel>> channels;
};

// Registers `machines`, served at `host`, with `core` under their own
// names, version checking off.
inline Result<void> OpenMachines(FabricCore& core, const std::string& host,
                                 std::span<const yornsim::MachineListener> machines) {
  for (const yornsim::MachineListener& machine : machines) {
    const auto port = static_cast<std::uint32_t>(machine.port);
    if (Result<void> opened = core.OpenAgent(AgentID(machine.id), host, port, "", true); !opened) {
      return Fail(opened.error());
    }
  }
  return {};
}

// Gives `bench` its fabric core, with `machines` registered.
inline Result<void> StartCore(BenchFleet& bench, const std::string& host,
                              const std::vector<yornsim::MachineListener>& machines, const LoggerPtr& logger,
                              FabricCoreTimings timings) {
  bench.core = std::make_shared<FabricCore>(logger, nullptr, GrpcAgentFactory(logger, nullptr, *bench.calls),
                                            *bench.executor, timings);
  if (Result<void> opened = OpenMachines(*bench.core, host, machines); !opened) return Fail(opened.error());
  for (const yornsim::MachineListener& machine : machines) bench.machines.push_back(machine.id);
  return {};
}

inline Result<BenchFleet> StartBenchFleet(const yornsim::GeneratorOptions& options, const LoggerPtr& logger,
                                          FabricCoreTimings timings = {}) {
  BenchFleet bench;
  auto fleet = yornsim::Fleet::Start(yornsim::GenerateFleet(options));
  if (!fleet) return Fail(fleet.error());
  bench.fleet = std::move(*fleet);
  if (Result<void> started = StartCore(bench, bench.fleet->host(), bench.fleet->Machines(), logger, timings);
      !started) {
    return Fail(started.error());
  }
  for (const std::string& machine : bench.machines) {
    bench.channels.push_back(ChannelTo(bench.fleet->Address(machine).value()));
  }
  return bench;
}

// A fabric core over the machines that `fleet`, a fleet in a process of
// its own, serves; `fleet` stays empty.
inline Result<BenchFleet> StartBenchCore(const FleetProcess& fleet, const LoggerPtr& logger,
                                         FabricCoreTimings timings = {}) {
  BenchFleet bench;
  if (Result<void> started = StartCore(bench, fleet.host(), fleet.machines(), logger, timings); !started) {
    return Fail(started.error());
  }
  return bench;
}

// Every wait of the fabric core at zero, so that a benchmark measures work,
// not sleeps: the link training polls once and finalises, the gateway links
// are not waited for.
inline FabricCoreTimings ZeroWaitTimings() {
  FabricCoreTimings timings;
  timings.qcu_link_training = {.pre_wait = {}, .max_training_wait = {}, .status_check_interval = {}, .max_attempts = 1};
  timings.gateway_links.poll_period = {};
  timings.gateway_links.settle_wait = {};
  return timings;
}

// A generated fleet of `domains` QCU-link domains of `machines_per_domain`
// machines, its fabric core with `timings`; none, with the reason on
// standard error, when it cannot start.
inline std::optional<BenchFleet> StartGeneratedFleet(int domains, int machines_per_domain, const LoggerPtr& logger,
                                                     FabricCoreTimings timings = {}) {
  yornsim::GeneratorOptions options;
  options.domains = domains;
  options.machines_per_domain = machines_per_domain;
  Result<BenchFleet> started = StartBenchFleet(options, logger, timings);
  if (!started) {
    std::cerr << started.error().message() << "\n";
    return std::nullopt;
  }
  return std::move(*started);
}

// The process-wide set-up of a benchmark over a fleet: gRPC's own log
// silenced and the open-file limit raised (every machine is a listener and
// every channel a file). False, with the reason on standard error, when the
// limit cannot be raised.
inline bool PrepareBenchProcess() {
  gpr_set_log_function([](gpr_log_func_args*) {});
  if (auto raised = yornsim::RaiseOpenFileLimit(); !raised) {
    std::cerr << raised.error().message() << "\n";
    return false;
  }
  return true;
}

inline double Median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace qavo::bench
