// qavo_configure_bench: the configure sequence (mode QCUOF) and the teardown
// of partitions of 4, 16, 64 and 256 QCUs (one segment up to 64, four
// segments in a gateway ring for 256) on a simulated fleet of four domains
// of sixteen machines in this process, every wait of the fabric core set to
// zero so that the figures measure work, not sleeps. Each is compared with its
// lower bound measured in the same run, rounds taking turns: the requests
// the fleet received during the sequence, replayed step by step as bare
// asynchronous gRPC calls to the same machines (journal_replay.h), steps
// the sequence runs in turn replayed in turn, each QCU link's training
// requests in turn and the links at once.
//
//   qavo_configure_bench [--rounds N] [--steps] [--sizes 16,256]
//
// Each size is timed for at least N rounds (7 by default) and at least 3 s
// (kLeastTimed): a single round of a small partition varies by a quarter
// with the host's load, and a median of a few such rounds by a tenth.
//
// It prints the median wall time of each per partition size, then
// "configure/bound ratio at 16 QCUs: R" and as its last line
// "configure/bound ratio at 256 QCUs: R". With --steps each size's
// row is followed by the configure sequence step by step: the median time
// from a step's first request to the next step's (the client's work in
// between counts to the step before), the median of the step's bare replay
// on its own, and the difference. The step replays come on top of the
// bound's and do not change it. --sizes measures only the partition sizes
// listed (a profile of one size, say); the ratio lines are printed for the
// sizes measured.

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/benchmark_main.h"
#include "fabric/partition/partition.h"
#include "model/platform.h"
#include "yorn.pb.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn/bench/journal_replay.h"
#include "yorn/links/link_tuner.h"
#include "yorn/links/link_tuning_overrider.h"

namespace qavo {
namespace {

using Millis = std::chrono::duration<double, std::milli>;
using Kind = bench::SequenceStep::Kind;

// Four looped QCU-link domains of sixteen machines: room for four segments
// of 64 QCUs joined in a gateway ring.
constexpr int kDomains = 4;
constexpr int kMachinesPerDomain = 16;

// The least time each partition size is timed for, sequences and their
// replays together.
constexpr std::chrono::seconds kLeastTimed{3};

// The end a QCU-link training request addresses, written as
// QcuLinkPort::Hash writes it; empty for other requests.
std::string EndOf(const yornsim::JournalEntry& entry) {
  const auto end = [&entry](std::uint32_t hw_id, const std::string& link) {
    return fmt::format("{}:{}:{}", entry.machine, hw_id, link);
  };
  const google::protobuf::Message* request = entry.request.get();
  if (const auto* configure = dynamic_cast<const yorngrpc::QcuLinkConfigureRequest*>(request)) {
    return configure->links_size() > 0 ? end(configure->qcu_hw_id(), configure->links(0).id()) : "";
  }
  if (const auto* start = dynamic_cast<const yorngrpc::QcuLinkTrainingInitialiseRequest*>(request)) {
    return start->link_ids_size() > 0 ? end(start->qcu_hw_id(), start->link_ids(0)) : "";
  }
  if (const auto* finalise = dynamic_cast<const yorngrpc::QcuLinkTrainingFinaliseRequest*>(request)) {
    return finalise->link_ids_size() > 0 ? end(finalise->qcu_hw_id(), finalise->link_ids(0)) : "";
  }
  return "";
}

// The chain of a training request: the QCU link whose end it addresses,
// named by its X end. The code trains each link on its own, its ends in
// turn, every link at once.
std::function<std::string(const yornsim::JournalEntry&)> LinkChains(const fabric::Partition& partition) {
  auto link_of_end = std::make_shared<std::map<std::string, std::string>>();
  for (const fabric::QcuLinkSegment& segment : partition.qcu_link_segments) {
    for (const fabric::QcuLinkConnection& link : segment.ListQcuLinkConnections()) {
      (*link_of_end)[link.x.Hash()] = link.x.Hash();
      (*link_of_end)[link.y.Hash()] = link.x.Hash();
    }
  }
  return [link_of_end](const yornsim::JournalEntry& entry) {
    const auto link = link_of_end->find(EndOf(entry));
    return link == link_of_end->end() ? std::string() : link->second;
  };
}

// The steps of the configure sequence of `partition` in mode QCUOF, as the
// fleet sees them.
std::vector<bench::SequenceStep> ConfigureSteps(const fabric::Partition& partition) {
  return {
      // The platform check, the QCU training and the readiness check ask
      // one machine after the other.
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
       Kind::kChains,
       LinkChains(partition)},
      {{"QcuService/Ready"}, Kind::kWaves},
      {{"QcuService/GetQCUStatus"}, Kind::kInTurn},
      {{"QcuService/Detach"}, Kind::kWaves},
      {{"ServiceService/Teardown"}, Kind::kWaves},
      {{"ServiceService/Configure"}, Kind::kWaves},
  };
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
  partition.num_kxds = static_cast<std::uint32_t>(segments);
  partition.num_replicas = static_cast<std::uint32_t>(segments);
  partition.gateway_routing = fabric::GatewayRouting::GWRING;
  partition.qcuof_server_version = "2.1.0";
  for (int d = 0; d < segments; ++d) {
    fabric::QcuLinkSegment segment;
    segment.routing = qcus / segments > 16 ? fabric::QcuLinkDomainRouting::SWNC : fabric::QcuLinkDomainRouting::DNC;
    segment.num_kxds = 1;
    segment.num_replicas = 1;
    segment.platform = Platform::QCUMP2;
    for (int m = 0; m < machines_per_segment; ++m) {
      const AgentDetails details = core.GetAgentByID(AgentID(fmt::format("d{}-m{}", d, m))).value()->Details().details;
      for (int hw_id = 0; hw_id < 4; ++hw_id) segment.qcus.emplace_back(details, hw_id, d);
    }
    partition.qcu_link_segments.push_back(std::move(segment));
  }
  return partition;
}

// One step's median wall time in the sequence and in its bare replay.
struct StepFigures {
  std::string name;
  double ms = 0;
  double bound_ms = 0;
};

struct Figures {
  int qcus = 0;
  double configure_ms = 0;
  double configure_bound_ms = 0;
  double teardown_ms = 0;
  double teardown_bound_ms = 0;
  std::size_t configure_calls = 0;
  std::size_t replay_failures = 0;
  // Only when asked for: the configure sequence step by step.
  std::vector<StepFigures> configure_steps;
};

// One run of a sequence: its wall time, when it ended and the journal it
// left.
struct SequenceRun {
  double ms = 0;
  std::chrono::system_clock::time_point end;
  std::vector<yornsim::JournalEntry> journal;
};

template <typename Sequence>
Result<SequenceRun> Run(bench::BenchFleet& fleet, Sequence sequence) {
  fleet.fleet->journal().Clear();
  const auto start = std::chrono::steady_clock::now();
  if (Result<void> done = sequence(); !done) return Fail(done.error());
  const double ms = Millis(std::chrono::steady_clock::now() - start).count();
  return SequenceRun{ms, std::chrono::system_clock::now(), fleet.fleet->journal().Entries({})};
}

// "Attach", or "Configure (+1)" for a step of several methods: the step's
// first method without its service.
std::string StepName(const bench::SequenceStep& step) {
  const std::string& first = *step.methods.begin();
  std::string name = first.substr(first.find('/') + 1);
  if (step.methods.size() > 1) name += fmt::format(" (+{})", step.methods.size() - 1);
  return name;
}

// The time each step of `run` took, from its first request to the next
// step's (the last to the end of the run), and its bare replay's, by step
// position.
void MeasureSteps(const SequenceRun& run, const std::vector<bench::SequenceStep>& steps,
                  const std::map<std::string, std::shared_ptr<grpc::Channel>>& channels,
                  std::map<std::size_t, std::pair<std::vector<double>, std::vector<double>>>& times) {
  const std::vector<bench::StepCalls> cut = bench::StepsOf(run.journal, steps);
  for (std::size_t i = 0; i < cut.size(); ++i) {
    const auto end = i + 1 < cut.size() ? cut[i + 1].start : run.end;
    auto& [ms, bound_ms] = times[cut[i].step];
    ms.push_back(Millis(end - cut[i].start).count());
    bound_ms.push_back(Millis(bench::Replay(cut[i].waves, channels).elapsed).count());
  }
}

Result<Figures> Measure(bench::BenchFleet& fleet, int qcus, int rounds, bool by_step) {
  Figures figures;
  figures.qcus = qcus;
  const fabric::Partition partition = PartitionOf(*fleet.core, qcus);
  const std::vector<bench::SequenceStep> configure_steps = ConfigureSteps(partition);
  std::map<std::string, std::shared_ptr<grpc::Channel>> channels;
  for (std::size_t m = 0; m < fleet.machines.size(); ++m) channels.emplace(fleet.machines[m], fleet.channels[m]);

  std::vector<double> configure_ms, configure_bound_ms, teardown_ms, teardown_bound_ms;
  std::map<std::size_t, std::pair<std::vector<double>, std::vector<double>>> step_times;
  // One untimed round first: connections come up on first use.
  Millis timed{0};
  for (int round = 0; round <= rounds || timed < kLeastTimed; ++round) {
    const auto round_start = std::chrono::steady_clock::now();
    auto configured = Run(fleet, [&] {
      return fleet.core->ConfigurePartition(Context::Background(), partition, fabric::ConfigureMode::QCUOF);
    });
    if (!configured) return Fail(configured.error());
    auto torn_down = Run(fleet, [&] { return fleet.core->TeardownPartition(Context::Background(), partition); });
    if (!torn_down) return Fail(torn_down.error());
    const bench::ReplayFigures configure_bound =
        bench::Replay(bench::WavesOf(configured->journal, configure_steps), channels);
    const bench::ReplayFigures teardown_bound =
        bench::Replay(bench::WavesOf(torn_down->journal, TeardownSteps()), channels);
    if (round == 0) continue;
    timed += std::chrono::steady_clock::now() - round_start;
    if (by_step) MeasureSteps(*configured, configure_steps, channels, step_times);
    configure_ms.push_back(configured->ms);
    teardown_ms.push_back(torn_down->ms);
    configure_bound_ms.push_back(Millis(configure_bound.elapsed).count());
    teardown_bound_ms.push_back(Millis(teardown_bound.elapsed).count());
    figures.configure_calls = configured->journal.size();
    figures.replay_failures += configure_bound.failed + teardown_bound.failed;
  }
  figures.configure_ms = bench::Median(configure_ms);
  figures.configure_bound_ms = bench::Median(configure_bound_ms);
  figures.teardown_ms = bench::Median(teardown_ms);
  figures.teardown_bound_ms = bench::Median(teardown_bound_ms);
  for (const auto& [step, times] : step_times) {
    figures.configure_steps.push_back({fmt::format("{:>2} {}", step, StepName(configure_steps[step])),
                                       bench::Median(times.first), bench::Median(times.second)});
  }
  return figures;
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  int rounds = 7;
  bool by_step = false;
  std::vector<int> sizes = {4, 16, 64, 256};
  CLI::App app("The partition configure and teardown sequences against their bare gRPC bound on simulated machines");
  app.add_option("--rounds", rounds, "the least timed rounds per partition size")->check(CLI::PositiveNumber);
  app.add_flag("--steps", by_step, "also print each configure step's median beside its bare replay's");
  app.add_option("--sizes", sizes, "the partition sizes to measure, in QCUs")
      ->delimiter(',')
      ->check(CLI::IsMember({4, 16, 64, 256}));
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;
  if (!qavo::bench::PrepareBenchProcess()) return 1;

  // Every agent call is logged, as in the server; the records go nowhere.
  std::ofstream null_sink("/dev/null");
  const qavo::LoggerPtr logger = qavo::NewLogger(null_sink);
  auto fleet = qavo::bench::StartGeneratedFleet(qavo::kDomains, qavo::kMachinesPerDomain, logger,
                                                qavo::bench::ZeroWaitTimings());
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
  std::vector<std::string> ratio_lines;
  for (const int qcus : sizes) {
    const auto figures = qavo::Measure(*fleet, qcus, rounds, by_step);
    if (!figures) {
      std::cerr << figures.error().message() << "\n";
      return 1;
    }
    const double ratio = figures->configure_ms / figures->configure_bound_ms;
    if (qcus == 16 || qcus == 256) {
      ratio_lines.push_back(fmt::format("configure/bound ratio at {} QCUs: {:.2f}\n", qcus, ratio));
    }
    std::cout << fmt::format("{:>5} {:>13.1f} {:>9.1f} {:>7.2f} {:>12.1f} {:>9.1f} {:>7.2f} {:>7} {:>8}\n", qcus,
                             figures->configure_ms, figures->configure_bound_ms, ratio, figures->teardown_ms,
                             figures->teardown_bound_ms, figures->teardown_ms / figures->teardown_bound_ms,
                             figures->configure_calls, figures->replay_failures);
    for (const qavo::StepFigures& step : figures->configure_steps) {
      std::cout << fmt::format("      {:<36} {:>8.1f} {:>9.1f} {:>+7.1f}\n", step.name, step.ms, step.bound_ms,
                               step.ms - step.bound_ms);
    }
  }
  qavo::SetLinkTuningOverrider(nullptr);
  fleet->core->Close();
  for (const std::string& line : ratio_lines) std::cout << line;
  return 0;
}
