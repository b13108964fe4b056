/*
 * Links the store to the file: each write lists the agents afresh and keeps nothing between calls.
 * A failed listing returns before the file is opened, so its old content stays.
 */
#include "server/monitoring/prometheus_sd_file_writer.h"

#include <utility>

#include "server/monitoring/prometheus_sd_file.h"

namespace qavo {

PrometheusSDFileWriter::PrometheusSDFileWriter(Storage& storage, std::string path, LoggerPtr log)
    : storage_(storage), prometheus_sd_config_file_(std::move(path)), log_(std::move(log)) {}

Result<void> PrometheusSDFileWriter::Write() {
  if (prometheus_sd_config_file_.empty()) return {};
  log_->Debug("updating_prometheus_yorn_exporter_targets", "filepath", prometheus_sd_config_file_);
  const Result<AgentStates> agents = storage_.ListAgents();
  if (!agents) return Fail(agents.error());
  return WritePrometheusSDConfigFile(prometheus_sd_config_file_, *agents);
}

}  // namespace qavo
