// What `qavo list partition` costs as a whole process, next to a minimal
// client process making the same two calls (the version query and
// ListPartitions) on the same socket with the same metadata, against one
// qavo-server holding 100 partitions.
//
// The state file is written directly (100 agents in ten clusters, one
// allocation per cluster, 100 partitions of four QCUs with their routings). The server runs on
// its Unix socket alone; each round runs the tool once and the minimal
// client once, in alternating order, and times each from its start to its
// exit. At the end: both medians in milliseconds and, as the last line, the
// ratio of the tool's median to the minimal client's.
//
//   qavo_list_partition_bench [ROUNDS]   (default 30)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../program_process_testing.h"
#include "base/benchmark_main.h"
#include "storage/bench/bench_state_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using qavo::test::ProgramProcess;
using qavo::test::ProgramSetup;

constexpr int kPartitions = 100;

struct Timed {
  double milliseconds;
  bool succeeded;
};

Timed RunOnce(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& out,
              const ProgramSetup& setup) {
  const Clock::time_point start = Clock::now();
  ProgramProcess process(program, args, out, setup);
  const int status = process.Wait();
  const std::chrono::duration<double, std::milli> took = Clock::now() - start;
  return {took.count(), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

double Median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  CLI::App app("`qavo list partition` as a whole process against a minimal client, on a server of 100 partitions");
  app.add_option("rounds", rounds, "timed rounds")->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;
  // Stored partitions carry the routings and sync type that a creation
  // gives them.
  qavo::StateDocument document = qavo::bench::BenchDocument(kPartitions);
  for (auto& [allocation, partitions] : document.partitions) {
    for (auto& [id, partition] : partitions) {
      partition.spec->set_qculink_routing_type(yorngrpc::QRT_SWNC);
      partition.spec->set_gw_routing_type(yorngrpc::GRT_DEFAULT);
      partition.spec->set_sync_type(yorngrpc::ST_KEP_NATIVE_DEFAULT);
      partition.spec->set_num_qculink_segments(1);
      partition.spec->set_num_replicas(1);
      for (auto& qcu : *partition.spec->mutable_qcus()) qcu.set_routing_id(qcu.topology_id());
    }
  }
  // Every agent at a loopback port where nothing listens: the server's
  // start-up inspects the agents of each stored partition in turn, and an
  // agent that refuses at once keeps that short, where a host name that
  // cannot be resolved costs seconds per partition.
  for (auto& [id, agent] : document.agents) {
    agent.spec->set_host("127.0.0.1");
    agent.spec->set_port(1);
  }
  const qavo::bench::BenchStateFile state(document);
  const std::filesystem::path folder = std::filesystem::path(state.path()).parent_path();
  const std::string socket = (folder / "qavo-server.sock").string();
  ProgramSetup setup;
  setup.working_directory = folder;
  setup.environment.emplace("HOME", folder.string());

  ProgramProcess server(QAVO_SERVER_PROGRAM, {"--local-sock-only", "--storage", state.path(), "--socket", socket},
                        folder / "server", setup);
  const std::vector<std::string> tool_args = {"-S", socket, "--api-user-id", "admin", "list", "partition"};
  const std::vector<std::string> minimal_args = {socket, "admin"};

  // Ready once the minimal client gets its listing.
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
  while (!RunOnce(QAVO_MINIMAL_CLIENT, minimal_args, folder / "probe", setup).succeeded) {
    if (Clock::now() > give_up) {
      std::fprintf(stderr, "the server does not serve the listing:\n%s%s",
                   qavo::test::ReadFile(folder / "probe.stderr").c_str(),
                   qavo::test::ReadFile(folder / "server.stderr").c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string minimal_out = qavo::test::ReadFile(folder / "probe.stdout");
  if (minimal_out != std::to_string(kPartitions) + " partitions\n") {
    std::fprintf(stderr, "the minimal client saw: %s", minimal_out.c_str());
    return 1;
  }

  std::vector<double> tool;
  std::vector<double> minimal;
  for (int round = 0; round < rounds; ++round) {
    const auto run_tool = [&] {
      const Timed timed = RunOnce(QAVO_USER_PROGRAM, tool_args, folder / "tool", setup);
      if (!timed.succeeded) {
        std::fprintf(stderr, "qavo list partition failed:\n%s", qavo::test::ReadFile(folder / "tool.stderr").c_str());
        std::exit(1);
      }
      tool.push_back(timed.milliseconds);
    };
    const auto run_minimal = [&] {
      minimal.push_back(RunOnce(QAVO_MINIMAL_CLIENT, minimal_args, folder / "minimal", setup).milliseconds);
    };
    if (round % 2 == 0) {
      run_tool();
      run_minimal();
    } else {
      run_minimal();
      run_tool();
    }
  }
  const std::string table = qavo::test::ReadFile(folder / "tool.stdout");
  const long rows = std::ranges::count(table, '\n');
  server.Signal(SIGTERM);
  server.Wait();

  const double tool_median = Median(tool);
  const double minimal_median = Median(minimal);
  std::printf("qavo list partition (%d partitions, %ld table lines): median %.2f ms over %d runs\n", kPartitions, rows,
              tool_median, rounds);
  std::printf("minimal client (GetVersion, ListPartitions): median %.2f ms over %d runs\n", minimal_median, rounds);
  std::printf("G3.4 ratio qavo/minimal: %.2f (target <= 1.5)\n", tool_median / minimal_median);
  return 0;
}
