// The one start of every benchmark program of the project, which first
// turns the lock library's deadlock detection off:
// - RunBenchmarks is the whole main of a Google Benchmark program: the
//   benchmarks that the command line selects, shown by `reporter` when one
//   is given;
// - StartBenchmarkProgram begins the main of a program that measures on its
//   own: it reads the command line into the options of `app`.
//
//   int main(int argc, char** argv) {
//     int rounds = 7;
//     CLI::App app("What the program measures");
//     app.add_option("--rounds", rounds, "timed rounds")->check(CLI::PositiveNumber);
//     if (const std::optional<int> exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;
//     ...
//   }
//
// Thread-safety: call once, from main, before any other thread starts.
#pragma once

#include <optional>

#include <benchmark/benchmark.h>
#include <CLI/CLI.hpp>

#include "base/mutex_deadlock_detection.h"

namespace qavo {

inline int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
  TurnOffMutexDeadlockDetection();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (reporter != nullptr) {
    benchmark::RunSpecifiedBenchmarks(reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

// The exit status when the program ends at once (after --help, or with the
// command line's fault told on standard error); nothing when it goes on.
inline std::optional<int> StartBenchmarkProgram(CLI::App& app, int argc, char** argv) {
  TurnOffMutexDeadlockDetection();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  return std::nullopt;
}

}  // namespace qavo
