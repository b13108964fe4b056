// The main of a Google Benchmark program of the project: the lock library's
// deadlock detection off, then the benchmarks that the command line selects.
//
// Thread-safety: call once, from main, before any other thread starts.
#pragma once

#include <benchmark/benchmark.h>

#include "base/mutex_deadlock_detection.h"

namespace qavo {

inline int RunBenchmarks(int argc, char** argv) {
  TurnOffMutexDeadlockDetection();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qavo
