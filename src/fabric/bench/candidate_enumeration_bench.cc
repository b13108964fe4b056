// Placement walks a cluster's candidate partitions in order and keeps the
// first that pass its filters, holding the partition controller's lock
// meanwhile. This measures what finding the first 10 candidates of one size
// costs: the routings chosen as placement chooses them for a request that
// leaves them open, candidates enumerated one at a time and filtered by
// size, those of the size written out.
//
// Clusters of 16, 64 and 256 machines of 4 QCUs, in QCU-link domains of 4
// machines (16 QCUs), looped or switched. The counters say how many
// candidates were made before the 10th match (or the end of the list) and
// how many matched; a request the cluster cannot serve reports 0 found.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/benchmark_main.h"
#include "fabric/cluster/cluster.h"
#include "qavouser.pb.h"

namespace qavo::fabric {
namespace {

constexpr int kQcusPerMachine = 4;
constexpr int kMachinesPerDomain = 4;

Cluster MakeCluster(int machines, GatewayLinkDomainTopology topology) {
  std::vector<QcuLinkDomain> domains;
  for (int first = 0; first < machines; first += kMachinesPerDomain) {
    QcuLinkDomain domain{QcuLinkDomainTopology::TORUS, {}, Platform::QCUMP2};
    for (int m = first; m < first + kMachinesPerDomain; ++m) {
      const AgentDetails agent = AgentDetails::New(AgentID("m" + std::to_string(m)), Platform::QCUMP2, {}, "").details;
      for (int hw = 0; hw < kQcusPerMachine; ++hw) {
        domain.qcus.emplace_back(agent, hw, static_cast<int>(domains.size()));
      }
    }
    domains.push_back(std::move(domain));
  }
  return Cluster(topology, std::move(domains));
}

void BM_FirstTenPartitionCandidates(benchmark::State& state) {
  const int machines = static_cast<int>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  const auto topology = state.range(2) != 0 ? GatewayLinkDomainTopology::SWITCHED : GatewayLinkDomainTopology::LOOPED;
  const Cluster cluster = MakeCluster(machines, topology);
  const Result<QcuLinkDomainRouting> routing = cluster.GetQculinkRoutingType(yorngrpc::QRT_UNDEFINED, size, 0);
  const Result<GatewayRouting> gw_routing = cluster.GetGwRoutingType(yorngrpc::GRT_UNDEFINED, size);
  std::int64_t examined = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    examined = 0;
    found = 0;
    if (!routing || !gw_routing) continue;
    PartitionCandidates candidates = cluster.PartitionMappings(*routing, *gw_routing);
    while (found < 10) {
      const std::optional<PartitionCandidate> candidate = candidates.Next();
      if (!candidate) break;
      ++examined;
      if (candidate->Size() != static_cast<int>(size)) continue;
      ++found;
      // Placement writes out the candidates of the requested size.
      benchmark::DoNotOptimize(candidate->Mapping());
    }
  }
  state.counters["examined"] = static_cast<double>(examined);
  state.counters["found"] = static_cast<double>(found);
}

void CandidateArguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"machines", "qcus", "switched"});
  for (int switched : {0, 1}) {
    for (int machines : {16, 64, 256}) {
      for (int qcus : {4, 16, 64, 256}) bench->Args({machines, qcus, switched});
    }
  }
}

BENCHMARK(BM_FirstTenPartitionCandidates)->Apply(CandidateArguments)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qavo::fabric

int main(int argc, char** argv) { return qavo::RunBenchmarks(argc, argv); }
