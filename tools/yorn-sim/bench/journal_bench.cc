// Measures what the journal costs while a client sends many large requests:
// starts a fleet in this process, sends N QcuService/Configure requests
// (four QCUs with ten tuned links each) over gRPC, and reports the growth of
// the process's memory against the journal's memory limit.
//
//   yorn_sim_journal_bench --requests 100000 --journal-memory-mib 64
#include <condition_variable>
#include <iostream>
#include <mutex>

#include <fmt/format.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <CLI/CLI.hpp>

#include "base/benchmark_main.h"
#include "yorn-sim/bench/process_figures.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn.grpc.pb.h"

namespace {

namespace sim = qavo::yornsim;

constexpr int kMachines = 8;
// Bounds the calls, and so the client's own memory, that are alive at once; otherwise unanswered
// calls would blur the growth attributed to the journal.
constexpr size_t kInFlight = 256;

yorngrpc::QcuConfigureRequest ConfigureRequest() {
  yorngrpc::QcuConfigureRequest request;
  for (uint32_t hw = 0; hw < 4; ++hw) {
    yorngrpc::QcuConfig& config = *request.add_qcus();
    config.set_qcu_hw_id(hw);
    config.set_dnc_id(hw);
    config.set_phy_id(hw);
    for (const char* id : {"0B", "0C", "1B", "1C", "2A", "2B", "2C", "3A", "3B", "3C"}) {
      yorngrpc::QcuLinkConfig& link = *config.add_links();
      link.set_id(id);
      link.set_enabled(true);
      // The first element is spelt as a std::pair so that the list's type can be deduced; the
      // others convert to it. In all, the request carries 4 x 10 x 3 = 120 tuning values.
      for (auto [parameter, value] : {std::pair{"txeq.main", "20"}, {"txeq.pre", "0"}, {"txeq.post", "16"}}) {
        yorngrpc::QcuLinkTuning& tuning = *link.add_tuning();
        tuning.set_parameter(parameter);
        tuning.set_value(value);
      }
    }
  }
  return request;
}

// Sends `total` requests, at most kInFlight at a time, spread over the
// machines; returns the number of calls that did not reach a machine.
int SendAll(std::vector<std::unique_ptr<yorngrpc::QcuService::Stub>>& stubs,
            const yorngrpc::QcuConfigureRequest& request, int total) {
  // What gRPC writes to during one call. It lives on the heap because the call outlasts the loop
  // iteration that starts it; the callback frees it.
  struct Call {
    grpc::ClientContext context;
    yorngrpc::QcuConfigureReply reply;
  };
  std::mutex mu;
  std::condition_variable changed;
  size_t in_flight = 0;
  int unreached = 0;
  for (int i = 0; i < total; ++i) {
    {
      std::unique_lock lock(mu);
      // The slot is taken under the same lock as the check, before the call starts, so a quick
      // callback cannot decrement the count before it was incremented.
      changed.wait(lock, [&] { return in_flight < kInFlight; });
      ++in_flight;
    }
    auto* call = new Call();
    call->context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    // Calls go round the machines in turn: with 8 stubs, call 9 goes to stub 1. The list must not
    // be empty, and the calls share `request`, which has to stay unchanged until SendAll returns.
    stubs[i % stubs.size()]->async()->Configure(&call->context, &request, &call->reply, [&, call](grpc::Status status) {
      // The status was passed by value, so it stays readable after the call's context and reply
      // are gone.
      delete call;
      std::lock_guard lock(mu);
      // The QCUs are not attached, so the machines refuse the requests; the
      // journal has them all the same.
      if (status.error_code() != grpc::StatusCode::FAILED_PRECONDITION) ++unreached;
      --in_flight;
      // Only the sending thread waits on `changed`, so waking one waiter is enough. The lock is
      // still held, which keeps SendAll from returning and destroying the condition variable
      // during the notification.
      changed.notify_one();
    });
  }
  std::unique_lock lock(mu);
  // The callbacks use this frame's mutex, counters and condition variable, so the last one has to
  // finish before the function returns.
  changed.wait(lock, [&] { return in_flight == 0; });
  // Any status other than FAILED_PRECONDITION has been counted, even OK, so a machine that
  // accepted the configuration would show up here too.
  return unreached;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 100000;
  // The option is in MiB while the journal's limit is in bytes; 64 MiB becomes 64 << 20 = 67108864
  // bytes below.
  size_t journal_mib = sim::Journal::kDefaultMemoryLimit >> 20;
  CLI::App app{"Journal memory benchmark of the simulated fleet"};
  app.add_option("--requests", requests, "Configure requests to send")->check(CLI::PositiveNumber);
  app.add_option("--journal-memory-mib", journal_mib, "The journal's memory limit in MiB")->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;
  gpr_set_log_function([](gpr_log_func_args*) {});

  sim::GeneratorOptions generator;
  generator.machines_per_domain = kMachines;
  sim::FleetOptions fleet_options;
  fleet_options.journal_memory_limit = journal_mib << 20;
  auto fleet = sim::Fleet::Start(sim::GenerateFleet(generator), fleet_options);
  if (!fleet) {
    std::cerr << fleet.error().message() << '\n';
    return 1;
  }
  std::vector<std::unique_ptr<yorngrpc::QcuService::Stub>> stubs;
  for (const sim::MachineListener& machine : (*fleet)->Machines()) {
    stubs.push_back(yorngrpc::QcuService::NewStub(
        grpc::CreateChannel(fmt::format("127.0.0.1:{}", machine.port), grpc::InsecureChannelCredentials())));
  }
  const yorngrpc::QcuConfigureRequest request = ConfigureRequest();
  // As many requests as stubs means one for each machine. Connecting before the first snapshot
  // keeps the cost of channels and their threads out of the measured growth.
  int unreached = SendAll(stubs, request, static_cast<int>(stubs.size()));  // connects every channel
  sim::ProcessFigures before = sim::ReadProcessFigures();
  auto started = std::chrono::steady_clock::now();
  unreached += SendAll(stubs, request, requests);
  // SendAll returns after the last answer, so this covers complete calls and not just their
  // sending.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  sim::ProcessFigures after = sim::ReadProcessFigures();
  sim::JournalStatus journal = (*fleet)->journal().Status();

  // The memory figures are in KiB and are divided by 1024, so growth of 65536 KiB prints as 64.0
  // MiB. The request count leaves out the connecting calls, while the failures include them.
  std::cout << fmt::format("requests                 {} of {} bytes each, in {:.1f} s ({:.0f} requests/s)\n", requests,
                           request.ByteSizeLong(), seconds, static_cast<double>(requests) / seconds)
            << fmt::format("journal                  {} entries kept, {:.1f} MiB counted, limit {} MiB\n",
                           journal.entries, static_cast<double>(journal.bytes) / 1048576.0, journal_mib)
            << fmt::format("calls that failed        {}\n", unreached)
            << fmt::format("process memory growth    {:.1f} MiB ({:.1f} MiB before, {:.1f} MiB after)\n",
                           static_cast<double>(after.rss_kib - before.rss_kib) / 1024.0,
                           static_cast<double>(before.rss_kib) / 1024.0, static_cast<double>(after.rss_kib) / 1024.0);
  // The exit code reflects the calls alone: memory growth beyond the journal's limit is printed
  // for the reader to judge and does not fail the run.
  return unreached == 0 ? 0 : 1;
}
