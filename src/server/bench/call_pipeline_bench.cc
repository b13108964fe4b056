// What a ListPartitions call costs over the Unix socket through the whole
// call pipeline (authorisation under the service lock, request logging,
// error mapping, the handler under the service lock), with 100 and 1,000
// stored partitions, from 1 and from 32 concurrent clients, next to the
// bare gRPC round trip of the same method measured in the same run.
//
// The caller is an administrator, so every stored partition is listed: a
// reply of about 67 KB at 1,000 partitions. Three more rows tell the parts
// apart: the bare round trip on gRPC's callback API, on which the server
// serves (its cost over the synchronous one is gRPC's own); the pipeline
// with a handler that answers at once; and the bare round trip answering
// with a copy of the same listing built beforehand, the floor for any
// server that builds the reply message (copy, encode, transfer, and the
// client's decode).
//
// Every table runs once without and once with secure mode (mutual TLS on
// the socket, and the caller's access key checked against its bcrypt hash,
// cost 10, once the service lock has given the caller's record).
//
// A further table measures an administrator's ListUsers in secure mode alone
// and beside as many clients as the machine has cores less one (at least
// one), each calling over and over with a wrong key, which costs a bcrypt
// run every time.
//
// Two more compare a new user's first call in secure mode, whose key bcrypt
// must compare, made alone and made right after a burst of 300 wrong-key
// calls of another user, each with a 0.2 s deadline, have ended at their
// client: the first call of each user after a restart meets such a queue.
// The burst's calls are ListUsers in one, version queries (whose caller's
// record is read without the service lock) in the other. The burst comes
// from a process of its own, as another client's calls do: in the bench's
// process the calls' ends at their client would wait for gRPC's threads,
// which the server's work may hold. Each round gives one call of each kind,
// each by a user not seen before; between rounds a wrong-key call of the
// burst's method over the burst's certificate (the administrator's, which
// the measured calls present too) with no short deadline waits for what is
// left of the burst on the server, and then for the comparisons still
// running.
//
// One more times a new user's first call, over its own certificate, while
// 1,000 wrong-key version queries in that user's name, each with a 30 s
// deadline, from another user's certificate are still in flight, against
// the same call alone: the keys wait in the turn of the certificate that
// presents them, not of the user they name, so the flood holds the call
// back by about one comparison. The flood comes from a process of its own;
// the call is timed once the server has read the caller of every call of
// it, and the process's end (its calls refused) is awaited after.
//
// A last one measures a version query's round trip (one client, non-secure)
// while 20,000 calls wait for the service lock, held meanwhile, against the
// same query with no call waiting, in turns of three rounds. The waiting
// calls come from a process of their own over 20 connections; each waiting
// phase starts them anew and cancels them at its end. Part of what the
// waiting calls cost is gRPC's own: the packaged library keeps its debug
// checks, whose work at each completion grows with the operations
// outstanding.
//
// A fresh state file is written for each row. The store reads a file again
// at each operation while its times lie within the file system's timestamp
// granularity of the look (a hand edit in the same tick must be seen), so
// each row waits that long before its first call: the figures are those of
// a store at rest.
//
// Each cell starts calls for QAVO_BENCH_SECONDS seconds (default 3; 6 in
// secure mode), each client on a connection of its own, after a few calls
// to warm up; the calls under way then finish and count. Every row of both
// modes serves at once, and the rows' cells of one client count, whose
// p50s the ratios compare, take turns in ten rounds of a tenth of their
// time each: a noisy neighbour on the machine then slows every row alike
// instead of the one measured at that moment. The server's log goes to
// /dev/null, formatted as in production.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/call_queue.h"
#include "agent/grpc_agent_factory.h"
#include "base/async/executor.h"
#include "base/benchmark_main.h"
#include "base/os/read_file.h"
#include "base/os/unix_socket_address.h"
#include "controller/thread_safe_async_controller.h"
#include "logging/logger_impl.h"
#include "qavoadmin.grpc.pb.h"
#include "qavouser.grpc.pb.h"
#include "rpc/call_dispatch.h"
#include "rpc/incoming_metadata.h"
#include "rpc/method_table.h"
#include "rpc/partition_listing.h"
#include "security/access_key.h"
#include "security/credentials_manager.h"
#include "server/pipeline/call_pipeline.h"
#include "server/pipeline/thread_safe_server.h"
#include "server/server.h"
#include "server/serving/qavo_service.h"
#include "server/serving/serving.h"
#include "storage/bench/bench_state_file.h"
#include "storage/file_identity.h"
#include "storage/storage_init.h"
#include "version.grpc.pb.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAdminKey[] = "bench-admin-key";
constexpr char kWrongKey[] = "not-the-admin-key";
// The key of every new user, whose first call bcrypt compares it.
constexpr char kNewUserKey[] = "bench-new-user-key";
// A burst of wrong-key calls: how many, and the deadline of each.
constexpr int kBurstCalls = 300;
constexpr std::chrono::milliseconds kBurstDeadline{200};
// A burst in a new user's name from another user's certificate, and the
// holder of that certificate.
constexpr int kClaimedBurstCalls = 1000;
constexpr std::chrono::milliseconds kClaimedBurstDeadline{30000};
constexpr char kBurstHolder[] = "burst-holder";

std::string NewUser(int i) { return fmt::format("new-user-{}", i); }

enum class Variant { kBare, kBareCallback, kBareListing, kPipelineOnly, kListPartitions };

std::string_view VariantName(Variant variant) {
  switch (variant) {
    case Variant::kBare:
      return "bare gRPC round trip";
    case Variant::kBareCallback:
      return "bare gRPC, callback API";
    case Variant::kBareListing:
      return "bare gRPC, pre-built list";
    case Variant::kPipelineOnly:
      return "pipeline, empty handler";
    case Variant::kListPartitions:
      return "pipeline, ListPartitions";
  }
  return "";
}

// The Server with its ListPartitions, or answering at once; it counts the
// authorisations begun (the callers' records read).
class BenchServer final : public Server {
 public:
  BenchServer(ServerInputs inputs, bool read_store) : Server(std::move(inputs)), read_store_(read_store) {}

  Result<PartitionListing> ListPartitions(const Context& ctx, const yorngrpc::ListPartitionsRequest& req) override {
    if (!read_store_) return PartitionListing();
    return Server::ListPartitions(ctx, req);
  }

  Result<PendingAuthorization> BeginAuthorization(const Context& ctx, bool needs_admin) override {
    ++authorizations_begun_;
    return Server::BeginAuthorization(ctx, needs_admin);
  }

  int authorizations_begun() const { return authorizations_begun_.load(); }

 private:
  const bool read_store_;
  std::atomic<int> authorizations_begun_ = 0;
};

// The bare round trip: gRPC's generated service, answering at once with a
// copy of `reply`.
class BareUserService final : public yorngrpc::UserService::Service {
 public:
  grpc::Status ListPartitions(grpc::ServerContext*, const yorngrpc::ListPartitionsRequest*,
                              yorngrpc::ListPartitionsReply* listed) override {
    *listed = reply;
    return grpc::Status::OK;
  }

  yorngrpc::ListPartitionsReply reply;
};

// The bare round trip on gRPC's callback API: an empty reply at once.
class BareCallbackUserService final : public yorngrpc::UserService::CallbackService {
 public:
  grpc::ServerUnaryReactor* ListPartitions(grpc::CallbackServerContext* call, const yorngrpc::ListPartitionsRequest*,
                                           yorngrpc::ListPartitionsReply*) override {
    grpc::ServerUnaryReactor* reactor = call->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

// The round trips a cell measured, in microseconds, and how long it ran.
struct Samples {
  std::vector<double> round_trips_us;
  std::chrono::duration<double> measured{0};

  void Append(Samples more) {
    round_trips_us.insert(round_trips_us.end(), more.round_trips_us.begin(), more.round_trips_us.end());
    measured += more.measured;
  }
};

struct Figures {
  std::size_t calls = 0;
  double calls_per_second = 0;
  double p50_us = 0, p90_us = 0, p99_us = 0, max_us = 0;
};

double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(sorted.size() - 1)));
  return sorted[std::min(index, sorted.size() - 1)];
}

Figures FiguresOf(Samples samples) {
  std::vector<double>& sorted = samples.round_trips_us;
  std::ranges::sort(sorted);
  Figures figures;
  figures.calls = sorted.size();
  figures.calls_per_second = static_cast<double>(sorted.size()) / samples.measured.count();
  figures.p50_us = Percentile(sorted, 0.50);
  figures.p90_us = Percentile(sorted, 0.90);
  figures.p99_us = Percentile(sorted, 0.99);
  figures.max_us = sorted.empty() ? 0 : sorted.back();
  return figures;
}

// Ends the program after a failed system call.
[[noreturn]] void Abandon(const char* call, int error) {
  std::fprintf(stderr, "%s: %s\n", call, std::strerror(error));
  std::exit(1);
}

// Starts this program again, as a process of its own, with `args`, and
// with `input` as its standard input when given; returns its process id.
pid_t StartThisProgram(std::vector<std::string> args, std::optional<int> input = std::nullopt) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_adddup2(&actions, *input, STDIN_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) Abandon("posix_spawn", spawned);
  return pid;
}

// A channel of its own for client `i` on the socket `socket`: distinct
// arguments keep gRPC from sharing one connection between the clients. In
// secure mode it presents the certificate of `holder` (by default the
// administrator's) from the credentials folder `certs`; none (empty):
// non-secure.
std::shared_ptr<grpc::Channel> BenchChannel(const std::string& socket, const std::string& certs, int i,
                                            const std::string& holder = "admin") {
  grpc::ChannelArguments arguments;
  arguments.SetInt("qavo.bench.client", i);
  if (certs.empty()) return grpc::CreateCustomChannel("unix:" + socket, grpc::InsecureChannelCredentials(), arguments);
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = ReadFile(certs + "/server/qavo-server.cert").value();
  tls.pem_cert_chain = ReadFile(certs + "/users/" + holder + ".cert").value();
  tls.pem_private_key = ReadFile(certs + "/users/" + holder + ".key").value();
  arguments.SetSslTargetNameOverride("qavo-server");
  return grpc::CreateCustomChannel("unix:" + socket, grpc::SslCredentials(tls), arguments);
}

// Starts `calls` calls on `channel` of the method of the full path
// `method`, which takes an empty request, as `user` with a wrong key, all
// at once, each ending at `deadline` at the latest; returns once every one
// has ended at its client.
void WrongKeyCalls(const std::shared_ptr<grpc::Channel>& channel, const std::string& method, int calls,
                   std::chrono::milliseconds deadline, const std::string& user = "admin") {
  struct Call {
    grpc::ClientContext context;
    grpc::ByteBuffer reply;
  };
  grpc::GenericStub stub(channel);
  const grpc::Slice empty("");
  const grpc::ByteBuffer request(&empty, 1);
  std::vector<std::unique_ptr<Call>> started;
  std::latch ended(calls);
  for (int i = 0; i < calls; ++i) {
    auto& call = started.emplace_back(std::make_unique<Call>());
    call->context.set_deadline(std::chrono::system_clock::now() + deadline);
    call->context.AddMetadata("user_id", user);
    call->context.AddMetadata("access_key", kWrongKey);
    stub.UnaryCall(&call->context, method, grpc::StubOptions(), &request, &call->reply,
                   [&ended](const grpc::Status&) { ended.count_down(); });
  }
  ended.wait();
}

// A burst of wrong-key calls of `method` (a full path; the method takes an
// empty request) from a process of its own: `calls` calls naming `user`,
// each with `deadline`, over a connection that presents the certificate of
// `holder`.
struct WrongKeyBurstSpec {
  std::string method;
  std::string holder = "admin";
  std::string user = "admin";
  int calls = kBurstCalls;
  std::chrono::milliseconds deadline = kBurstDeadline;
};

// Adds one call's round trip to `samples`.
void AddRoundTrip(Samples& samples, double round_trip_us) {
  samples.round_trips_us.push_back(round_trip_us);
  samples.measured += std::chrono::duration<double, std::micro>(round_trip_us);
}

// One served run: the state file, the store, the credentials in secure
// mode, and the server of one variant on a socket of its own.
class BenchRun {
 public:
  // `new_users` users besides the administrator (NewUser(0) on), each with
  // kNewUserKey.
  BenchRun(int partitions, bool secure, Variant variant, int new_users = 0)
      : secure_(secure), file_(Document(partitions, new_users)) {
    const auto written = Clock::now();
    store_ = NewStorage(file_.path(), nullptr).value();
    const std::string folder = std::filesystem::path(file_.path()).parent_path();
    socket_path_ = folder + "/qavo-server.sock";
    certs_ = folder + "/certs";
    GrpcServerOptions options;
    if (secure_) {
      credentials_ = InitCredentialsManager(certs_, "qavo-server").value();
      IssueCertificate("admin");
      options.credentials = credentials_->CreateQavoServerTLSCredentials("qavo-server").value();
    }
    const bool bare =
        variant == Variant::kBare || variant == Variant::kBareCallback || variant == Variant::kBareListing;
    if (!bare || variant == Variant::kBareListing) MakeServiceObject(variant != Variant::kPipelineOnly);
    if (bare) {
      if (variant == Variant::kBareListing) bare_.reply = ListedByTheHandler();
      grpc::ServerBuilder builder;
      builder.AddListeningPort("unix:" + socket_path_,
                               secure_ ? options.credentials : grpc::InsecureServerCredentials());
      if (variant == Variant::kBareCallback) {
        builder.RegisterService(&bare_callback_);
      } else {
        builder.RegisterService(&bare_);
      }
      bare_server_ = builder.BuildAndStart();
    } else {
      dispatch_.emplace(NewCallPipeline(*service_, logger_, secure_));
      socket_.emplace(UnixSocketAddress::OfAbsolute(socket_path_).value());
      server_ = QavoService::Start("Admin-LocalSocket", ServiceSet::kAdmin, {*service_, *service_, *service_}, "bench",
                                   *dispatch_, {.socket = &*socket_, .tcp = {}}, options, logger_)
                    .value();
    }
    std::this_thread::sleep_until(written + kFileTimestampGranularity + std::chrono::milliseconds(100));
  }
  ~BenchRun() {
    if (server_) server_->Stop("terminated");
    if (bare_server_) bare_server_->Shutdown(std::chrono::system_clock::now());
  }

  // The call a client makes over and over, on its own channel.
  using ClientCall = std::function<std::function<void()>(const std::shared_ptr<grpc::Channel>& channel)>;

  // The administrator's ListPartitions.
  ClientCall ListPartitionsCall() const {
    return [secure = secure_](const std::shared_ptr<grpc::Channel>& channel) {
      return [secure, stub = std::shared_ptr(yorngrpc::UserService::NewStub(channel))] {
        grpc::ClientContext context;
        CallAs(context, secure ? kAdminKey : nullptr);
        yorngrpc::ListPartitionsReply reply;
        ReportFailure(stub->ListPartitions(&context, {}, &reply));
      };
    };
  }

  // The administrator's ListUsers with its key, or with a wrong one, which
  // the server refuses after a bcrypt run.
  static ClientCall ListUsersCall(bool right_key) {
    return [right_key](const std::shared_ptr<grpc::Channel>& channel) {
      return [right_key, stub = std::shared_ptr(yorngrpc::AdminService::NewStub(channel))] {
        grpc::ClientContext context;
        CallAs(context, right_key ? kAdminKey : kWrongKey);
        yorngrpc::ListUsersReply reply;
        const grpc::Status status = stub->ListUsers(&context, {}, &reply);
        ReportFailure(status, right_key ? grpc::StatusCode::OK : grpc::StatusCode::PERMISSION_DENIED);
      };
    };
  }

  // The administrator's GetVersion, in non-secure mode.
  static ClientCall GetVersionCall() {
    return [](const std::shared_ptr<grpc::Channel>& channel) {
      return [stub = std::shared_ptr(yorngrpc::VersionService::NewStub(channel))] {
        grpc::ClientContext context;
        CallAs(context, nullptr);
        yorngrpc::VersionReply reply;
        ReportFailure(stub->GetVersion(&context, {}, &reply));
      };
    };
  }

  // Runs `clients` clients of `call` for `seconds` and measures their
  // calls, while `loading` more clients make `load` calls, unmeasured.
  Samples Measure(int clients, std::chrono::duration<double> seconds, const ClientCall& call, int loading = 0,
                  const ClientCall& load = {}) {
    std::latch warmed(clients + loading);
    std::latch start(1);
    std::atomic<bool> stop = false;
    std::mutex samples_mu;
    std::vector<double> samples;
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients + loading; ++i) {
      threads.emplace_back([&, i] {
        const bool measured = i < clients;
        const std::function<void()> one = (measured ? call : load)(Channel(i));
        for (int warm = 0; warm < 2; ++warm) one();
        warmed.count_down();
        start.wait();
        std::vector<double> mine;
        while (!stop) {
          const auto started = Clock::now();
          one();
          if (measured) mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        }
        const std::lock_guard lock(samples_mu);
        samples.insert(samples.end(), mine.begin(), mine.end());
      });
    }
    warmed.wait();
    const auto started = Clock::now();
    start.count_down();
    std::this_thread::sleep_for(seconds);
    stop = true;
    // Calls under way finish and count: with slow calls (bcrypt, 32
    // clients) a cell may end before any call has.
    threads.clear();
    return {.round_trips_us = std::move(samples), .measured = Clock::now() - started};
  }

  // Issues a client certificate for `user`, in secure mode.
  void IssueCertificate(const std::string& user) { (void)credentials_->AddUser(UserID(user)); }

  // A connection of client `i` that presents the certificate of `holder`,
  // connected by a call of the administrator, whose key the server then
  // remembers.
  std::shared_ptr<grpc::Channel> ConnectedAs(const std::string& holder, int i) const {
    std::shared_ptr<grpc::Channel> channel = BenchChannel(socket_path_, certs_, i, holder);
    ListUsersCall(true)(channel)();
    return channel;
  }

  // The round trip in microseconds of `user`'s ListPartitions with its
  // key, in secure mode, on a connection made beforehand: `channel`, or
  // one that presents the administrator's certificate.
  double FirstCallOf(const std::string& user, std::shared_ptr<grpc::Channel> channel = nullptr) {
    if (!channel) channel = Connected(measuring_, 0);
    const auto stub = yorngrpc::UserService::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
    context.AddMetadata("user_id", user);
    context.AddMetadata("access_key", kNewUserKey);
    yorngrpc::ListPartitionsReply reply;
    const auto started = Clock::now();
    ReportFailure(stub->ListPartitions(&context, {}, &reply));
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  }

  // Makes a burst of wrong-key calls of `method` from a process of its
  // own, in secure mode; returns once every call has ended at its client.
  void WrongKeyBurst(const std::string& method) const { AwaitBurst(StartWrongKeyBurst({.method = method})); }

  // Starts the process of the burst `burst` (RunWrongKeyBurst), in secure
  // mode; returns its process id.
  pid_t StartWrongKeyBurst(const WrongKeyBurstSpec& burst) const {
    return StartThisProgram({"--wrong-key-burst-to", socket_path_, "--burst-certs", certs_, "--burst-method",
                             burst.method, "--burst-holder", burst.holder, "--burst-user", burst.user, "--burst-calls",
                             std::to_string(burst.calls), "--burst-deadline-ms",
                             std::to_string(burst.deadline.count())});
  }

  // Returns once the burst's process `burst` has ended, every call of it
  // ended at its client.
  static void AwaitBurst(pid_t burst) {
    int status = 0;
    if (::waitpid(burst, &status, 0) != burst) Abandon("waitpid", errno);
    // Without its burst, a round would measure a call alone twice.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "the wrong-key burst's process ended with status %d\n", status);
      std::exit(1);
    }
  }

  // Returns once the server compares no key of a burst of `method` (over
  // the administrator's certificate) any more: a wrong-key call over that
  // certificate waits for the checks queued in its turn before it, and the
  // comparisons that run then end, wherever the method's checks run.
  void AwaitWrongKeys(const std::string& method) {
    WrongKeyCalls(Connected(burst_, 1), method, 1, std::chrono::minutes(5));
    AwaitComparisons();
  }

  // Returns once no key comparison runs.
  void AwaitComparisons() const {
    const auto limit = Clock::now() + std::chrono::minutes(2);
    while (comparing_ > 0 && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Returns once the server has begun `count` authorisations since it
  // started: the callers of as many calls read, their keys queued.
  void AwaitAuthorizationsBegun(int count) const {
    const auto limit = Clock::now() + std::chrono::minutes(2);
    while (bench_server_->authorizations_begun() < count && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (bench_server_->authorizations_begun() < count) {
      std::fprintf(stderr, "%d authorisations begun, not %d\n", bench_server_->authorizations_begun(), count);
    }
  }

  int authorizations_begun() const { return bench_server_->authorizations_begun(); }

  // The service object of a pipeline row, and its socket.
  ThreadSafeServer& service() { return *service_; }
  const std::string& socket_path() const { return socket_path_; }

 private:
  // The service object over the store, its ListPartitions reading the store
  // or answering at once.
  void MakeServiceObject(bool read_store) {
    metrics_.emplace(nullptr, *store_, logger_);
    ThreadSafeAsyncControllerOptions controller_options;
    controller_options.health_check_loop_enabled = false;
    controller_ = NewThreadSafeAsyncControllerWithOptions(controller_options, yorn_, *store_, logger_);
    ServerInputs inputs{.storage = *store_,
                        .yorn = yorn_,
                        .controller = *controller_,
                        .metrics = *metrics_,
                        .logger = logger_,
                        .version = "bench",
                        .ignore_agent_version = false,
                        .autodiscovery_listen_interfaces = {},
                        .prometheus_sd_config_file = "",
                        .secure = secure_,
                        .traffic_timings = {},
                        .credentials = nullptr,
                        .test_cluster_controller = nullptr,
                        .autodiscovery = nullptr};
    inputs.access_key_check = [this](std::string_view hash, const AccessKey& key) {
      return CountedComparison(hash, key);
    };
    auto server = std::make_unique<BenchServer>(std::move(inputs), read_store);
    bench_server_ = server.get();
    service_.emplace(std::move(server));
  }

  // bcrypt's comparison, counted in comparing_ while it runs.
  bool CountedComparison(std::string_view hash, const AccessKey& key) {
    ++comparing_;
    const bool matches = AccessKeyMatchesHash(hash, key);
    --comparing_;
    return matches;
  }

  // The caller is the administrator, with `key` in secure mode (null:
  // none).
  static void CallAs(grpc::ClientContext& context, const char* key) {
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
    context.AddMetadata("user_id", "admin");
    if (key != nullptr) context.AddMetadata("access_key", key);
  }
  static void ReportFailure(const grpc::Status& status, grpc::StatusCode expected = grpc::StatusCode::OK) {
    if (status.error_code() != expected) {
      std::fprintf(stderr, "call ended with code %d: %s\n", status.error_code(), status.error_message().c_str());
    }
  }

  // What the real handler lists for the benchmark's caller.
  yorngrpc::ListPartitionsReply ListedByTheHandler() {
    const Context ctx = WithIncomingMetadata(Context::Background(), Metadata{{"user_id", "admin"}});
    return service_->ListPartitions(ctx, yorngrpc::ListPartitionsRequest()).value().Message();
  }

  static StateDocument Document(int partitions, int new_users) {
    StateDocument document = bench::BenchDocument(partitions);
    UserState& admin = document.users[UserID("admin")];
    admin.spec.emplace();
    admin.spec->set_user_role(yorngrpc::UR_ADMIN);
    admin.access_key_hash = HashAccessKey(AccessKey(kAdminKey)).value();
    const std::string new_user_hash = new_users > 0 ? HashAccessKey(AccessKey(kNewUserKey)).value() : "";
    for (int i = 0; i < new_users; ++i) {
      UserState& user = document.users[UserID(NewUser(i))];
      user.spec.emplace();
      user.spec->set_user_role(yorngrpc::UR_USER);
      user.access_key_hash = new_user_hash;
    }
    return document;
  }

  // `channel`, made the first time as client `i`'s and connected by a call
  // of the administrator, whose key the server then remembers.
  const std::shared_ptr<grpc::Channel>& Connected(std::shared_ptr<grpc::Channel>& channel, int i) const {
    if (!channel) {
      channel = Channel(i);
      ListUsersCall(true)(channel)();
    }
    return channel;
  }

  std::shared_ptr<grpc::Channel> Channel(int i) const { return BenchChannel(socket_path_, secure_ ? certs_ : "", i); }

  const bool secure_;
  bench::BenchStateFile file_;
  std::string socket_path_;
  std::string certs_;
  CredentialsManagerPtr credentials_;  // secure mode only
  StoragePtr store_;
  std::ofstream log_sink_{"/dev/null"};
  LoggerPtr logger_ = NewLogger(log_sink_, "app", "qavo-server");
  std::optional<ServerMetrics> metrics_;
  // The fabric core without agents and an idle partition controller:
  // ListPartitions asks neither.
  Executor executor_{Executor::kFanOutSlots};
  CallQueue calls_;
  FabricCore yorn_{logger_, nullptr, GrpcAgentFactory(logger_, nullptr, calls_), executor_};
  ControllerPtr controller_;
  BenchServer* bench_server_ = nullptr;  // the one service_ serves
  std::optional<ThreadSafeServer> service_;
  std::optional<CallDispatch> dispatch_;
  std::optional<UnixSocketAddress> socket_;
  std::unique_ptr<QavoService> server_;
  BareUserService bare_;
  BareCallbackUserService bare_callback_;
  std::unique_ptr<grpc::Server> bare_server_;
  // The connections of FirstCallOf and of the wait after a wrong-key burst
  // (Connected).
  std::shared_ptr<grpc::Channel> measuring_;
  std::shared_ptr<grpc::Channel> burst_;
  // The key comparisons running now.
  std::atomic<int> comparing_ = 0;
};

// The client counts of the cells, and the rounds each cell is measured in.
constexpr int kClientCounts[] = {1, 32};
constexpr std::size_t kRounds = 10;

std::chrono::duration<double> CellDuration(bool secure) {
  const char* seconds = std::getenv("QAVO_BENCH_SECONDS");
  const double value = seconds != nullptr ? std::atof(seconds) : (secure ? 6.0 : 3.0);
  return std::chrono::duration<double>(value > 0 ? value : 3.0);
}

void PrintColumns() {
  std::printf("%-26s %7s %10s %10s %10s %10s %10s %8s\n", "", "clients", "calls/s", "p50 us", "p90 us", "p99 us",
              "max us", "calls");
}

void PrintRow(std::string_view name, int clients, const Figures& f) {
  std::printf("%-26s %7d %10.0f %10.0f %10.0f %10.0f %10.0f %8zu\n", std::string(name).c_str(), clients,
              f.calls_per_second, f.p50_us, f.p90_us, f.p99_us, f.max_us, f.calls);
  std::fflush(stdout);
}

// An administrator's ListUsers in secure mode from one client, alone and
// beside `wrong_key_clients` clients that present wrong keys.
struct BesideWrongKeys {
  int wrong_key_clients = 0;
  Figures alone;
  Figures beside;
};

// The two cells take turns in rounds, as the tables' cells do.
BesideWrongKeys MeasureBesideWrongKeys() {
  BesideWrongKeys figures;
  figures.wrong_key_clients = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  BenchRun run(100, true, Variant::kListPartitions);
  const BenchRun::ClientCall admin = BenchRun::ListUsersCall(true);
  const BenchRun::ClientCall wrong_key = BenchRun::ListUsersCall(false);
  Samples alone;
  Samples beside;
  for (std::size_t round = 0; round < kRounds; ++round) {
    alone.Append(run.Measure(1, CellDuration(true) / kRounds, admin));
    beside.Append(run.Measure(1, CellDuration(true) / kRounds, admin, figures.wrong_key_clients, wrong_key));
  }
  figures.alone = FiguresOf(std::move(alone));
  figures.beside = FiguresOf(std::move(beside));
  return figures;
}

// A new user's first call in secure mode, alone and with a burst of
// wrong-key calls of one method: right after the burst has ended at its
// client, or while it is in flight.
struct NewKeyWithBurst {
  Figures alone;
  Figures with_burst;
};

constexpr int kNewKeyRounds = 9;

NewKeyWithBurst MeasureNewKeyAfterBurst(const std::string& burst_method) {
  BenchRun run(100, true, Variant::kPipelineOnly, 2 * kNewKeyRounds);
  Samples alone;
  Samples after_burst;
  for (int round = 0; round < kNewKeyRounds; ++round) {
    AddRoundTrip(alone, run.FirstCallOf(NewUser(2 * round)));
    run.WrongKeyBurst(burst_method);
    AddRoundTrip(after_burst, run.FirstCallOf(NewUser(2 * round + 1)));
    run.AwaitWrongKeys(burst_method);
  }
  return {FiguresOf(std::move(alone)), FiguresOf(std::move(after_burst))};
}

constexpr int kClaimedBurstRounds = 5;

// A new user's first call in secure mode over its own certificate, alone
// and while a burst of wrong-key version queries in its name from another
// user's certificate is in flight: every call of the burst has had its
// caller read, and bcrypt has about a thousand keys to go.
NewKeyWithBurst MeasureNewKeyUnderClaimedBurst() {
  BenchRun run(100, true, Variant::kPipelineOnly, 2 * kClaimedBurstRounds);
  run.IssueCertificate(kBurstHolder);
  Samples alone;
  Samples under_burst;
  for (int round = 0; round < kClaimedBurstRounds; ++round) {
    const std::string lone = NewUser(2 * round);
    const std::string claimed = NewUser(2 * round + 1);
    run.IssueCertificate(lone);
    run.IssueCertificate(claimed);
    AddRoundTrip(alone, run.FirstCallOf(lone, run.ConnectedAs(lone, 2)));
    const std::shared_ptr<grpc::Channel> own = run.ConnectedAs(claimed, 3);
    // The burst's process connects with a call of its own, then sends the
    // burst.
    const int begun = run.authorizations_begun() + 1 + kClaimedBurstCalls;
    const pid_t burst = run.StartWrongKeyBurst({.method = QAVO_RPC_METHOD_PATH(VersionService, GetVersion),
                                                .holder = kBurstHolder,
                                                .user = claimed,
                                                .calls = kClaimedBurstCalls,
                                                .deadline = kClaimedBurstDeadline});
    run.AwaitAuthorizationsBegun(begun);
    AddRoundTrip(under_burst, run.FirstCallOf(claimed, own));
    BenchRun::AwaitBurst(burst);
    run.AwaitComparisons();
  }
  return {FiguresOf(std::move(alone)), FiguresOf(std::move(under_burst))};
}

// The wrong-key burst's process: connects to the socket `socket` with the
// credentials under `certs` as `burst` says, then makes its calls at once
// and ends once every one has ended.
int RunWrongKeyBurst(const std::string& socket, const std::string& certs, const WrongKeyBurstSpec& burst) {
  const std::shared_ptr<grpc::Channel> channel = BenchChannel(socket, certs, 1, burst.holder);
  BenchRun::ListUsersCall(true)(channel)();
  WrongKeyCalls(channel, burst.method, burst.calls, burst.deadline, burst.user);
  return 0;
}

// The calls that wait for the service lock come from a process of their
// own, as the tools' calls do: the bench process then holds the server and
// the measuring client alone. The program runs as that process when it is
// given the socket to call (--waiting-calls-to).
constexpr int kWaitingConnections = 20;

// The waiting calls' process: starts `count` ListPartitions calls of an
// administrator on the socket `socket`, over kWaitingConnections connections
// of its own, and keeps them until its standard input closes; then cancels
// them and ends once they all have.
int RunWaitingCalls(const std::string& socket, int count) {
  struct Call {
    grpc::ClientContext context;
    yorngrpc::ListPartitionsReply reply;
  };
  std::vector<std::unique_ptr<yorngrpc::UserService::Stub>> stubs;
  for (int i = 0; i < kWaitingConnections; ++i)
    stubs.push_back(yorngrpc::UserService::NewStub(BenchChannel(socket, "", i)));
  const yorngrpc::ListPartitionsRequest request;
  std::vector<Call> calls(static_cast<std::size_t>(count));
  std::latch ended(count);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Call& call = calls[i];
    call.context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
    call.context.AddMetadata("user_id", "admin");
    stubs[i % stubs.size()]->async()->ListPartitions(&call.context, &request, &call.reply,
                                                     [&ended](const grpc::Status&) { ended.count_down(); });
  }
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  for (Call& call : calls) call.context.TryCancel();
  ended.wait();
  return 0;
}

// The waiting calls' process, running from construction to destruction.
class WaitingCalls {
 public:
  // Starts the process with `count` calls to the run `run` (non-secure)
  // and returns once the service lock's queue holds them all.
  WaitingCalls(BenchRun& run, int count) : run_(run) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) Abandon("pipe", errno);
    input_ = input[1];
    pid_ =
        StartThisProgram({"--waiting-calls-to", run.socket_path(), "--waiting-calls", std::to_string(count)}, input[0]);
    ::close(input[0]);
    WaitForQueue(static_cast<std::size_t>(count));
  }
  WaitingCalls(const WaitingCalls&) = delete;
  WaitingCalls& operator=(const WaitingCalls&) = delete;
  ~WaitingCalls() {
    ::close(input_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    WaitForQueue(0);
  }

 private:
  void WaitForQueue(std::size_t length) const {
    const auto limit = Clock::now() + std::chrono::minutes(2);
    while (run_.service().waiting_calls() != length && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (run_.service().waiting_calls() != length) {
      std::fprintf(stderr, "%zu calls wait for the service lock, not %zu\n", run_.service().waiting_calls(), length);
    }
  }

  BenchRun& run_;
  int input_ = -1;  // the process's standard input
  pid_t pid_ = 0;
};

// Holds the service lock, as a handler that waits does, until destroyed.
class ServiceLockHold {
 public:
  // Returns once the lock is held.
  explicit ServiceLockHold(ThreadSafeServer& service)
      : holder_([this, &service] {
          service.InTurn(
              Context::Background(),
              [this] {
                held_.count_down();
                released_.wait();
              },
              [](std::optional<Error>) {});
        }) {
    held_.wait();
  }
  ServiceLockHold(const ServiceLockHold&) = delete;
  ServiceLockHold& operator=(const ServiceLockHold&) = delete;
  ~ServiceLockHold() { released_.count_down(); }

 private:
  std::latch held_{1};
  std::latch released_{1};
  std::jthread holder_;  // last: joined before the latches go
};

// The p50 of GetVersion from one client with `waiting` calls waiting for
// the service lock, and with none: each phase measured for `seconds` in
// each of `rounds` rounds, in turns.
struct VersionUnderWaitingCalls {
  Figures none;
  Figures waiting;
};

VersionUnderWaitingCalls MeasureVersionUnderWaitingCalls(int waiting, std::size_t rounds,
                                                         std::chrono::duration<double> seconds) {
  BenchRun run(100, /*secure=*/false, Variant::kPipelineOnly);
  Samples none;
  Samples with_waiting;
  for (std::size_t round = 0; round < rounds; ++round) {
    none.Append(run.Measure(1, seconds, BenchRun::GetVersionCall()));
    const ServiceLockHold hold(run.service());
    const WaitingCalls calls(run, waiting);
    with_waiting.Append(run.Measure(1, seconds, BenchRun::GetVersionCall()));
  }
  return {FiguresOf(std::move(none)), FiguresOf(std::move(with_waiting))};
}

}  // namespace
}  // namespace qavo

int main(int argc, char** argv) {
  CLI::App app(
      "ListPartitions through the server's call pipeline against a bare gRPC round trip, by mode; an administrator's "
      "call beside clients with wrong keys; a new user's first call after a burst of wrong keys; a version query "
      "while calls wait for the service lock");
  std::string waiting_calls_to;
  int waiting_calls = 0;
  app.add_option("--waiting-calls-to", waiting_calls_to,
                 "run as the process of the calls that wait for the service lock, calling this socket")
      ->group("");
  app.add_option("--waiting-calls", waiting_calls, "how many calls wait")->group("");
  std::string burst_to;
  std::string burst_certs;
  qavo::WrongKeyBurstSpec burst;
  int burst_deadline_ms = static_cast<int>(burst.deadline.count());
  app.add_option("--wrong-key-burst-to", burst_to,
                 "run as the process of a burst of wrong-key calls, calling this socket")
      ->group("");
  app.add_option("--burst-certs", burst_certs, "the credentials folder of the burst's server")->group("");
  app.add_option("--burst-method", burst.method, "the full path of the burst's method")->group("");
  app.add_option("--burst-holder", burst.holder, "whose certificate the burst presents")->group("");
  app.add_option("--burst-user", burst.user, "the user the burst's calls name")->group("");
  app.add_option("--burst-calls", burst.calls, "how many calls the burst makes")->group("");
  app.add_option("--burst-deadline-ms", burst_deadline_ms, "the deadline of each of the burst's calls")->group("");
  if (const auto exit = qavo::StartBenchmarkProgram(app, argc, argv)) return *exit;
  if (!waiting_calls_to.empty()) return qavo::RunWaitingCalls(waiting_calls_to, waiting_calls);
  if (!burst_to.empty()) {
    burst.deadline = std::chrono::milliseconds(burst_deadline_ms);
    return qavo::RunWrongKeyBurst(burst_to, burst_certs, burst);
  }
  using namespace qavo;
  constexpr Variant kVariants[] = {Variant::kBare, Variant::kBareCallback, Variant::kBareListing,
                                   Variant::kPipelineOnly, Variant::kListPartitions};
  constexpr bool kModes[] = {false, true};
  // The p50s of one client at 1,000 partitions, by mode (non-secure, secure).
  std::optional<double> bare_single[2];
  std::optional<double> bare_listing_single[2];
  std::optional<double> listing_single[2];
  for (const int partitions : {100, 1000}) {
    // Every row of both modes serves at once. The cells of one client
    // count take turns in short rounds, so that what else the machine does
    // meanwhile weighs on every row alike and the ratios between rows hold.
    struct Row {
      bool secure;
      Variant variant;
      std::unique_ptr<BenchRun> run;
      Samples cells[std::size(kClientCounts)];
    };
    std::vector<Row> rows;
    for (const bool secure : kModes) {
      for (const Variant variant : kVariants) {
        rows.push_back({secure, variant, std::make_unique<BenchRun>(partitions, secure, variant), {}});
      }
    }
    for (std::size_t cell = 0; cell < std::size(kClientCounts); ++cell) {
      for (std::size_t round = 0; round < kRounds; ++round) {
        for (std::size_t turn = 0; turn < rows.size(); ++turn) {
          Row& row = rows[(round + turn) % rows.size()];
          row.cells[cell].Append(
              row.run->Measure(kClientCounts[cell], CellDuration(row.secure) / kRounds, row.run->ListPartitionsCall()));
        }
      }
    }
    for (const bool secure : kModes) {
      std::printf(
          "\nListPartitions over the Unix socket, %s, %d stored partitions (calls of an administrator, "
          "every partition listed)\n",
          secure ? "secure mode" : "non-secure", partitions);
      PrintColumns();
      for (Row& row : rows) {
        if (row.secure != secure) continue;
        const Figures single = FiguresOf(std::move(row.cells[0]));
        PrintRow(VariantName(row.variant), kClientCounts[0], single);
        PrintRow(VariantName(row.variant), kClientCounts[1], FiguresOf(std::move(row.cells[1])));
        if (partitions == 1000) {
          if (row.variant == Variant::kBare) bare_single[secure] = single.p50_us;
          if (row.variant == Variant::kBareListing) bare_listing_single[secure] = single.p50_us;
          if (row.variant == Variant::kListPartitions) listing_single[secure] = single.p50_us;
        }
      }
    }
  }
  const BesideWrongKeys wrong_keys = MeasureBesideWrongKeys();
  std::printf(
      "\nListUsers over the Unix socket, secure mode (calls of an administrator, alone and beside %d clients "
      "that present wrong keys)\n",
      wrong_keys.wrong_key_clients);
  PrintColumns();
  PrintRow("alone", 1, wrong_keys.alone);
  PrintRow("beside wrong-key clients", 1, wrong_keys.beside);

  const NewKeyWithBurst new_key = MeasureNewKeyAfterBurst(QAVO_RPC_METHOD_PATH(AdminService, ListUsers));
  const NewKeyWithBurst new_key_version = MeasureNewKeyAfterBurst(QAVO_RPC_METHOD_PATH(VersionService, GetVersion));
  std::printf(
      "\nListPartitions over the Unix socket, secure mode (a new user's first call, alone and after %d wrong-key "
      "calls of another user with %lld ms deadlines: ListUsers, or version queries)\n",
      kBurstCalls, static_cast<long long>(kBurstDeadline.count()));
  PrintColumns();
  PrintRow("alone", 1, new_key.alone);
  PrintRow("after a wrong-key burst", 1, new_key.with_burst);
  PrintRow("alone", 1, new_key_version.alone);
  PrintRow("after a version burst", 1, new_key_version.with_burst);

  const NewKeyWithBurst new_key_claimed = MeasureNewKeyUnderClaimedBurst();
  std::printf(
      "\nListPartitions over the Unix socket, secure mode (a new user's first call over its own certificate, alone "
      "and while %d wrong-key version queries in its name from another user's certificate, with %lld s deadlines, "
      "are in flight)\n",
      kClaimedBurstCalls, static_cast<long long>(kClaimedBurstDeadline.count() / 1000));
  PrintColumns();
  PrintRow("alone", 1, new_key_claimed.alone);
  PrintRow("under a burst in its name", 1, new_key_claimed.with_burst);

  constexpr int kWaitingCalls = 20000;
  constexpr std::size_t kWaitingRounds = 3;
  const VersionUnderWaitingCalls version =
      MeasureVersionUnderWaitingCalls(kWaitingCalls, kWaitingRounds, CellDuration(false) / kWaitingRounds);
  std::printf(
      "\nGetVersion over the Unix socket, non-secure (calls of an administrator, with none and with %d calls "
      "waiting for the service lock)\n",
      kWaitingCalls);
  PrintColumns();
  PrintRow("none waiting", 1, version.none);
  PrintRow(fmt::format("{} waiting", kWaitingCalls), 1, version.waiting);

  std::printf("\n");
  for (const bool secure : {false, true}) {
    if (bare_single[secure] && bare_listing_single[secure] && *bare_single[secure] > 0) {
      std::printf("pre-built list over bare gRPC / bare round trip, p50, 1 client, 1,000 partitions, %s: %.1f\n",
                  secure ? "secure" : "non-secure", *bare_listing_single[secure] / *bare_single[secure]);
    }
  }
  if (wrong_keys.alone.p50_us > 0) {
    std::printf("admin call p50 under wrong-key clients/alone: %.1f\n",
                wrong_keys.beside.p50_us / wrong_keys.alone.p50_us);
  }
  if (new_key.alone.p50_us > 0) {
    std::printf("first call of a new key under a wrong-key burst/alone: %.1f\n",
                new_key.with_burst.p50_us / new_key.alone.p50_us);
  }
  if (new_key_version.alone.p50_us > 0) {
    std::printf("first call of a new key under a wrong-key version burst/alone: %.1f\n",
                new_key_version.with_burst.p50_us / new_key_version.alone.p50_us);
  }
  if (new_key_claimed.alone.p50_us > 0) {
    std::printf("first call of a new key under a wrong-key burst in its name from another certificate/alone: %.1f\n",
                new_key_claimed.with_burst.p50_us / new_key_claimed.alone.p50_us);
  }
  if (version.none.p50_us > 0) {
    std::printf("GetVersion p50 with %d waiting calls/none: %.2f\n", kWaitingCalls,
                version.waiting.p50_us / version.none.p50_us);
  }
  for (const bool secure : {false, true}) {
    if (bare_single[secure] && listing_single[secure] && *bare_single[secure] > 0) {
      std::printf("ListPartitions through the pipeline / bare round trip, p50, 1 client, 1,000 partitions, %s: %.1f\n",
                  secure ? "secure" : "non-secure", *listing_single[secure] / *bare_single[secure]);
    }
  }
  return 0;
}
