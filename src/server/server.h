// Server is the service object: it holds what the client API's handlers
// need (the state store, the fabric core, the partition controller, the
// cluster-test controller, agent autodiscovery, the server's metrics, the
// service-discovery file, the secure flag and, in secure mode, the
// credentials manager) and implements the methods of the user,
// administrator and diagnostics services and the authorisation of each
// call. The gRPC servers reach it only through ThreadSafeServer, which runs
// its operations one at a time.
//
// Creating the server brings the service layer in line with the state file
// before any listener opens: autodiscovery starts on the configured
// interfaces, every stored agent is reopened in the fabric core, the
// service-discovery file is written, every stored partition is registered
// with the partition controller (nothing is configured on the machines),
// and the metrics are registered and set from the store.
//
// Caller identity. The caller is the user that the call's "user_id"
// metadata names. In secure mode it must be a stored user and the call's
// access key must match the user's stored hash. Outside secure mode no
// access key is read, and a call without a user identifier, with a blank
// one or with one that names no stored user is served as an administrator
// without allocations; several identifiers, or a state file that cannot be
// read, are refused in both modes.
//
// The store, the fabric core, the controller, the metrics and the
// credentials manager are the caller's and must outlive the server; the
// cluster-test controller and autodiscovery are the server's own.
//
// Thread-safety: none of its own; operations must not run concurrently
// (ThreadSafeServer makes sure they do not). `logger` may be called from
// any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "clustertest/test_cluster_controller.h"
#include "controller/controller.h"
#include "discovery/auto_discovery_service.h"
#include "fabric/partition/partition.h"
#include "logging/logger.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "rpc/method_table.h"
#include "security/verified_access_keys.h"
#include "server/server_metrics.h"
#include "server/service_object.h"
#include "server/thread_safe_server.h"
#include "storage/storage.h"
#include "yorn/qcu_link_traffic.h"
#include "yorn/yorn.h"

namespace qavo {

class CredentialsManager;

struct ServerInputs {
  Storage& storage;
  Yorn& yorn;  // the fabric core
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
  // Secure mode only; null otherwise.
  CredentialsManager* credentials = nullptr;
  // The server's own collaborators; when not given, the server makes the
  // standard ones (tests give fakes).
  TestClusterControllerPtr test_cluster_controller;
  discovery::AutoDiscoveryServicePtr autodiscovery;
};

// Who is calling: the identifier the call named (empty when it named none)
// and the user record it is served with.
struct Caller {
  UserID id;
  UserState record;
};

class Server : public ServiceObject {
 public:
  // Only fills the fields; NewServer also brings the state in line.
  explicit Server(ServerInputs inputs);

  // The caller; refused as described above. Secure mode also checks the
  // access key; a call that needs an administrator is refused for other
  // users. Returns `ctx` itself.
  Result<Context> AuthorizeCall(const Context& ctx, bool needs_admin) override;

  // The caller that the metadata of `ctx` names, and its record.
  Result<Caller> GetUserFromContext(const Context& ctx);

  // The call's logger, or, outside a call, the server's own ("component" =
  // "server").
  const Logger& logger(const Context& ctx) const;

  // Rewrites the service-discovery file from the stored agents; does nothing
  // when no file is configured.
  Result<void> WritePrometheusSDConfigFile();

  // Stops autodiscovery; a failure is logged. The fabric core and the
  // partition controller are closed by their owner.
  void Close() override;

  // ---- What the caller may reach (caller_reach.cc) ----
  // An administrator reaches every stored allocation and its partitions, any
  // other user the allocations its record names. A partition identifier is
  // unique only within its allocation.

  // The caller's allocations, of the caller that `ctx` names or of `caller`.
  Result<AllocationStates> CallerAllocations(const Context& ctx);
  Result<AllocationStates> CallerAllocations(const Context& ctx, const Caller& caller);
  // The keys of partition `id` in the allocations the caller reaches.
  Result<std::vector<AllocationPartitionID>> FindAllocatedPartitions(const Context& ctx, const PartitionID& id);
  // The one key of partition `id` that the caller reaches: not found for
  // none, "same partition %q found in %d different allocations" for several.
  Result<AllocationPartitionID> GetAllocatedPartition(const Context& ctx, const PartitionID& id);
  // The stored allocation `id`, whoever calls; invalid when `id` is empty,
  // not found when it is not stored.
  Result<AllocationState> LookupAllocation(const Context& ctx, const AllocationID& id);
  // The fabric form of the stored partition `id`, resolved against its
  // cluster with the agents' self-descriptions. It checks no caller.
  Result<fabric::Partition> LookupPartition(const AllocationPartitionID& id);

  QAVO_USER_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_ADMIN_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_DIAG_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)

 protected:
  Storage& storage() { return storage_; }
  Yorn& yorn() { return yorn_; }
  Controller& controller() { return controller_; }
  ServerMetrics& metrics() { return metrics_; }
  TestClusterController& test_cluster_controller() { return *test_cluster_controller_; }
  discovery::AutoDiscoveryService& autodiscovery() { return *autodiscovery_; }
  // Null outside secure mode.
  CredentialsManager* credentials() { return credentials_; }
  const std::string& version() const { return version_; }
  bool ignore_agent_version() const { return ignore_agent_version_; }
  bool secure_mode() const { return secure_mode_; }

  // Whether the last cluster-test run is running in `cluster`; logs the
  // error "test_running_in_cluster" when it is.
  bool IsTestRunningInCluster(const Context& ctx, const ClusterID& cluster);

  // The stored cluster `id` as a message; not found when it is not stored.
  Result<yorngrpc::Cluster> LookupCluster(const ClusterID& id);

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
  const std::vector<std::string> autodiscovery_listen_interfaces_;
  const std::string prometheus_sd_config_file_;
  const bool secure_mode_;
  const TrafficRunTimings traffic_timings_;
  CredentialsManager* const credentials_;
  // The access keys that bcrypt accepted, so that a caller's next call skips it.
  VerifiedAccessKeys verified_keys_;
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
