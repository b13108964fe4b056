// Server is the service object: it composes one handler class per area of
// the client API and routes each method of the user, administrator and
// diagnostics services to the class of its area:
//
//   PartitionHandlers           partitions and their listings
//   AllocationUserHandlers      allocations and users
//   AgentClusterHandlers        agents and clusters
//   DiscoveryAttributeHandlers  discovery and QCU attributes
//   DiagHandlers                traffic, single QCUs, the agents' status and
//                               cabling
//   TestClusterHandlers         cluster tests
//
// Each class is given only the collaborators it uses; the server holds them
// all (the state store, the fabric core, the partition controller, the
// cluster-test controller, agent autodiscovery, the server's metrics, the
// service-discovery file, the secure flag and, in secure mode, the
// credentials manager), who is calling and what the caller may reach
// (CallerReach), and the authorisation of each call. The gRPC servers reach
// it only through ThreadSafeServer, which runs its operations one at a time.
//
// Creating the server brings the service layer in line with the state file
// before any listener opens: autodiscovery starts on the configured
// interfaces, every stored agent is reopened in the fabric core, the
// service-discovery file is written, every stored partition is registered
// with the partition controller (nothing is configured on the machines),
// and the metrics are registered and set from the store.
//
// Authorisation. The caller is the one CallerReach finds. In secure mode
// the call's access key must match the user's stored hash; outside secure
// mode no access key is read. BeginAuthorization reads the caller's record
// (under the service lock, but for the version query); the key is compared
// after it, on the checks' own threads (AccessKeyChecks), until the stop
// (StopKeyChecks).
//
// The store, the fabric core, the controller, the metrics and the
// credentials manager are the caller's and must outlive the server, and so
// must what the cluster-test runs' fabric cores are made on; the
// cluster-test controller and autodiscovery are the server's own.
//
// Thread-safety: none of its own; operations must not run concurrently
// (ThreadSafeServer makes sure they do not), except BeginAuthorization,
// which reads only the store (itself thread-safe) and may run beside any
// operation, as the version query's does, and StopKeyChecks. `logger` may
// be called from any thread, and so may the authorisations that
// BeginAuthorization returns be finished.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "clustertest/test_cluster_controller.h"
#include "clustertest/test_cluster_controller_impl.h"
#include "clustertest/traffic/qcu_link_traffic.h"
#include "controller/controller.h"
#include "controller/thread_safe_async_controller_options.h"
#include "discovery/auto_discovery_service.h"
#include "fabric/partition/partition.h"
#include "logging/logger.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "rpc/method_table.h"
#include "security/access_key.h"
#include "security/verified_access_keys.h"
#include "server/authorization/access_key_checks.h"
#include "server/authorization/caller_reach.h"
#include "server/authorization/pending_authorization.h"
#include "server/handlers/agent_cluster_handlers.h"
#include "server/handlers/allocation_user_handlers.h"
#include "server/handlers/diag_handlers.h"
#include "server/handlers/discovery_attribute_handlers.h"
#include "server/handlers/partition_handlers.h"
#include "server/handlers/test_cluster_handlers.h"
#include "server/monitoring/prometheus_sd_file_writer.h"
#include "server/monitoring/server_metrics.h"
#include "server/pipeline/service_object.h"
#include "server/pipeline/thread_safe_server.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace qavo {

class UserCertificates;

struct ServerInputs {
  Storage& storage;
  Yorn& yorn;              // the fabric core
  Controller& controller;  // the partition controller
  ServerMetrics& metrics;
  LoggerPtr logger;  // the root logger
  // The program's version, which agent connections compare with the
  // agents' own unless `ignore_agent_version`.
  std::string version;
  bool ignore_agent_version = false;
  // Where autodiscovery listens; none: it does not.
  std::vector<std::string> autodiscovery_listen_interfaces;
  // Path of the service-discovery file; empty: no file is written.
  std::string prometheus_sd_config_file;
  bool secure = false;
  // The status polls of the diagnostic traffic runs.
  TrafficRunTimings traffic_timings;
  // The users' certificates (the credentials manager); secure mode only,
  // null otherwise.
  UserCertificates* credentials = nullptr;
  // The server's own collaborators; when not given, the server makes the
  // standard ones (tests give fakes).
  TestClusterControllerPtr test_cluster_controller;
  discovery::AutoDiscoveryServicePtr autodiscovery;
  // How the standard cluster-test controller makes each run's private
  // fabric core (FabricComponents::cluster_test_yorns); needed only when
  // `test_cluster_controller` is not given.
  PrivateYornFactory cluster_test_yorns = nullptr;
  // How long the start-up waits for the active partitions' agents to give
  // their QCUoF configurations, all asked at once.
  std::chrono::nanoseconds partition_config_timeout = kDefaultGetPartitionConfigTimeout;
  // Compares a presented access key with a stored bcrypt hash; tests give
  // one they can hold.
  VerifiedAccessKeys::HashCheck access_key_check = AccessKeyMatchesHash;
  // How many such comparisons run at once.
  std::size_t access_key_check_slots = AccessKeyChecks::DefaultSlots();
};

class Server : public ServiceObject {
 public:
  // Only fills the fields; NewServer also brings the state in line.
  explicit Server(ServerInputs inputs);

  // The caller, refused as CallerReach describes, and in secure mode the
  // access key read from the metadata; what is left is comparing the key,
  // then the role: a call that needs an administrator is refused for other
  // users. The call goes on with `ctx` itself.
  Result<PendingAuthorization> BeginAuthorization(const Context& ctx, bool needs_admin) override;
  // No key comparison begins from now on (AccessKeyChecks::Stop).
  void StopKeyChecks() override;

  // The call's logger, or, outside a call, the server's own ("component" =
  // "server").
  const Logger& logger(const Context& ctx) const;

  // Rewrites the service-discovery file from the stored agents; does nothing
  // when no file is configured.
  Result<void> WritePrometheusSDConfigFile();

  // Stops autodiscovery; a failure is logged. The fabric core and the
  // partition controller are closed by their owner.
  void Close() override;

  // Who is calling and what the caller may reach.
  CallerReach& callers() { return callers_; }

  // Each runs in the handler class of its area.
  QAVO_USER_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_ADMIN_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_DIAG_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)

 private:
  friend Result<std::unique_ptr<Server>> NewServer(ServerInputs inputs);

  // Restores the service layer's view of the state file
  // (server_startup.cc).
  Result<void> Startup();
  Result<void> OpenStoredAgents();
  Result<void> OpenStoredPartitions();

  Storage& storage_;
  Yorn& yorn_;
  Controller& controller_;
  ServerMetrics& metrics_;
  const LoggerPtr log_;
  const std::string version_;
  const bool ignore_agent_version_;
  const TestClusterControllerPtr test_cluster_controller_;
  const discovery::AutoDiscoveryServicePtr autodiscovery_;
  PrometheusSDFileWriter sd_file_;
  CallerReach callers_;
  // The handler class of each area.
  PartitionHandlers partitions_;
  AllocationUserHandlers allocations_users_;
  AgentClusterHandlers agents_clusters_;
  DiscoveryAttributeHandlers discovery_attributes_;
  DiagHandlers diagnostics_;
  TestClusterHandlers cluster_tests_;
  const std::vector<std::string> autodiscovery_listen_interfaces_;
  const std::chrono::nanoseconds partition_config_timeout_;
  const bool secure_mode_;
  // The access keys presented, compared with their hashes off the service
  // lock; those that bcrypt accepted are remembered, so that a caller's next
  // call skips it.
  AccessKeyChecks key_checks_;
};

// A server in line with the state file: autodiscovery started, restored,
// its metrics registered and set. Fails, with the failed step's error
// unchanged, when autodiscovery cannot start, an agent's connection cannot
// be set up, the service-discovery file cannot be written, a stored
// partition cannot be resolved or registered, or the store cannot be read.
Result<std::unique_ptr<Server>> NewServer(ServerInputs inputs);

// NewServer's server behind the lock that the gRPC servers share.
Result<std::unique_ptr<ThreadSafeServer>> NewThreadSafeServer(ServerInputs inputs);

}  // namespace qavo
