// qavo_startup_bench: how long the service object's start-up keeps the
// server from serving: every stored agent reopened, the service-discovery
// file (off here), every stored partition resolved against the agents'
// self-descriptions and registered with the partition controller, an
// active one with its QCUoF configuration rebuilt from its agents.
//
// The fleet is generated and served in this process: 16 meshed QCU-link
// domains of 64 machines (1,024 agents), stored as one cluster and one
// allocation in a state file on disk, with 16, 64 or 256 active partitions
// of one machine each. Each round starts from a fresh fabric core and a
// fresh partition controller with the server's default settings (its loops
// on); it times the server's construction. A last row makes one agent of
// the stored partitions never answer its self-description, which costs an
// inspection's 2 s deadline twice.
//
// A first row gives the floor under opening the agents: plain gRPC
// channels to the same 1,024 agents, connected at once and waited for.
//
// The log goes to /dev/null in its production format. The last line reads
// "start-up at 1024 agents, 256 partitions, seconds: S".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <fmt/format.h>

#include "agent/call_queue.h"
#include "agent/grpc_agent_factory.h"
#include "base/async/executor.h"
#include "base/benchmark_main.h"
#include "controller/thread_safe_async_controller.h"
#include "logging/logger_impl.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "server/server.h"
#include "storage/bench/bench_state_file.h"
#include "storage/storage_init.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn/bench/bench_fleet.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

constexpr int kDomains = 16;
constexpr int kMachinesPerDomain = 64;
constexpr int kQcusPerMachine = 4;
const AllocationID kAllocation("a1");

std::string Machine(int domain, int machine) { return fmt::format("d{}-m{}", domain, machine); }

// The fleet, served once for every benchmark.
yornsim::Fleet& SharedFleet() {
  static const std::unique_ptr<yornsim::Fleet> fleet = [] {
    yornsim::GeneratorOptions options;
    options.domains = kDomains;
    options.machines_per_domain = kMachinesPerDomain;
    return yornsim::Fleet::Start(yornsim::GenerateFleet(options)).value();
  }();
  return *fleet;
}

// Every machine an agent, one cluster of all of them, one allocation of
// all of them, and `partitions` active partitions of one machine each,
// spread over the domains.
StateDocument StartupDocument(yornsim::Fleet& fleet, int partitions) {
  StateDocument document;
  document.version = kStorageVersion;
  yorngrpc::ClusterSpec& cluster = document.clusters[ClusterID("c1")].spec.emplace();
  cluster.set_topology(yorngrpc::GWLD_TT_LOOPED);
  cluster.set_platform(yorngrpc::PT_QCUM_P2);
  yorngrpc::AllocationSpec& allocation = document.allocations[kAllocation].spec.emplace();
  allocation.set_cluster_id("c1");
  for (int d = 0; d < kDomains; ++d) {
    yorngrpc::QcuLinkDomainSpec& domain = *cluster.add_qcu_link_domains();
    domain.set_topology(yorngrpc::QCULD_TT_MESH);
    for (int m = 0; m < kMachinesPerDomain; ++m) {
      const std::string machine = Machine(d, m);
      yorngrpc::AgentSpec& agent = document.agents[AgentID(machine)].spec.emplace();
      agent.set_host(fleet.host());
      agent.set_port(static_cast<std::uint32_t>(fleet.Port(machine).value()));
      allocation.add_agent_ids(machine);
      for (int hw = 0; hw < kQcusPerMachine; ++hw) {
        yorngrpc::QcuLinkDomainQcu& qcu = *domain.add_qcus();
        qcu.set_agent_id(machine);
        qcu.set_qcu_hw_id(static_cast<std::uint32_t>(hw));
        qcu.set_topology_id(static_cast<std::uint32_t>(m * kQcusPerMachine + hw));
        qcu.set_qculink_domain_id(static_cast<std::uint32_t>(d));
      }
    }
  }
  auto& stored = document.partitions[kAllocation];
  for (int p = 0; p < partitions; ++p) {
    const int domain = p % kDomains;
    const int machine = p / kDomains;
    PartitionState& partition = stored[PartitionID(fmt::format("p{}", p))];
    partition.ready_state = yorngrpc::PS_ACTIVE;
    yorngrpc::PartitionSpec& spec = partition.spec.emplace();
    spec.set_cluster_id("c1");
    spec.set_allocation_id(kAllocation.String());
    spec.set_qculink_routing_type(yorngrpc::QRT_DNC);
    spec.set_gw_routing_type(yorngrpc::GRT_DEFAULT);
    spec.set_num_kxds(1);
    for (int hw = 0; hw < kQcusPerMachine; ++hw) {
      yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
      qcu.set_qculink_domain_topology_id(static_cast<std::uint32_t>(domain));
      qcu.set_topology_id(static_cast<std::uint32_t>(machine * kQcusPerMachine + hw));
      qcu.set_routing_id(static_cast<std::uint32_t>(hw));
    }
  }
  return document;
}

// The seconds of the last round of the 256-partition start-up.
std::optional<double> healthy_256_seconds;

// One start-up per round over `partitions` stored partitions; with
// `silent_agent`, the first stored partition's machine never answers its
// self-description.
void BM_Startup(benchmark::State& state) {
  const int partitions = static_cast<int>(state.range(0));
  const bool silent_agent = state.range(1) != 0;
  yornsim::Fleet& fleet = SharedFleet();
  const bench::BenchStateFile file(StartupDocument(fleet, partitions));
  std::ofstream sink("/dev/null");
  const LoggerPtr logger = NewLogger(sink, "app", "qavo-server");
  StoragePtr storage = NewStorage(file.path(), logger).value();
  if (silent_agent) {
    yornsim::FaultRule rule;
    rule.machine = Machine(0, 0);
    rule.method = "InfoService/GetInfo";
    rule.hang = true;
    (void)fleet.SetFault(std::move(rule));
  }
  for (auto _ : state) {
    Executor executor(Executor::kFanOutSlots);
    CallQueue calls;
    FabricCore core(logger, nullptr, GrpcAgentFactory(logger, nullptr, calls), executor);
    const ControllerPtr controller =
        NewThreadSafeAsyncControllerWithOptions(ThreadSafeAsyncControllerOptions(), core, *storage, logger);
    ServerMetrics metrics(nullptr, *storage, logger);
    const auto started = std::chrono::steady_clock::now();
    Result<std::unique_ptr<Server>> server = NewServer({.storage = *storage,
                                                        .yorn = core,
                                                        .controller = *controller,
                                                        .metrics = metrics,
                                                        .logger = logger,
                                                        .version = "bench",
                                                        .ignore_agent_version = true,
                                                        .autodiscovery_listen_interfaces = {},
                                                        .prometheus_sd_config_file = "",
                                                        .secure = false,
                                                        .traffic_timings = {},
                                                        .credentials = nullptr,
                                                        .test_cluster_controller = nullptr,
                                                        .autodiscovery = nullptr});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    if (!server) {
      state.SkipWithError(server.error().message().c_str());
      break;
    }
    if (partitions == 256 && !silent_agent) healthy_256_seconds = seconds;
    (*server)->Close();
    server->reset();
    controller->Close();
    core.Close();
  }
  if (silent_agent) (void)fleet.RemoveFault(Machine(0, 0), "InfoService/GetInfo");
}

// The floor under the start-up's first two steps: a plain gRPC channel to
// each of the 1,024 agents, each connected at once, waited for until every
// one is ready. No agent call, no logging, none of the agent connection's
// own work.
void BM_BareConnectionsReady(benchmark::State& state) {
  yornsim::Fleet& fleet = SharedFleet();
  std::vector<std::string> addresses;
  for (int d = 0; d < kDomains; ++d) {
    for (int m = 0; m < kMachinesPerDomain; ++m) {
      addresses.push_back(fmt::format("{}:{}", fleet.host(), fleet.Port(Machine(d, m)).value()));
    }
  }
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  for (auto _ : state) {
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& address : addresses) {
      channels.push_back(grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments));
      channels.back()->GetState(/*try_to_connect=*/true);
    }
    const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(30);
    for (const auto& channel : channels) {
      if (!channel->WaitForConnected(deadline)) {
        state.SkipWithError("a channel did not connect");
        break;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
}

BENCHMARK(BM_BareConnectionsReady)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Startup)
    ->ArgNames({"partitions", "silent_agent"})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  if (!qavo::bench::PrepareBenchProcess()) return 1;
  const int status = qavo::RunBenchmarks(argc, argv);
  if (qavo::healthy_256_seconds) {
    std::printf("start-up at 1024 agents, 256 partitions, seconds: %.2f\n", *qavo::healthy_256_seconds);
  }
  return status;
}
