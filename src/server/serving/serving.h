// The serving half of a qavo-server run, after the settings are loaded and
// the state file has passed its schema check: the long-lived components are
// built in a fixed order, the Unix socket and the TCP listeners open, the
// gRPC servers run until SIGINT or SIGTERM, and everything is closed in the
// reverse order.
//
// Start-up order: gRPC itself, exporter, fabric core with its metrics, link
// tuner, partition controller, credentials manager (secure mode), service
// object, server options, Unix socket, administrator TCP listener, user-only
// listener and its server, exporter endpoint, administrator server. At the
// stop signal no handler starts any more, and both servers close their
// connections before their calls end. Stop order, once the servers have
// stopped: exporter endpoint, socket file, service object, partition
// controller, fabric core, and gRPC itself last.
//
// Thread-safety: Serve is called once, by the program's main thread, before
// any other thread exists: it blocks SIGINT and SIGTERM for every thread it
// starts and waits for them itself.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"
#include "logging/logger.h"
#include "server/monitoring/server_metrics.h"
#include "server/server.h"
#include "server/serving/fabric_components.h"
#include "server/startup/server_settings.h"
#include "storage/storage.h"

namespace qavo {

class CredentialsManager;

struct ServingInputs {
  const ServerSettings& settings;
  std::string_view version;
  // The configuration file loaded, or empty.
  std::string config_file;
  LoggerPtr logger;
  StoragePtr storage;
};

// The service object's inputs in a run with `settings`: the run's store,
// fabric components and metrics, and in secure mode its credentials manager
// (null otherwise). The service object makes its cluster-test controller,
// whose runs' fabric cores the fabric components make, and autodiscovery
// itself.
ServerInputs RunServerInputs(const ServerSettings& settings, std::string_view version, const LoggerPtr& logger,
                             Storage& storage, FabricComponents& fabric, ServerMetrics& metrics,
                             CredentialsManager* credentials);

// Serves until a stop signal; returns after the orderly stop, or with the
// error of the first step that failed, once the components already made are
// closed.
Result<void> Serve(ServingInputs inputs);

}  // namespace qavo
