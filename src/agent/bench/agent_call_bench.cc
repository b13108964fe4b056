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
// call from the side-by-side benchmark, which alternates the forms of the
// call in one loop so that the load of the moment favours none of them.

#include <time.h>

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
#include <vector>

#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "agent/agent_call_interceptor.h"
#include "agent/agent_call_latency.h"
#include "agent/grpc_agent.h"
#include "base/build_version.h"
#include "logging/logger_impl.h"
#include "metrics/http_exporter.h"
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

// One simulated machine, a logger and an exporter with the latency
// histogram, shared by every benchmark of the run. The exporter does not
// serve; the histogram records the latency samples all the same.
struct Bench {
  Bench()
      : log_stream(&discard),
        logger(NewLogger(log_stream, "app", "agent_call_bench")),
        exporter(std::make_shared<metrics::HttpExporter>("127.0.0.1:0", "/metrics", logger)),
        latency(RegisterAgentLatencyHistogram(*exporter, *logger)) {
    yornsim::GeneratorOptions options;
    options.version = std::string(kVersion);
    // The hung-call benchmark reads the journal while the call waits; a
    // short one keeps those reads cheap.
    yornsim::FleetOptions fleet_options;
    fleet_options.journal_memory_limit = 256 << 10;
    fleet = yornsim::Fleet::Start(yornsim::GenerateFleet(options), fleet_options).value();
    address = fleet->Address(kMachine).value();
  }

  std::unique_ptr<GrpcAgent> DialAgent(bool ignore_version) const {
    GrpcAgentOptions options;
    options.logger = logger;
    options.latency = latency;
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
  std::shared_ptr<metrics::HistogramVec> latency;
  std::unique_ptr<yornsim::Fleet> fleet;
  std::string address;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

// A stub of its own for the bare calls, on a connection like the agent's.
std::unique_ptr<yorngrpc::InfoService::Stub> BareStub() {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return yorngrpc::InfoService::NewStub(
      grpc::CreateCustomChannel(TheBench().address, grpc::InsecureChannelCredentials(), arguments));
}

// The generated stub's call with the deadline the agent would give it.
bool BareGetInfo(yorngrpc::InfoService::Stub& stub) {
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(240));
  yorngrpc::InfoReply reply;
  return stub.GetInfo(&call, yorngrpc::InfoRequest(), &reply).ok();
}

// The same call through the agent-call interceptor alone: its log record
// and latency sample, without the agent's own work.
bool InterceptedGetInfo(const GrpcClientInterceptor& interceptor, yorngrpc::InfoService::Stub& stub) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(240));
  yorngrpc::InfoReply reply;
  return interceptor
      .UnaryClientInterceptor(ctx, "/yorngrpc.InfoService/GetInfo", reply,
                              [&](grpc::ClientContext* call) { return stub.GetInfo(call, yorngrpc::InfoRequest(), &reply); })
      .has_value();
}

GrpcClientInterceptor BenchInterceptor() {
  const Bench& bench = TheBench();
  return GrpcClientInterceptor(std::string(kMachine), bench.address, bench.logger, bench.latency);
}

void BM_BareStubGetInfo(benchmark::State& state) {
  const auto stub = BareStub();
  for (auto _ : state) {
    if (!BareGetInfo(*stub)) state.SkipWithError("GetInfo failed");
  }
}
BENCHMARK(BM_BareStubGetInfo)->UseRealTime();

void BM_InterceptedStubGetInfo(benchmark::State& state) {
  const auto stub = BareStub();
  const GrpcClientInterceptor interceptor = BenchInterceptor();
  for (auto _ : state) {
    if (!InterceptedGetInfo(interceptor, *stub)) state.SkipWithError("GetInfo failed");
  }
}
BENCHMARK(BM_InterceptedStubGetInfo)->UseRealTime();

void RunAgentGetInfo(benchmark::State& state, bool ignore_version) {
  const auto agent = TheBench().DialAgent(ignore_version);
  for (auto _ : state) {
    if (!agent->GetInfo(Context::Background())) state.SkipWithError("GetInfo failed");
  }
}

void BM_AgentGetInfoNoVersionCheck(benchmark::State& state) { RunAgentGetInfo(state, true); }
BENCHMARK(BM_AgentGetInfoNoVersionCheck)->UseRealTime();

void BM_AgentGetInfoWithVersionCheck(benchmark::State& state) { RunAgentGetInfo(state, false); }
BENCHMARK(BM_AgentGetInfoWithVersionCheck)->UseRealTime();

// Wall and CPU time of this thread, in microseconds, between two readings.
class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(ThreadCpuTime()) {}

  // Adds the time since the last reading to `wall` and `cpu`.
  void Lap(double& wall, double& cpu) {
    const auto wall_now = std::chrono::steady_clock::now();
    const auto cpu_now = ThreadCpuTime();
    wall += std::chrono::duration<double, std::micro>(wall_now - wall_).count();
    cpu += std::chrono::duration<double, std::micro>(cpu_now - cpu_).count();
    wall_ = wall_now;
    cpu_ = cpu_now;
  }

 private:
  static std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  std::chrono::steady_clock::time_point wall_;
  std::chrono::nanoseconds cpu_;
};

// The three forms of the call in turn in one loop, so that a change of the
// machine's load meets all three alike: the fairest comparison on a busy
// machine. Reports each form's wall and CPU time per call in microseconds.
void BM_GetInfoSideBySide(benchmark::State& state) {
  const auto stub = BareStub();
  const GrpcClientInterceptor interceptor = BenchInterceptor();
  const auto agent = TheBench().DialAgent(true);
  double bare = 0, bare_cpu = 0, intercepted = 0, intercepted_cpu = 0, wrapped = 0, wrapped_cpu = 0;
  for (auto _ : state) {
    Stopwatch watch;
    const bool bare_ok = BareGetInfo(*stub);
    watch.Lap(bare, bare_cpu);
    const bool intercepted_ok = InterceptedGetInfo(interceptor, *stub);
    watch.Lap(intercepted, intercepted_cpu);
    const bool wrapped_ok = agent->GetInfo(Context::Background()).has_value();
    watch.Lap(wrapped, wrapped_cpu);
    if (!bare_ok || !intercepted_ok || !wrapped_ok) state.SkipWithError("GetInfo failed");
  }
  const auto per_call = [](double total) { return benchmark::Counter(total, benchmark::Counter::kAvgIterations); };
  state.counters["bare_us"] = per_call(bare);
  state.counters["bare_cpu_us"] = per_call(bare_cpu);
  state.counters["icpt_us"] = per_call(intercepted);
  state.counters["icpt_cpu_us"] = per_call(intercepted_cpu);
  state.counters["agent_us"] = per_call(wrapped);
  state.counters["agent_cpu_us"] = per_call(wrapped_cpu);
}
BENCHMARK(BM_GetInfoSideBySide)->UseRealTime();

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

// Prints the table as usual and keeps, for the summary, each benchmark's
// real time per iteration and counters; with repetitions the medians,
// reported after the single runs, win.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      const std::string name = run.run_name.str();
      values_[name] = run.GetAdjustedRealTime();
      for (const auto& [counter, value] : run.counters) values_[name + ":" + counter] = value;
    }
  }

  void PrintSummary() const {
    const std::string side = "BM_GetInfoSideBySide/real_time:";
    const double bare = Find(side + "bare_us");
    const double intercepted = Find(side + "icpt_us");
    const double wrapped = Find(side + "agent_us");
    if (bare > 0 && intercepted > 0 && wrapped > 0) {
      std::printf("GetInfo side by side, per call: bare stub %.0f us (CPU %.0f us), interceptor only %.0f us "
                  "(CPU %.0f us), GrpcAgent without version check %.0f us (CPU %.0f us)\n",
                  bare, Find(side + "bare_cpu_us"), intercepted, Find(side + "icpt_cpu_us"), wrapped,
                  Find(side + "agent_cpu_us"));
      std::printf("GrpcAgent / bare stub: %.3f (wrapper adds %.1f%%, the interceptor alone %.1f%%)\n",
                  wrapped / bare, (wrapped / bare - 1) * 100, (intercepted / bare - 1) * 100);
    }
    const double unchecked = Find("BM_AgentGetInfoNoVersionCheck/real_time");
    const double checked = Find("BM_AgentGetInfoWithVersionCheck/real_time");
    if (unchecked > 0 && checked > 0) {
      std::printf("the version check adds %.0f us, %.1f%%, to an operation (one more round trip)\n",
                  (checked - unchecked) / 1000, (checked / unchecked - 1) * 100);
    }
  }

 private:
  double Find(const std::string& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? 0 : found->second;
  }

  std::map<std::string, double> values_;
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
