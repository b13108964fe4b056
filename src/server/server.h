// Server is the service object: it holds what the client API's handlers
// need (the state store, the server's metrics, the service-discovery file,
// the secure flag) and implements the methods of the user, administrator
// and diagnostics services and the authorisation of each call. The gRPC
// servers reach it only through ThreadSafeServer, which runs its operations
// one at a time.
//
// Creating the server brings the service layer in line with the state file
// before any listener opens: the service-discovery file is written and the
// metrics are registered and set from the store.
//
// Caller identity. The caller is the user that the call's "user_id"
// metadata names. In secure mode it must be a stored user and the call's
// access key must match the user's stored hash. Outside secure mode no
// access key is read, and a call without a user identifier, with a blank
// one or with one that names no stored user is served as an administrator
// without allocations; several identifiers, or a state file that cannot be
// read, are refused in both modes.
//
// Thread-safety: none of its own; operations must not run concurrently
// (ThreadSafeServer makes sure they do not). `logger` may be called from
// any thread.
#pragma once

#include <memory>
#include <string>

#include "logging/logger.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "rpc/method_table.h"
#include "server/server_metrics.h"
#include "server/service_object.h"
#include "server/thread_safe_server.h"
#include "storage/storage.h"

namespace qavo {

struct ServerInputs {
  Storage& storage;
  ServerMetrics& metrics;
  LoggerPtr logger;  // the root logger
  // Path of the service-discovery file; empty: no file is written.
  std::string prometheus_sd_config_file;
  bool secure = false;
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
  explicit Server(const ServerInputs& inputs);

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

  QAVO_USER_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_ADMIN_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_DIAG_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)

 protected:
  Storage& storage() { return storage_; }
  ServerMetrics& metrics() { return metrics_; }

 private:
  friend Result<std::unique_ptr<Server>> NewServer(const ServerInputs& inputs);

  // Restores the service layer's view of the state file.
  Result<void> Startup();

  Storage& storage_;
  ServerMetrics& metrics_;
  const LoggerPtr log_;
  const std::string prometheus_sd_config_file_;
  const bool secure_mode_;
};

// A server in line with the state file: restored, its metrics registered
// and set. Fails, with the failed step's error unchanged, when the
// service-discovery file cannot be written or the store cannot be read.
Result<std::unique_ptr<Server>> NewServer(const ServerInputs& inputs);

// NewServer's server behind the lock that the gRPC servers share.
Result<std::unique_ptr<ThreadSafeServer>> NewThreadSafeServer(const ServerInputs& inputs);

}  // namespace qavo
