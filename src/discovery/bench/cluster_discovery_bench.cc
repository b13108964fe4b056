// Cluster discovery and the cabling graph over generated tori of 256 and
// 1,024 machines (64 and 256 QCU-link domains of four machines), from cable
// data already read: what the controller computes after the agents have
// answered.
#include <benchmark/benchmark.h>

#include "base/benchmark_main.h"
#include "discovery/cabling_dot.h"
#include "discovery/cluster_discovery.h"
#include "fabric/cabling/osfp_cable_data.h"
#include "logging/logger_impl.h"
#include "qavoadmin.pb.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn-sim/model/cable_data.h"
#include "yorn-sim/model/cabling.h"

namespace {

using qavo::discovery::AgentPortData;

constexpr int kMachinesPerDomain = 4;

// The inputs of the benchmarks, built once before the timed loops so that generating and parsing
// are not measured.
struct Fleet {
  std::vector<AgentPortData> data;
  qavo::AgentIDs agents;
};

// The port data that a generated torus of `domains` domains reports.
Fleet GeneratedTorus(int domains) {
  qavo::yornsim::GeneratorOptions options;
  options.domains = domains;
  options.machines_per_domain = kMachinesPerDomain;
  options.topology = qavo::yornsim::DomainTopology::kTorus;
  const qavo::yornsim::FleetSpec spec = qavo::yornsim::GenerateFleet(options);
  const qavo::yornsim::Cabling cabling(spec);
  qavo::CableDataTable cables;
  Fleet fleet;
  for (std::size_t machine = 0; machine < spec.machines.size(); ++machine) {
    // The position in spec.machines is also the machine's index in the cabling, so the document
    // fetched below belongs to this identifier.
    const qavo::AgentID id(spec.machines[machine].id);
    cables[id] = qavo::fabric::ParseCableData(qavo::yornsim::CableDataDocument(cabling, machine)).value();
    fleet.agents.push_back(id);
  }
  fleet.data = qavo::discovery::AgentsPortData(cables).value();
  return fleet;
}

// The argument counts domains, not machines: 64 domains of four give the 256 machines shown in the
// counter, and 256 give 1,024.
void BM_DiscoverClusters(benchmark::State& state) {
  const Fleet fleet = GeneratedTorus(static_cast<int>(state.range(0)));
  const qavo::LoggerPtr logger = qavo::NewFromLogger(nullptr);
  for (auto _ : state) {
    auto clusters = qavo::discovery::DiscoverClusters(fleet.data, fleet.agents, yorngrpc::QCULD_TT_UNDEFINED,
                                                      yorngrpc::GWLD_TT_UNDEFINED, logger);
    // The fleet must give two clusters at either size. Success is tested before the size is read,
    // and a wrong result is reported as an error, so it does not pass for a fast run.
    if (!clusters || clusters->size() != 2) state.SkipWithError("expected the torus and the mesh");
    benchmark::DoNotOptimize(clusters);
  }
  state.counters["machines"] = static_cast<double>(fleet.agents.size());
}
BENCHMARK(BM_DiscoverClusters)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_CablingGraphAsDOT(benchmark::State& state) {
  const Fleet fleet = GeneratedTorus(static_cast<int>(state.range(0)));
  // Times the checking and pairing of the cables as well as the writing of the text, since both
  // happen inside the call.
  for (auto _ : state) benchmark::DoNotOptimize(qavo::discovery::CablingGraphAsDOT(fleet.data));
  state.counters["machines"] = static_cast<double>(fleet.agents.size());
}
BENCHMARK(BM_CablingGraphAsDOT)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qavo::RunBenchmarks(argc, argv); }
