// What the agent connection adds to a call: one GetInfo round trip to a
// simulated agent through GrpcAgent (interceptor, log record, latency
// sample, error mapping) against the same call on a bare generated stub, in
// the same run; the cost of the version check that precedes every
// operation; and how long a call to a hung agent takes to end once its
// caller cancels it.
//
// Run: qavo_agent_bench --benchmark_repetitions=10
//   --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true
// The summary after the table gives the wrapper's overhead over the bare
// call, from the medians when repeated; interleaving keeps the load of the
// moment from favouring one of them.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "agent/grpc_agent.h"
#include "app/logger_impl.h"
#include "base/build_version.h"
#include "metrics/http_exporter.h"
#include "rpc/agent_call_interceptor.h"
#include "yorn-sim/fleet.h"
#include "yorn-sim/generator.h"
#include "yorn.grpc.pb.h"

namespace qavo {
namespace {

constexpr std::string_view kMachine = "d0-m0";
constexpr std::string_view kHungMethod = "QcuService/GetQCUStatus";

// Swallows the log records, so that the figures show the cost of making
// them rather than of a terminal.
class DiscardBuffer final : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize size) override { return size; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// One simulated machine, a logger and an exporter shared by every
// benchmark of the run. The exporter does not serve; it records the
// latency samples all the same.
struct Bench {
  Bench()
      : log_stream(&discard),
        logger(NewLogger(log_stream, "app", "agent_call_bench")),
        exporter(std::make_shared<metrics::HttpExporter>("127.0.0.1:0", "/metrics", logger)) {
    yornsim::GeneratorOptions options;
    options.version = std::string(kVersion);
    // The hung-call benchmark reads the journal while the call waits; a
    // short one keeps those reads cheap.
    yornsim::FleetOptions fleet_options;
    fleet_options.journal_capacity = 1024;
    fleet = yornsim::Fleet::Start(yornsim::GenerateFleet(options), fleet_options).value();
    address = fleet->Address(kMachine).value();
  }

  std::unique_ptr<GrpcAgent> DialAgent(bool ignore_version) const {
    GrpcAgentOptions options;
    options.logger = logger;
    options.exporter = exporter;
    options.qavo_version = std::string(kVersion);
    options.ignore_version = ignore_version;
    auto agent = GrpcAgent::New(AgentID(std::string(kMachine)), address, options).value();
    (void)agent->Dial();
    return agent;
  }

  DiscardBuffer discard;
  std::ostream log_stream;
  LoggerPtr logger;
  metrics::ExporterPtr exporter;
  std::unique_ptr<yornsim::Fleet> fleet;
  std::string address;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_BareStubGetInfo(benchmark::State& state) {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub = yorngrpc::InfoService::NewStub(
      grpc::CreateCustomChannel(TheBench().address, grpc::InsecureChannelCredentials(), arguments));
  for (auto _ : state) {
    grpc::ClientContext call;
    call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(240));
    yorngrpc::InfoReply reply;
    if (!stub->GetInfo(&call, yorngrpc::InfoRequest(), &reply).ok()) state.SkipWithError("GetInfo failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_BareStubGetInfo)->UseRealTime();

// The bare call through the agent-call interceptor alone: its log record
// and latency sample, without the agent's own work.
void BM_InterceptedStubGetInfo(benchmark::State& state) {
  Bench& bench = TheBench();
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub = yorngrpc::InfoService::NewStub(
      grpc::CreateCustomChannel(bench.address, grpc::InsecureChannelCredentials(), arguments));
  const GrpcClientInterceptor interceptor(std::string(kMachine), bench.address, bench.logger, bench.exporter.get());
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(240));
  for (auto _ : state) {
    yorngrpc::InfoReply reply;
    const auto called = interceptor.UnaryClientInterceptor(
        ctx, "/yorngrpc.InfoService/GetInfo", reply,
        [&](grpc::ClientContext* call) { return stub->GetInfo(call, yorngrpc::InfoRequest(), &reply); });
    if (!called) state.SkipWithError(called.error().message().c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_InterceptedStubGetInfo)->UseRealTime();

void RunAgentGetInfo(benchmark::State& state, bool ignore_version) {
  const auto agent = TheBench().DialAgent(ignore_version);
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto reply = agent->GetInfo(ctx);
    if (!reply) state.SkipWithError(reply.error().message().c_str());
    benchmark::DoNotOptimize(reply);
  }
}

void BM_AgentGetInfoNoVersionCheck(benchmark::State& state) { RunAgentGetInfo(state, true); }
BENCHMARK(BM_AgentGetInfoNoVersionCheck)->UseRealTime();

void BM_AgentGetInfoWithVersionCheck(benchmark::State& state) { RunAgentGetInfo(state, false); }
BENCHMARK(BM_AgentGetInfoWithVersionCheck)->UseRealTime();

void BM_AgentCheckVersion(benchmark::State& state) {
  const auto agent = TheBench().DialAgent(false);
  const Context ctx = Context::Background();
  for (auto _ : state) {
    if (auto checked = agent->CheckVersion(ctx); !checked) state.SkipWithError(checked.error().message().c_str());
  }
}
BENCHMARK(BM_AgentCheckVersion)->UseRealTime();

// The sequence number of the last request the fleet received.
uint64_t LastSeq(yornsim::Fleet& fleet) {
  const auto entries = fleet.journal().Entries();
  return entries.empty() ? 0 : entries.back().seq;
}

// From the caller's cancel to the hung call's return.
void BM_HungAgentCancelLatency(benchmark::State& state) {
  Bench& bench = TheBench();
  const auto agent = bench.DialAgent(true);
  yornsim::FaultRule hang;
  hang.machine = std::string(kMachine);
  hang.method = std::string(kHungMethod);
  hang.hang = true;
  (void)bench.fleet->SetFault(hang);
  for (auto _ : state) {
    const Context ctx = Context::Background().WithCancel();
    const uint64_t mark = LastSeq(*bench.fleet);
    auto call = std::async(std::launch::async, [&] { return agent->GetQCUStatus(ctx); });
    // The call is in flight once the agent has seen it; its journal tells.
    yornsim::JournalFilter received;
    received.method = std::string(kHungMethod);
    received.after = mark;
    while (bench.fleet->journal().Entries(received).empty()) {
      if (call.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    ctx.Cancel();
    const auto status = call.get();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (status || status.error().code() != grpc::StatusCode::CANCELLED) {
      state.SkipWithError("the hung call did not end cancelled");
      break;
    }
  }
  (void)bench.fleet->RemoveFault(kMachine, kHungMethod);
}
BENCHMARK(BM_HungAgentCancelLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Prints the table as usual and keeps each benchmark's real time per
// iteration for the summary.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median, reported after the single runs, wins.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (single || median) per_iteration_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }

  void PrintSummary() const {
    const double bare = Find("BM_BareStubGetInfo/real_time");
    const double intercepted = Find("BM_InterceptedStubGetInfo/real_time");
    const double wrapped = Find("BM_AgentGetInfoNoVersionCheck/real_time");
    const double checked = Find("BM_AgentGetInfoWithVersionCheck/real_time");
    if (bare > 0 && wrapped > 0) {
      std::printf("GetInfo through GrpcAgent without version check / bare stub: %.3f (wrapper adds %.1f%%)\n",
                  wrapped / bare, (wrapped / bare - 1) * 100);
    }
    if (bare > 0 && intercepted > 0) {
      std::printf("of which the call interceptor alone (log record, latency sample): %.1f%%\n",
                  (intercepted / bare - 1) * 100);
    }
    if (wrapped > 0 && checked > 0) {
      std::printf("version check adds %.1f%% to an operation (one more round trip)\n",
                  (checked / wrapped - 1) * 100);
    }
  }

 private:
  double Find(const std::string& name) const {
    const auto found = per_iteration_.find(name);
    return found == per_iteration_.end() ? 0 : found->second;
  }

  std::map<std::string, double> per_iteration_;
};

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qavo::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
