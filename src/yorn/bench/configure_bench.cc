// qavo_configure_bench: the configure sequence (mode QCUOF) and the teardown
// of partitions of 4, 16, 64 and 256 QCUs (one segment up to 64, four
// segments in a gateway ring for 256) on a simulated fleet of four domains
// of sixteen machines in this process, every wait of the fabric core set to
// zero so that the figures measure work, not sleeps. Each is compared with its
// lower bound measured in the same run, rounds taking turns: the requests
// the fleet received during the sequence, replayed step by step as bare
// asynchronous gRPC calls to the same machines (journal_replay.h), steps
// the sequence runs in turn replayed in turn.
//
//   qavo_configure_bench [--rounds N]
//
// It prints the median wall time of each per partition size, and as its
// last line "configure/bound ratio at 256 QCUs: R".

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "fabric/partition.h"
#include "model/platform.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn/bench/journal_replay.h"
#include "yorn/link_tuner.h"
#include "yorn/link_tuning_overrider.h"

namespace qavo {
namespace {

using Millis = std::chrono::duration<double, std::milli>;
using Kind = bench::SequenceStep::Kind;

// Four looped QCU-link domains of sixteen machines: room for four segments
// of 64 QCUs joined in a gateway ring.
constexpr int kDomains = 4;
constexpr int kMachinesPerDomain = 16;

// The steps of the configure sequence in mode QCUOF, as the fleet sees them.
const std::vector<bench::SequenceStep>& ConfigureSteps() {
  static const std::vector<bench::SequenceStep> steps = {
      {{"InfoService/GetInfo"}, Kind::kInTurn},
      {{"QcuService/Attach"}, Kind::kWaves},
      {{"QcuService/Reset"}, Kind::kWaves},
      {{"QcuService/Teardown"}, Kind::kWaves},
      {{"GatewayService/ConfigureGatewayLinkSoftReset"}, Kind::kWaves},
      {{"GatewayService/Configure", "QcuService/Configure"}, Kind::kPerMachine},
      {{"QcuService/Training"}, Kind::kInTurn},
      // The gateway links between segments: one task per link, each
      // addressing its two ends in turn; priced as each machine's requests
      // in turn, the machines in parallel.
      {{"GatewayService/ConfigureGatewayLink", "GatewayService/State", "GatewayService/ConfigureGatewayLinkSoftReset",
        "StatusService/GetPortStatus", "StatusService/GetNetInterfaceStatus", "InfoService/GetInfo"},
       Kind::kPerMachine},
      {{"QcuService/GetQCUStatus", "QcuService/LinkTrainingFinalise", "QcuService/LinkConfigure",
        "QcuService/LinkTrainingInitialise"},
       Kind::kWaves,
       true},
      {{"QcuService/Ready"}, Kind::kWaves},
      {{"QcuService/GetQCUStatus"}, Kind::kInTurn},
      {{"QcuService/Detach"}, Kind::kWaves},
      {{"ServiceService/Teardown"}, Kind::kWaves},
      {{"ServiceService/Configure"}, Kind::kWaves},
  };
  return steps;
}

const std::vector<bench::SequenceStep>& TeardownSteps() {
  static const std::vector<bench::SequenceStep> steps = {
      {{"TrafficService/Stop"}, Kind::kInTurn},
      {{"TrafficService/GwStop"}, Kind::kInTurn},
      {{"ServiceService/Teardown"}, Kind::kWaves},
      {{"QcuService/Attach"}, Kind::kWaves},
      {{"QcuService/Reset"}, Kind::kWaves},
      {{"QcuService/Teardown"}, Kind::kWaves},
      {{"GatewayService/ConfigureGatewayLink"}, Kind::kPerMachine},
      {{"GatewayService/ConfigureGatewayLinkSoftReset"}, Kind::kWaves},
      {{"QcuService/Detach"}, Kind::kWaves},
  };
  return steps;
}

// A partition of `qcus` QCUs, whole machines from the first: one segment up
// to 64 QCUs (DNC up to 16, SWNC above), else segments of 64 QCUs, one per
// domain, joined in a gateway ring.
fabric::Partition PartitionOf(FabricCore& core, int qcus) {
  const int segments = std::max(1, qcus / 64);
  const int machines_per_segment = qcus / segments / 4;
  fabric::Partition partition;
  partition.NumKxds = static_cast<std::uint32_t>(segments);
  partition.NumReplicas = static_cast<std::uint32_t>(segments);
  partition.GatewayRouting = fabric::GatewayRouting::GWRING;
  partition.QcuofServerVersion = "2.1.0";
  for (int d = 0; d < segments; ++d) {
    fabric::QcuLinkSegment segment;
    segment.Routing = qcus / segments > 16 ? fabric::QcuLinkDomainRouting::SWNC : fabric::QcuLinkDomainRouting::DNC;
    segment.NumKxds = 1;
    segment.NumReplicas = 1;
    segment.Platform = Platform::QCUMP2;
    for (int m = 0; m < machines_per_segment; ++m) {
      const AgentDetails details = core.GetAgentByID(AgentID(fmt::format("d{}-m{}", d, m))).value()->Details().details;
      for (int hw_id = 0; hw_id < 4; ++hw_id) segment.Qcus.emplace_back(details, hw_id, d);
    }
    partition.QcuLinkSegments.push_back(std::move(segment));
  }
  return partition;
}

struct Figures {
  int qcus = 0;
  double configure_ms = 0;
  double configure_bound_ms = 0;
  double teardown_ms = 0;
  double teardown_bound_ms = 0;
  std::size_t configure_calls = 0;
  std::size_t replay_failures = 0;
};

// Runs `sequence` and returns its wall time and the journal it left.
template <typename Sequence>
Result<std::pair<double, std::vector<yornsim::JournalEntry>>> Run(bench::BenchFleet& fleet, Sequence sequence) {
  fleet.fleet->journal().Clear();
  const auto start = std::chrono::steady_clock::now();
  if (Result<void> done = sequence(); !done) return Fail(done.error());
  const double ms = Millis(std::chrono::steady_clock::now() - start).count();
  return std::pair(ms, fleet.fleet->journal().Entries({}));
}

Result<Figures> Measure(bench::BenchFleet& fleet, int qcus, int rounds) {
  Figures figures;
  figures.qcus = qcus;
  const fabric::Partition partition = PartitionOf(*fleet.core, qcus);
  std::map<std::string, std::shared_ptr<grpc::Channel>> channels;
  for (std::size_t m = 0; m < fleet.machines.size(); ++m) channels.emplace(fleet.machines[m], fleet.channels[m]);

  std::vector<double> configure_ms, configure_bound_ms, teardown_ms, teardown_bound_ms;
  // One untimed round first: connections come up on first use.
  for (int round = 0; round <= rounds; ++round) {
    auto configured = Run(fleet, [&] {
      return fleet.core->ConfigurePartition(Context::Background(), partition, fabric::ConfigureMode::QCUOF);
    });
    if (!configured) return Fail(configured.error());
    auto torn_down = Run(fleet, [&] { return fleet.core->TeardownPartition(Context::Background(), partition); });
    if (!torn_down) return Fail(torn_down.error());
    const bench::ReplayFigures configure_bound =
        bench::Replay(bench::WavesOf(configured->second, ConfigureSteps()), channels);
    const bench::ReplayFigures teardown_bound =
        bench::Replay(bench::WavesOf(torn_down->second, TeardownSteps()), channels);
    if (round == 0) continue;
    configure_ms.push_back(configured->first);
    teardown_ms.push_back(torn_down->first);
    configure_bound_ms.push_back(Millis(configure_bound.elapsed).count());
    teardown_bound_ms.push_back(Millis(teardown_bound.elapsed).count());
    figures.configure_calls = configured->second.size();
    figures.replay_failures += configure_bound.failed + teardown_bound.failed;
  }
  figures.configure_ms = bench::Median(configure_ms);
  figures.configure_bound_ms = bench::Median(configure_bound_ms);
  figures.teardown_ms = bench::Median(teardown_ms);
  figures.teardown_bound_ms = bench::Median(teardown_bound_ms);
  return figures;
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  int rounds = 7;
  CLI::App app("The partition configure and teardown sequences against their bare gRPC bound on simulated machines");
  app.add_option("--rounds", rounds, "timed rounds per partition size")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  if (!qavo::bench::PrepareBenchProcess()) return 1;

  // Every agent call is logged, as in the server; the records go nowhere.
  std::ofstream null_sink("/dev/null");
  const qavo::LoggerPtr logger = qavo::NewLogger(null_sink);
  auto fleet =
      qavo::bench::StartGeneratedFleet(qavo::kDomains, qavo::kMachinesPerDomain, logger, qavo::bench::ZeroWaitTimings());
  if (!fleet) return 1;
  for (const std::string& machine : fleet->machines) {
    // Partitions are made of agents that have described themselves.
    if (auto info = fleet->core->GetAgentByID(qavo::AgentID(machine)).value()->GetInfo(qavo::Context::Background());
        !info) {
      std::cerr << info.error().message() << "\n";
      return 1;
    }
  }
  qavo::SetLinkTuningOverrider(std::make_shared<qavo::LinkTuner>(std::nullopt, false, fleet->core, logger));

  std::cout << fmt::format("{:>5} {:>13} {:>9} {:>7} {:>12} {:>9} {:>7} {:>7} {:>8}\n", "QCUs", "configure ms",
                           "bound ms", "ratio", "teardown ms", "bound ms", "ratio", "calls", "replay!");
  double last_ratio = 0;
  for (const int qcus : {4, 16, 64, 256}) {
    const auto figures = qavo::Measure(*fleet, qcus, rounds);
    if (!figures) {
      std::cerr << figures.error().message() << "\n";
      return 1;
    }
    last_ratio = figures->configure_ms / figures->configure_bound_ms;
    std::cout << fmt::format("{:>5} {:>13.1f} {:>9.1f} {:>7.2f} {:>12.1f} {:>9.1f} {:>7.2f} {:>7} {:>8}\n", qcus,
                             figures->configure_ms, figures->configure_bound_ms, last_ratio, figures->teardown_ms,
                             figures->teardown_bound_ms, figures->teardown_ms / figures->teardown_bound_ms,
                             figures->configure_calls, figures->replay_failures);
  }
  qavo::SetLinkTuningOverrider(nullptr);
  fleet->core->Close();
  std::cout << fmt::format("configure/bound ratio at 256 QCUs: {:.2f}\n", last_ratio);
  return 0;
}
