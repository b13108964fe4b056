#include "server/server.h"

#include <utility>

#include "logging/logger_impl.h"
#include "server/call_logger.h"
#include "server/prometheus_sd_file.h"

namespace qavo {

Server::Server(const ServerInputs& inputs)
    : storage_(inputs.storage),
      metrics_(inputs.metrics),
      log_(NewFromLogger(inputs.logger, "component", "server")),
      prometheus_sd_config_file_(inputs.prometheus_sd_config_file),
      secure_mode_(inputs.secure) {}

const Logger& Server::logger(const Context& ctx) const {
  const Logger* call_logger = CallLogger(ctx);
  return call_logger != nullptr ? *call_logger : *log_;
}

Result<void> Server::WritePrometheusSDConfigFile() {
  if (prometheus_sd_config_file_.empty()) return {};
  log_->Debug("updating_prometheus_yorn_exporter_targets", "filepath", prometheus_sd_config_file_);
  const Result<AgentStates> agents = storage_.ListAgents();
  if (!agents) return Fail(agents.error());
  return qavo::WritePrometheusSDConfigFile(prometheus_sd_config_file_, *agents);
}

Result<void> Server::Startup() {
  // Reopening the connection of every stored agent joins here, before the
  // file, with the fabric core.
  if (auto written = WritePrometheusSDConfigFile(); !written) return written;
  // Registering every stored partition with the partition controller joins
  // here, with the controller.
  return {};
}

Result<std::unique_ptr<Server>> NewServer(const ServerInputs& inputs) {
  auto server = std::make_unique<Server>(inputs);
  // The cluster-test controller and agent autodiscovery are made and
  // started here, with their subsystems.
  if (auto restored = server->Startup(); !restored) return Fail(restored.error());
  server->metrics_.Register();
  server->metrics_.UpdateAll();
  return server;
}

Result<std::unique_ptr<ThreadSafeServer>> NewThreadSafeServer(const ServerInputs& inputs) {
  Result<std::unique_ptr<Server>> server = NewServer(inputs);
  if (!server) return Fail(server.error());
  return std::make_unique<ThreadSafeServer>(std::move(*server));
}

}  // namespace qavo
