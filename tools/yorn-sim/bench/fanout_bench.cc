// Measures what a simulated fleet costs and how fast it answers: starts a
// fleet of N machines in this process, reports the memory and threads it
// added per machine, then sends GetInfo to every machine at once, round
// after round, and reports the request rate.
//
//   yorn_sim_fanout_bench --machines 256 --rounds 50
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <CLI/CLI.hpp>

#include "base/benchmark_main.h"
#include "yorn-sim/bench/process_figures.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn-sim/fleet/open_file_limit.h"
#include "yorn.grpc.pb.h"

namespace {

namespace sim = qavo::yornsim;

using sim::ProcessFigures;
using sim::ReadProcessFigures;

// Sends one GetInfo to every stub at once and waits for every answer;
// returns the number of failed calls.
int FanOut(std::vector<std::unique_ptr<yorngrpc::InfoService::Stub>>& stubs) {
  // The callbacks run on gRPC's threads and hold references to these locals, so FanOut must not
  // return before the last callback has counted itself in `done`.
  std::mutex mu;
  std::condition_variable all_done;
  size_t done = 0;
  int failed = 0;
  // A ClientContext serves one call only, so every round makes new ones. The vectors get their
  // full size here and never grow, because the running calls keep pointers to the elements.
  std::vector<grpc::ClientContext> contexts(stubs.size());
  std::vector<yorngrpc::InfoReply> replies(stubs.size());
  yorngrpc::InfoRequest request;
  for (size_t i = 0; i < stubs.size(); ++i) {
    // The deadline bounds the wait below: a machine that does not answer ends as a failed call
    // after 30 seconds instead of blocking the round.
    contexts[i].set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    stubs[i]->async()->GetInfo(&contexts[i], &request, &replies[i], [&](grpc::Status status) {
      std::lock_guard lock(mu);
      if (!status.ok()) ++failed;
      // Notifying under the lock keeps `all_done` alive for the call: the waiter cannot see the
      // final count and return until the mutex is released.
      if (++done == stubs.size()) all_done.notify_one();
    });
  }
  std::unique_lock lock(mu);
  // The predicate covers callbacks that finished before this wait began, and lets an empty list of
  // stubs return at once.
  all_done.wait(lock, [&] { return done == stubs.size(); });
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  int machines = 256;
  int rounds = 50;
  CLI::App app{"Fan-out benchmark of the simulated fleet"};
  app.add_option("--machines", machines, "Machines in the fleet")->check(CLI::PositiveNumber);
  app.add_option("--rounds", rounds, "GetInfo fan-out rounds")->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;

  gpr_set_log_function([](gpr_log_func_args*) {});
  // A limit that cannot be raised is reported but does not end the run. Client and server share
  // this process, so a connection takes two descriptors: 256 machines need 512 for connections
  // alone.
  if (auto raised = sim::RaiseOpenFileLimit(); !raised) std::cerr << raised.error().message() << '\n';

  // The snapshots are taken in order, before the fleet, after its start, after connecting and
  // after the rounds, so that a difference between two of them belongs to the step in between.
  ProcessFigures before = ReadProcessFigures();
  auto started = std::chrono::steady_clock::now();
  sim::GeneratorOptions generator;
  // The per-machine figures below divide by this number, not by the count of listeners.
  generator.machines_per_domain = machines;
  sim::FleetOptions fleet_options;
  // 256 KiB: a small journal keeps recorded requests from swelling the memory figures.
  fleet_options.journal_memory_limit = 256 << 10;
  auto fleet = sim::Fleet::Start(sim::GenerateFleet(generator), fleet_options);
  if (!fleet) {
    std::cerr << fleet.error().message() << '\n';
    return 1;
  }
  // The time includes generating the fleet's description as well as starting it.
  double start_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ProcessFigures with_fleet = ReadProcessFigures();

  std::vector<std::unique_ptr<yorngrpc::InfoService::Stub>> stubs;
  for (const sim::MachineListener& machine : (*fleet)->Machines()) {
    grpc::ChannelArguments arguments;
    // Each channel gets its own subchannel pool instead of the process-wide one, so that no two
    // clients share a connection.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    stubs.push_back(yorngrpc::InfoService::NewStub(grpc::CreateCustomChannel(
        fmt::format("127.0.0.1:{}", machine.port), grpc::InsecureChannelCredentials(), arguments)));
  }
  // Channels connect lazily, on their first call. This untimed round pays for that, but its
  // failures still count.
  int failed = FanOut(stubs);  // connects every channel
  ProcessFigures connected = ReadProcessFigures();

  auto timed = std::chrono::steady_clock::now();
  // A round starts only when the previous one is fully answered, so the time per round is set by
  // the slowest machine in it.
  for (int r = 0; r < rounds; ++r) failed += FanOut(stubs);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - timed).count();
  ProcessFigures after = ReadProcessFigures();

  double n = machines;
  // With 256 machines, 50 rounds in 2 seconds print as 6400 requests/s and 40 ms per round. The
  // fleet lines show growth since the first snapshot, the two client lines the totals of the
  // process.
  std::cout << fmt::format("machines                 {}\n", machines)
            << fmt::format("fleet start              {:.3f} s\n", start_seconds)
            << fmt::format("fleet memory             {} KiB ({:.1f} KiB per machine)\n",
                           with_fleet.rss_kib - before.rss_kib,
                           static_cast<double>(with_fleet.rss_kib - before.rss_kib) / n)
            << fmt::format("fleet threads            {} ({:.3f} per machine)\n", with_fleet.threads - before.threads,
                           static_cast<double>(with_fleet.threads - before.threads) / n)
            << fmt::format("with connected clients   {} KiB, {} threads\n", connected.rss_kib, connected.threads)
            << fmt::format("after the rounds         {} KiB, {} threads\n", after.rss_kib, after.threads)
            << fmt::format("GetInfo fan-out          {} rounds in {:.3f} s: {:.0f} requests/s, {:.2f} ms per round\n",
                           rounds, seconds, rounds * n / seconds, 1000 * seconds / rounds)
            << fmt::format("failed calls             {}\n", failed);
  return failed == 0 ? 0 : 1;
}
