#include "server/serving/serving.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/security/server_credentials.h>

#include "app/env_feature_toggles.h"
#include "base/os/stop_signals.h"
#include "logging/logger_impl.h"
#include "metrics/http_exporter.h"
#include "model/startup_errors.h"
#include "rpc/call_dispatch.h"
#include "security/credentials_manager.h"
#include "server/monitoring/server_metrics.h"
#include "server/pipeline/call_pipeline.h"
#include "server/pipeline/thread_safe_server.h"
#include "server/server.h"
#include "server/serving/fabric_components.h"
#include "server/serving/grpc_library_hold.h"
#include "server/serving/listen_plan.h"
#include "server/serving/listener_checks.h"
#include "server/serving/qavo_service.h"
#include "server/startup/absolute_path.h"
#include "server/startup/server_options.h"

namespace qavo {
namespace {

constexpr std::string_view kLocalSocketServerName = "Admin-LocalSocket";

// How a stop signal is named in the log.
std::string_view SignalName(int signal) { return signal == SIGINT ? "interrupt" : "terminated"; }

// Removes the socket file when the run ends, however it ends.
class SocketFileRemoval {
 public:
  explicit SocketFileRemoval(const UnixSocketAddress& socket) : socket_(socket) {}
  SocketFileRemoval(const SocketFileRemoval&) = delete;
  SocketFileRemoval& operator=(const SocketFileRemoval&) = delete;
  ~SocketFileRemoval() { RemoveSocketFile(socket_); }

 private:
  const UnixSocketAddress& socket_;
};

// The gRPC servers of a run, stopped at once when the run ends: their
// connections close before any call in progress ends, so that its client
// sees the connection go (UNAVAILABLE) rather than the end of its call's
// wait or work, and its failure is recorded after "stopping".
class RunningServers {
 public:
  RunningServers(ThreadSafeServer& service, const Context& placements) : service_(service), placements_(placements) {}

  // The orderly stop on the signal `why`. The placements under way end, no
  // handler starts and no access key is compared from now on; both servers
  // stop together, so that neither serves on while the other waits for its
  // calls to end.
  void Stop(std::string_view why) {
    placements_.Cancel();
    service_.StopTurns();
    service_.StopKeyChecks();
    std::jthread user_stop;
    if (user != nullptr) user_stop = std::jthread([this, why] { user->Stop(why); });
    if (admin != nullptr) admin->Stop(why);
  }

  std::unique_ptr<QavoService> admin;
  std::unique_ptr<QavoService> user;  // the user-only server, if any

 private:
  ThreadSafeServer& service_;
  const Context& placements_;
};

// Opens the Unix socket's path for the administrator server: refused when a
// server answers there or another kind of file is in the way; a socket left
// by a killed run is removed.
Result<UnixSocketAddress> PrepareSocket(const std::string& path) {
  Result<UnixSocketAddress> socket = ListenSocketAddress(path);
  if (!socket) return Fail(socket.error());
  if (auto claimed = ClaimSocketPath(*socket); !claimed) return Fail(claimed.error());
  if (auto listenable = CheckUnixListenable(*socket); !listenable) return Fail(listenable.error());
  return socket;
}

Result<void> CheckAllListenable(const std::vector<TcpListenAddress>& addresses) {
  for (const TcpListenAddress& address : addresses) {
    if (auto listenable = CheckTcpListenable(address); !listenable) return listenable;
  }
  return {};
}

// Closes the service object when the run ends, however it ends.
class ServiceObjectClose {
 public:
  explicit ServiceObjectClose(ServiceObject& service) : service_(service) {}
  ServiceObjectClose(const ServiceObjectClose&) = delete;
  ServiceObjectClose& operator=(const ServiceObjectClose&) = delete;
  ~ServiceObjectClose() { service_.Close(); }

 private:
  ServiceObject& service_;
};

// What the servers of a run share, and the components they serve.
struct ServedComponents {
  const ServerSettings& settings;
  std::string_view version;
  const LoggerPtr& logger;
  metrics::HttpExporter* exporter;  // null when metrics are off
  ThreadSafeServer& service;
  // Ends the partition controller's placements at the stop.
  const Context& placements;
  CallDispatch& dispatch;
  const GrpcServerOptions& options;
};

// The last part of the start-up: the listeners and servers, until a stop
// signal, then the orderly stop of the servers and the exporter endpoint.
Result<void> RunServers(const ServedComponents& run, const StopSignals& signals) {
  const ServerSettings& settings = run.settings;
  const Logger& logger = *run.logger;

  Result<UnixSocketAddress> socket = PrepareSocket(settings.socket);
  if (!socket) return Fail(socket.error());
  const SocketFileRemoval socket_removal(*socket);

  std::vector<TcpListenAddress> admin_addresses;
  std::vector<TcpListenAddress> user_addresses;
  if (!settings.local_sock_only) {
    Result<std::vector<TcpListenAddress>> admin = AdminListenAddresses(settings, HostHasIPv6Loopback());
    if (!admin) return Fail(admin.error());
    admin_addresses = std::move(*admin);
    Result<std::vector<TcpListenAddress>> user = UserListenAddresses(settings);
    if (!user) return Fail(user.error());
    user_addresses = std::move(*user);
  }
  if (auto listenable = CheckAllListenable(admin_addresses); !listenable) return listenable;

  RunningServers servers(run.service, run.placements);
  const ClientApiObjects objects{run.service, run.service, run.service};
  const std::string admin_name = settings.local_sock_only ? std::string(kLocalSocketServerName) : "Admin";
  Result<std::unique_ptr<QavoService>> admin =
      QavoService::Start(admin_name, ServiceSet::kAdmin, objects, run.version, run.dispatch,
                         {.socket = &*socket, .tcp = admin_addresses}, run.options, run.logger);
  if (!admin) return Fail(admin.error());
  servers.admin = std::move(*admin);
  if (::chmod(socket->system_path().c_str(), 0770) != 0) {
    return Fail(Error(fmt::format("chmod {}: {}", socket->path().string(), std::system_category().message(errno))));
  }
  logger.Notice("listening_local", "protocol", "unix", "service", kLocalSocketServerName, "address",
                socket->path().string());
  for (const TcpListenAddress& address : admin_addresses) {
    logger.Notice("listening_remote", "protocol", "tcp", "service", "Admin", "address", address.Text());
  }
  WarnOfOpenListeners(logger, settings, "Admin", admin_addresses);

  if (!user_addresses.empty()) {
    if (auto listenable = CheckAllListenable(user_addresses); !listenable) return listenable;
    Result<std::unique_ptr<QavoService>> started =
        QavoService::Start("User", ServiceSet::kUser, objects, run.version, run.dispatch,
                           {.socket = nullptr, .tcp = user_addresses}, run.options, run.logger);
    if (!started) return Fail(started.error());
    servers.user = std::move(*started);
    logger.Notice("listening_remote", "protocol", "tcp", "service", "User", "address", user_addresses[0].Text());
    WarnOfOpenListeners(logger, settings, "User", user_addresses);
    servers.user->LogStarting();
  }

  const bool serve_metrics = run.exporter != nullptr && !settings.local_sock_only;
  if (serve_metrics) {
    if (auto started = run.exporter->Start(); !started) return started;
  }

  servers.admin->LogStarting();

  const std::string_view why = SignalName(signals.Wait());
  servers.Stop(why);
  if (serve_metrics) return run.exporter->Stop();
  return {};
}

}  // namespace

ServerInputs RunServerInputs(const ServerSettings& settings, std::string_view version, const LoggerPtr& logger,
                             Storage& storage, FabricComponents& fabric, ServerMetrics& metrics,
                             CredentialsManager* credentials) {
  return {.storage = storage,
          .yorn = fabric.yorn(),
          .controller = fabric.controller(),
          .metrics = metrics,
          .logger = logger,
          .version = std::string(version),
          .ignore_agent_version = settings.ignore_agent_version,
          .autodiscovery_listen_interfaces = settings.autodiscovery_listen_interfaces,
          .prometheus_sd_config_file = settings.prometheus_sd_config_file,
          .secure = settings.secure,
          .traffic_timings = {},
          .credentials = credentials,
          .test_cluster_controller = nullptr,
          .autodiscovery = nullptr,
          .cluster_test_yorns = fabric.cluster_test_yorns()};
}

Result<void> Serve(ServingInputs inputs) {
  // First, before any thread exists, so that every thread inherits the
  // block and only the wait for a stop receives the signals.
  const StopSignals signals;
  // gRPC's threads start here, and are joined as it goes, after every gRPC
  // object of the run.
  const GrpcLibraryHold grpc;
  const ServerSettings& settings = inputs.settings;
  const LoggerPtr& logger = inputs.logger;

  LogEnvs(*logger, GetAllQAVOServerEnvs());
  LogFeatureToggles(*logger, GetAllQAVOServerFeatureToggles());
  if (inputs.config_file.empty()) {
    logger->Notice("no_config_file_loaded");
  } else {
    logger->Notice("config_file_loaded", "path", inputs.config_file);
  }
  logger->Notice("startup_storage", "path", AbsolutePathOr(settings.storage));

  // A server already serving this socket is left alone before anything of
  // this run can touch the agents or the state file.
  if (auto socket = PrepareSocket(settings.socket); !socket) return Fail(socket.error());

  std::shared_ptr<metrics::HttpExporter> exporter;
  if (settings.exporter_activate) {
    exporter = std::make_shared<metrics::HttpExporter>(settings.exporter_listen, settings.exporter_metrics_path,
                                                       NewFromLogger(logger, "thread", "qavo-exporter"));
  }
  // Made before the partition controller, which refreshes the partitions
  // gauge when it deletes partition records; the service object registers
  // the metrics.
  ServerMetrics server_metrics(exporter.get(), *inputs.storage, NewFromLogger(logger, "component", "server"));
  const Context placements = Context::Background().WithCancel();
  Result<std::unique_ptr<FabricComponents>> fabric =
      FabricComponents::Make(settings, exporter, *inputs.storage, server_metrics, logger, {}, placements);
  if (!fabric) return Fail(fabric.error());

  CredentialsManagerPtr credentials;
  if (settings.secure) {
    Result<CredentialsManagerPtr> loaded = NewCredentialsManager(settings.tls_cert_dir, kServerName);
    if (!loaded) return Fail(NewCredentialsManagerNotInitialized(loaded.error()));
    credentials = std::move(*loaded);
  }

  Result<std::unique_ptr<ThreadSafeServer>> service_object = NewThreadSafeServer(
      RunServerInputs(settings, inputs.version, logger, *inputs.storage, **fabric, server_metrics, credentials.get()));
  if (!service_object) return Fail(service_object.error());
  ThreadSafeServer& service = **service_object;
  const ServiceObjectClose service_close(service);

  GrpcServerOptions options;
  if (credentials != nullptr) {
    Result<std::shared_ptr<grpc::ServerCredentials>> tls = credentials->CreateQavoServerTLSCredentials(kServerName);
    if (!tls) return Fail(NewSecurityServerStartupFailure(tls.error()));
    options.credentials = std::move(*tls);
  }
  CallDispatch dispatch(NewCallPipeline(service, logger, settings.secure));

  return RunServers({settings, inputs.version, logger, exporter.get(), service, placements, dispatch, options},
                    signals);
}

}  // namespace qavo
