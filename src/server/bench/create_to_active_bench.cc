// qavo_create_to_active_bench: what the server adds to a partition's
// creation. A partition of one machine (4 QCUs) and one of 64 machines (256
// QCUs) are created through the client API and followed with
// GetPartitionStatus until active, next to the fabric core's own configure
// sequence of the same placement measured in the same run.
//
// The service layer runs in this process as the server's start-up builds
// it: a state file on disk, the fabric components with the server's default
// settings (link tuner installed, partition controller with the server's
// loops), the service object behind its lock, the call pipeline, the
// administrator server on a Unix socket, real gRPC; metrics off; the log to
// /dev/null in its production format. The one difference: the fabric core
// waits nothing (QCU-link training, gateway links), so that the figures
// measure work, not the sleeps that the real timings prescribe. The fleet
// is generated and served in this process: 4 meshed QCU-link domains of 16
// machines with looped gateways. It is set up through the API: every
// machine an agent, one cluster of four domains, one allocation of all 256
// QCUs.
//
// A round per partition size, round 0 warming up, the two ways taking turns
// and alternating which goes first:
// - API: CreatePartition, then GetPartitionStatus every --poll-us until the
//   partition is active and idle; timed from the creation's call to that
//   status. Removed again, untimed.
// - Bare: the partition controller's AllocatePartition with the same
//   request ("placement"), then the fabric core's ConfigurePartition of the
//   placed partition (mode QCUOF), each timed; torn down and unstored,
//   untimed.
// Both must place the partition on the same QCUs.
//
//   qavo_create_to_active_bench [--rounds N] [--poll-us U]
//
// It prints the medians per partition size and as its last line
// "create-to-active/configure ratio at 64 machines: R".
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <google/protobuf/util/message_differencer.h>

#include "app/settings.h"
#include "base/benchmark_main.h"
#include "base/build_version.h"
#include "base/os/unix_socket_address.h"
#include "logging/logger_impl.h"
#include "qavoadmin.grpc.pb.h"
#include "qavouser.grpc.pb.h"
#include "rpc/call_dispatch.h"
#include "server/monitoring/server_metrics.h"
#include "server/pipeline/call_pipeline.h"
#include "server/server.h"
#include "server/serving/fabric_components.h"
#include "server/serving/qavo_service.h"
#include "server/serving/serving.h"
#include "server/startup/server_options.h"
#include "server/startup/server_settings.h"
#include "storage/storage_init.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn/bench/bench_fleet.h"

namespace qavo {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kDomains = 4;
constexpr int kMachinesPerDomain = 16;
constexpr int kQcusPerMachine = 4;
constexpr std::string_view kCluster = "fabric";
constexpr std::string_view kAllocation = "bench";

// The server's settings when no option is given.
Result<ServerSettings> DefaultServerSettings() {
  Settings settings{std::string(kServerEnvPrefix)};
  for (const FlagSpec& option : ServerOptions(DefaultTLSCertDir())) {
    if (auto declared = settings.Declare(option.name, option.default_value); !declared) return Fail(declared.error());
  }
  return ReadServerSettings(settings);
}

// An administrator's call: no user named, outside secure mode.
std::unique_ptr<grpc::ClientContext> AdminCall() {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
  return context;
}

Error CallFailed(std::string_view call, const grpc::Status& status) {
  return Error(fmt::format("{}: {} ({})", call, status.error_message(), static_cast<int>(status.error_code())));
}

// The service layer over a state file in `folder`, serving on a socket
// there; stopped and closed in the server's order.
class BenchServer {
 public:
  static Result<std::unique_ptr<BenchServer>> Start(const std::filesystem::path& folder, const LoggerPtr& logger) {
    std::unique_ptr<BenchServer> bench(new BenchServer());
    const Result<ServerSettings> settings = DefaultServerSettings();
    if (!settings) return Fail(settings.error());
    const std::string state_file = (folder / "qavo-server.json").string();
    if (auto made = InitStorage(state_file); !made) return Fail(made.error());
    Result<StoragePtr> storage = NewStorage(state_file, logger);
    if (!storage) return Fail(storage.error());
    bench->storage_ = std::move(*storage);
    bench->metrics_ =
        std::make_unique<ServerMetrics>(nullptr, *bench->storage_, NewFromLogger(logger, "component", "server"));
    Result<std::unique_ptr<FabricComponents>> fabric = FabricComponents::Make(
        *settings, nullptr, *bench->storage_, *bench->metrics_, logger, bench::ZeroWaitTimings());
    if (!fabric) return Fail(fabric.error());
    bench->fabric_ = std::move(*fabric);
    Result<std::unique_ptr<ThreadSafeServer>> service = NewThreadSafeServer(
        RunServerInputs(*settings, kVersion, logger, *bench->storage_, *bench->fabric_, *bench->metrics_, nullptr));
    if (!service) return Fail(service.error());
    bench->service_ = std::move(*service);
    bench->dispatch_ = std::make_unique<CallDispatch>(NewCallPipeline(*bench->service_, logger, false));

    const std::string socket_path = (folder / "qavo-server.sock").string();
    Result<UnixSocketAddress> socket = UnixSocketAddress::OfAbsolute(socket_path);
    if (!socket) return Fail(socket.error());
    bench->socket_ = std::make_unique<UnixSocketAddress>(std::move(*socket));
    const ClientApiObjects objects{*bench->service_, *bench->service_, *bench->service_};
    Result<std::unique_ptr<QavoService>> served =
        QavoService::Start("Admin-LocalSocket", ServiceSet::kAdmin, objects, kVersion, *bench->dispatch_,
                           {.socket = bench->socket_.get(), .tcp = {}}, {.credentials = nullptr}, logger);
    if (!served) return Fail(served.error());
    bench->served_ = std::move(*served);
    const auto channel = grpc::CreateChannel("unix:" + socket_path, grpc::InsecureChannelCredentials());
    bench->admin_ = yorngrpc::AdminService::NewStub(channel);
    bench->user_ = yorngrpc::UserService::NewStub(channel);
    return bench;
  }

  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;
  ~BenchServer() {
    if (served_) served_->Stop("terminated");
    if (service_) service_->Close();
  }

  yorngrpc::AdminService::Stub& admin() { return *admin_; }
  yorngrpc::UserService::Stub& user() { return *user_; }
  Controller& controller() { return fabric_->controller(); }
  Yorn& yorn() { return fabric_->yorn(); }
  Storage& storage() { return *storage_; }

 private:
  BenchServer() = default;

  StoragePtr storage_;
  std::unique_ptr<ServerMetrics> metrics_;
  std::unique_ptr<FabricComponents> fabric_;
  std::unique_ptr<ThreadSafeServer> service_;
  std::unique_ptr<CallDispatch> dispatch_;
  std::unique_ptr<UnixSocketAddress> socket_;
  std::unique_ptr<QavoService> served_;
  std::unique_ptr<yorngrpc::AdminService::Stub> admin_;
  std::unique_ptr<yorngrpc::UserService::Stub> user_;
};

// Waits until the `agents` stored agents all answer the server's inspection,
// as an administrator checks the listing before making a cluster of them:
// 64 connections just opened may not all answer the first inspection in
// time.
Result<void> WaitUntilEveryAgentAnswers(BenchServer& server, std::size_t agents) {
  const auto end = Clock::now() + std::chrono::minutes(1);
  for (;;) {
    yorngrpc::ListAgentsReply listed;
    grpc::Status status = server.admin().ListAgents(AdminCall().get(), {}, &listed);
    if (!status.ok()) return Fail(CallFailed("ListAgents", status));
    std::vector<std::string> silent;
    for (const yorngrpc::ListAgentsReply::Entry& entry : listed.entries()) {
      if (!entry.status().up()) silent.push_back(entry.agent().id() + ": " + entry.status().last_error());
    }
    if (silent.empty() && static_cast<std::size_t>(listed.entries_size()) == agents) return {};
    if (Clock::now() > end) {
      return Fail(Error(fmt::format("agents that do not answer: {}", fmt::join(silent, "; "))));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Every machine of `fleet` as an agent named after it, the cluster of its
// four domains (mesh, looped gateways) and the allocation of all its QCUs.
Result<void> SetUpThroughTheApi(BenchServer& server, const yornsim::Fleet& fleet) {
  yorngrpc::CreateClusterRequest cluster;
  yorngrpc::ClusterRequirements& requirements = *cluster.mutable_requirements();
  requirements.set_id(std::string(kCluster));
  requirements.set_num_qculink_domains(kDomains);
  requirements.set_qculink_topology(yorngrpc::QCULD_TT_MESH);
  requirements.set_gw_topology(yorngrpc::GWLD_TT_LOOPED);
  // Machines in domain order: a domain takes the next 16 of the list.
  for (const yornsim::MachineListener& machine : fleet.Machines()) {
    yorngrpc::CreateAgentRequest agent;
    agent.mutable_agent()->set_id(machine.id);
    agent.mutable_agent()->mutable_spec()->set_host(fleet.host());
    agent.mutable_agent()->mutable_spec()->set_port(static_cast<std::uint32_t>(fleet.Port(machine.id).value()));
    yorngrpc::CreateAgentReply created;
    if (grpc::Status status = server.admin().CreateAgent(AdminCall().get(), agent, &created); !status.ok()) {
      return Fail(CallFailed("CreateAgent " + machine.id, status));
    }
    requirements.add_agent_ids(machine.id);
  }
  if (auto answering = WaitUntilEveryAgentAnswers(server, fleet.Machines().size()); !answering) {
    return Fail(answering.error());
  }
  yorngrpc::CreateClusterReply cluster_created;
  if (grpc::Status status = server.admin().CreateCluster(AdminCall().get(), cluster, &cluster_created); !status.ok()) {
    return Fail(CallFailed("CreateCluster", status));
  }
  yorngrpc::CreateAllocationRequest allocation;
  allocation.mutable_requirements()->set_id(std::string(kAllocation));
  allocation.mutable_requirements()->set_cluster_id(std::string(kCluster));
  allocation.mutable_requirements()->set_size(kDomains * kMachinesPerDomain * kQcusPerMachine);
  yorngrpc::CreateAllocationReply allocation_created;
  if (grpc::Status status = server.admin().CreateAllocation(AdminCall().get(), allocation, &allocation_created);
      !status.ok()) {
    return Fail(CallFailed("CreateAllocation", status));
  }
  return {};
}

// A partition of `qcus` QCUs in the allocation, as its creator asks for it:
// one KXD for each QCU-link domain it spans (64 QCUs each).
yorngrpc::PartitionRequirements Requirements(int qcus) {
  yorngrpc::PartitionRequirements requirements;
  requirements.set_id(fmt::format("bench-{}", qcus));
  requirements.set_allocation_id(std::string(kAllocation));
  requirements.set_size(static_cast<std::uint32_t>(qcus));
  requirements.set_num_kxds(static_cast<std::uint32_t>(std::max(1, qcus / (kMachinesPerDomain * kQcusPerMachine))));
  return requirements;
}

// The QCUs that the stored partition `id` is placed on.
Result<yorngrpc::PartitionSpec> StoredSpec(Storage& storage, const std::string& id) {
  Result<AllocatedPartitionStates> stored = storage.ListPartitions(AllocationID(std::string(kAllocation)));
  if (!stored) return Fail(stored.error());
  const auto found = stored->find({AllocationID(std::string(kAllocation)), PartitionID(id)});
  if (found == stored->end() || !found->second.spec) return Fail(Error(fmt::format("partition {} not stored", id)));
  return *found->second.spec;
}

struct ApiFigures {
  double reply_ms = 0;
  double active_ms = 0;
  int status_calls = 0;
  yorngrpc::PartitionSpec placed;
};

// The partition's status; an error once it is gone.
Result<yorngrpc::PartitionStatus> Status(BenchServer& server, const std::string& id) {
  yorngrpc::GetPartitionStatusRequest request;
  request.set_partition_id(id);
  yorngrpc::GetPartitionStatusReply reply;
  if (grpc::Status status = server.user().GetPartitionStatus(AdminCall().get(), request, &reply); !status.ok()) {
    return Fail(CallFailed("GetPartitionStatus", status));
  }
  return reply.status();
}

// The partition created through the API and followed until active; removed
// again, untimed.
Result<ApiFigures> CreateThroughTheApi(BenchServer& server, int qcus, std::chrono::microseconds poll) {
  yorngrpc::CreatePartitionRequest create;
  *create.mutable_requirements() = Requirements(qcus);
  const std::string id = create.requirements().id();
  ApiFigures figures;
  const auto start = Clock::now();
  yorngrpc::CreatePartitionReply created;
  if (grpc::Status status = server.user().CreatePartition(AdminCall().get(), create, &created); !status.ok()) {
    return Fail(CallFailed("CreatePartition", status));
  }
  figures.reply_ms = Millis(Clock::now() - start).count();
  for (;;) {
    std::this_thread::sleep_until(start + poll * (figures.status_calls + 1));
    const Result<yorngrpc::PartitionStatus> status = Status(server, id);
    ++figures.status_calls;
    if (!status) return Fail(status.error());
    if (status->operation_state() == yorngrpc::POS_FAILED) {
      return Fail(Error(fmt::format("partition {} failed: {}", id, status->DebugString())));
    }
    if (status->ready_state() == yorngrpc::PS_ACTIVE && status->operation_state() == yorngrpc::POS_IDLE) break;
  }
  figures.active_ms = Millis(Clock::now() - start).count();

  Result<yorngrpc::PartitionSpec> placed = StoredSpec(server.storage(), id);
  if (!placed) return Fail(placed.error());
  figures.placed = std::move(*placed);
  yorngrpc::RemovePartitionRequest remove;
  remove.set_partition_id(id);
  yorngrpc::RemovePartitionReply removed;
  if (grpc::Status status = server.user().RemovePartition(AdminCall().get(), remove, &removed); !status.ok()) {
    return Fail(CallFailed("RemovePartition", status));
  }
  while (Status(server, id)) std::this_thread::sleep_for(poll);
  return figures;
}

struct BareFigures {
  double placement_ms = 0;
  double configure_ms = 0;
  yorngrpc::PartitionSpec placed;
};

// The same request placed by the partition controller and configured by
// the fabric core; torn down and unstored again, untimed.
Result<BareFigures> ConfigureBare(BenchServer& server, int qcus) {
  PartitionAllocationOptions request;
  request.partition_requirements = Requirements(qcus);
  request.allowed_allocations.Add(std::string(kAllocation));
  BareFigures figures;
  const auto start = Clock::now();
  Result<AllocatedPartition> allocated = server.controller().AllocatePartition(Context::Background(), request);
  if (!allocated) return Fail(allocated.error());
  const auto placed = Clock::now();
  const Result<void> configured =
      server.yorn().ConfigurePartition(Context::Background(), allocated->yorn_partition, fabric::ConfigureMode::QCUOF);
  figures.placement_ms = Millis(placed - start).count();
  figures.configure_ms = Millis(Clock::now() - placed).count();
  if (!configured) return Fail(configured.error());

  Result<yorngrpc::PartitionSpec> spec = StoredSpec(server.storage(), request.partition_requirements.id());
  if (!spec) return Fail(spec.error());
  figures.placed = std::move(*spec);
  if (auto torn_down = server.yorn().TeardownPartition(Context::Background(), allocated->yorn_partition); !torn_down) {
    return Fail(torn_down.error());
  }
  if (auto deleted = server.storage().DeletePartition({allocated->allocation_id, allocated->partition_id}); !deleted) {
    return Fail(deleted.error());
  }
  return figures;
}

struct Figures {
  double placement_ms = 0;
  double configure_ms = 0;
  double reply_ms = 0;
  double active_ms = 0;
  double status_calls = 0;
};

Result<Figures> Measure(BenchServer& server, int qcus, int rounds, std::chrono::microseconds poll) {
  std::vector<double> placement_ms, configure_ms, reply_ms, active_ms, status_calls;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    Result<ApiFigures> api = Fail(Error("not measured"));
    Result<BareFigures> bare = Fail(Error("not measured"));
    if (round % 2 == 0) {
      api = CreateThroughTheApi(server, qcus, poll);
      if (api) bare = ConfigureBare(server, qcus);
    } else {
      bare = ConfigureBare(server, qcus);
      if (bare) api = CreateThroughTheApi(server, qcus, poll);
    }
    if (!api) return Fail(api.error());
    if (!bare) return Fail(bare.error());
    if (!google::protobuf::util::MessageDifferencer::Equals(api->placed, bare->placed)) {
      return Fail(Error(fmt::format("placed apart: API {} / bare {}", api->placed.ShortDebugString(),
                                    bare->placed.ShortDebugString())));
    }
    if (round == 0) continue;
    placement_ms.push_back(bare->placement_ms);
    configure_ms.push_back(bare->configure_ms);
    reply_ms.push_back(api->reply_ms);
    active_ms.push_back(api->active_ms);
    status_calls.push_back(api->status_calls);
  }
  return Figures{.placement_ms = bench::Median(placement_ms),
                 .configure_ms = bench::Median(configure_ms),
                 .reply_ms = bench::Median(reply_ms),
                 .active_ms = bench::Median(active_ms),
                 .status_calls = bench::Median(status_calls)};
}

Result<double> Run(int rounds, std::chrono::microseconds poll) {
  std::ofstream null_sink("/dev/null");
  const LoggerPtr logger = NewLogger(null_sink, "app", "qavo-server");
  yornsim::GeneratorOptions generated;
  generated.domains = kDomains;
  generated.machines_per_domain = kMachinesPerDomain;
  Result<std::unique_ptr<yornsim::Fleet>> fleet = yornsim::Fleet::Start(yornsim::GenerateFleet(generated));
  if (!fleet) return Fail(fleet.error());

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("qavo-create-to-active-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);
  Result<double> ratio = Fail(Error("not measured"));
  {
    Result<std::unique_ptr<BenchServer>> server = BenchServer::Start(folder, logger);
    if (!server) return Fail(server.error());
    if (auto set_up = SetUpThroughTheApi(**server, **fleet); !set_up) return Fail(set_up.error());

    std::cout << fmt::format("{:>5} {:>9} {:>13} {:>13} {:>11} {:>17} {:>12} {:>7} {:>13}\n", "QCUs", "machines",
                             "placement ms", "configure ms", "create ms", "create-to-active", "overhead ms", "ratio",
                             "status calls");
    for (const int machines : {1, kDomains * kMachinesPerDomain}) {
      const Result<Figures> f = Measure(**server, machines * kQcusPerMachine, rounds, poll);
      if (!f) {
        ratio = Fail(f.error());
        break;
      }
      ratio = f->active_ms / f->configure_ms;
      std::cout << fmt::format("{:>5} {:>9} {:>13.1f} {:>13.1f} {:>11.1f} {:>17.1f} {:>12.1f} {:>7.2f} {:>13.0f}\n",
                               machines * kQcusPerMachine, machines, f->placement_ms, f->configure_ms, f->reply_ms,
                               f->active_ms, f->active_ms - f->configure_ms, *ratio, f->status_calls);
    }
  }
  std::filesystem::remove_all(folder);
  return ratio;
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  int rounds = 7;
  int poll_us = 2000;
  CLI::App app("A partition's creation through the client API until active, against the fabric core's configure");
  app.add_option("--rounds", rounds, "timed rounds per partition size")->check(CLI::PositiveNumber);
  app.add_option("--poll-us", poll_us, "period of the status calls, in microseconds")->check(CLI::PositiveNumber);
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;
  if (!qavo::bench::PrepareBenchProcess()) return 1;

  const qavo::Result<double> ratio = qavo::Run(rounds, std::chrono::microseconds(poll_us));
  if (!ratio) {
    std::cerr << ratio.error().message() << "\n";
    return 1;
  }
  std::cout << fmt::format("create-to-active/configure ratio at 64 machines: {:.2f}\n", *ratio);
  return 0;
}
