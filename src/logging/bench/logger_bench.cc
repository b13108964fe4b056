// Log records per second of one logger family shared by 1 and 8 threads:
// records that are written (to a stream that drops them, and to /dev/null
// through a real write per line, as standard output costs) and debug
// records that the DEBUG level turns off.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <streambuf>

#include <benchmark/benchmark.h>

#include "base/benchmark_main.h"
#include "logging/logger.h"
#include "logging/logger_impl.h"

namespace {

class DroppingBuffer final : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// A child logger with tags, as components log, over a root on `out`.
qavo::LoggerPtr ComponentLogger(std::ostream& out) {
  return qavo::NewFromLogger(qavo::NewLogger(out, "app", "qavo-server"), "component", "bench", "thread", "loop");
}

const qavo::Logger& DroppingLogger() {
  static DroppingBuffer buffer;
  static std::ostream out(&buffer);
  static const qavo::LoggerPtr logger = ComponentLogger(out);
  return *logger;
}

const qavo::Logger& DevNullLogger() {
  static std::ofstream out("/dev/null");
  static const qavo::LoggerPtr logger = ComponentLogger(out);
  return *logger;
}

void LogAgentCalls(benchmark::State& state, const qavo::Logger& logger) {
  std::int64_t attempt = 0;
  for (auto _ : state) {
    logger.Info("agent_call", "agent_id", "a1", "method", "get_info", "attempt", attempt++);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WrittenRecordsDropped(benchmark::State& state) { LogAgentCalls(state, DroppingLogger()); }
void BM_WrittenRecordsDevNull(benchmark::State& state) { LogAgentCalls(state, DevNullLogger()); }

void BM_DisabledDebugRecords(benchmark::State& state) {
  const qavo::Logger& logger = DroppingLogger();
  std::int64_t attempt = 0;
  for (auto _ : state) {
    logger.Debug("agent_call", "agent_id", "a1", "method", "get_info", "attempt", attempt++);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WrittenRecordsDropped)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_WrittenRecordsDevNull)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DisabledDebugRecords)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Debug records are off for the whole run; nothing changes the
  // environment once the threads run.
  ::unsetenv("DEBUG");
  return qavo::RunBenchmarks(argc, argv);
}
