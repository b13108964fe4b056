// What the agent connection adds to a call: one GetInfo round trip to a
// simulated agent through GrpcAgent (interceptor, log record, latency
// sample, error mapping) against the same call on a bare generated stub, in
// the same run; the cost of the version check that precedes every
// operation; and how long a call to a hung agent takes to end once its
// caller cancels it.
//
// Run: qavo_agent_bench --benchmark_report_aggregates_only=true
// The side-by-side benchmark alternates the forms of the call in one loop,
// so that the load of the moment favours none of them, and repeats itself;
// the summary after the table ends with the line
//   agent wrapper/bare ratio: R
// R being the median over the repetitions of the ratio of GrpcAgent's
// GetInfo (version check off) to the bare stub's, in wall time.

#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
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
#include "agent/call_queue.h"
#include "agent/grpc_agent.h"
#include "base/benchmark_main.h"
#include "base/build_version.h"
#include "logging/logger_impl.h"
#include "metrics/http_exporter.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"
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
    options.calls = calls.get();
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
  std::unique_ptr<CallQueue> calls = std::make_unique<CallQueue>();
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
      .UnaryClientInterceptor(
          ctx, "/yorngrpc.InfoService/GetInfo", reply,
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
// machine. Each form takes each place in the turn equally often. Reports
// each form's wall and CPU time per call in microseconds, and the ratio of
// the wrapper's wall time to the bare call's over this repetition, whose
// median over the repetitions is the figure the summary ends with.
constexpr int kSideBySideRepetitions = 15;

void BM_GetInfoSideBySide(benchmark::State& state) {
  const auto stub = BareStub();
  const GrpcClientInterceptor interceptor = BenchInterceptor();
  const auto agent = TheBench().DialAgent(true);
  struct Form {
    std::function<bool()> call;
    double wall = 0;
    double cpu = 0;
  };
  std::array<Form, 3> forms = {
      Form{.call = [&] { return BareGetInfo(*stub); }},
      Form{.call = [&] { return InterceptedGetInfo(interceptor, *stub); }},
      Form{.call = [&] { return agent->GetInfo(Context::Background()).has_value(); }},
  };
  std::size_t turn = 0;
  for (auto _ : state) {
    Stopwatch watch;
    for (std::size_t place = 0; place < forms.size(); ++place) {
      Form& form = forms[(turn + place) % forms.size()];
      const bool ok = form.call();
      watch.Lap(form.wall, form.cpu);
      if (!ok) state.SkipWithError("GetInfo failed");
    }
    ++turn;
  }
  const auto per_call = [](double total) { return benchmark::Counter(total, benchmark::Counter::kAvgIterations); };
  const auto& [bare, intercepted, wrapped] = forms;
  state.counters["bare_us"] = per_call(bare.wall);
  state.counters["bare_cpu_us"] = per_call(bare.cpu);
  state.counters["icpt_us"] = per_call(intercepted.wall);
  state.counters["icpt_cpu_us"] = per_call(intercepted.cpu);
  state.counters["agent_us"] = per_call(wrapped.wall);
  state.counters["agent_cpu_us"] = per_call(wrapped.cpu);
  state.counters["ratio"] = bare.wall > 0 ? wrapped.wall / bare.wall : 0;
}
BENCHMARK(BM_GetInfoSideBySide)->UseRealTime()->Repetitions(kSideBySideRepetitions);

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
// real time per iteration and counters by the benchmark's function name;
// with repetitions the medians, reported after the single runs, win.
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
      const std::string& name = run.run_name.function_name;
      values_[name] = run.GetAdjustedRealTime();
      for (const auto& [counter, value] : run.counters) values_[name + ":" + counter] = value;
    }
  }

  // Ends with the line "agent wrapper/bare ratio: R", the median of the
  // side-by-side benchmark's per-repetition ratios.
  void PrintSummary() const {
    const std::string side = "BM_GetInfoSideBySide:";
    const double bare = Find(side + "bare_us");
    const double intercepted = Find(side + "icpt_us");
    const double wrapped = Find(side + "agent_us");
    const double unchecked = Find("BM_AgentGetInfoNoVersionCheck");
    const double checked = Find("BM_AgentGetInfoWithVersionCheck");
    if (unchecked > 0 && checked > 0) {
      std::printf("the version check adds %.0f us, %.1f%%, to an operation (one more round trip)\n",
                  (checked - unchecked) / 1000, (checked / unchecked - 1) * 100);
    }
    if (bare > 0 && intercepted > 0 && wrapped > 0) {
      std::printf(
          "GetInfo side by side, medians per call: bare stub %.0f us (CPU %.0f us), interceptor only %.0f us "
          "(CPU %.0f us), GrpcAgent without version check %.0f us (CPU %.0f us)\n",
          bare, Find(side + "bare_cpu_us"), intercepted, Find(side + "icpt_cpu_us"), wrapped,
          Find(side + "agent_cpu_us"));
      std::printf("agent wrapper/bare ratio: %.2f\n", Find(side + "ratio"));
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
  qavo::SummaryReporter reporter;
  const int status = qavo::RunBenchmarks(argc, argv, &reporter);
  if (status == 0) reporter.PrintSummary();
  return status;
}
