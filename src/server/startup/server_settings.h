// ServerSettings is what one run of qavo-server was told to do: every
// option's value, read once from the layered settings store after the
// command line and the configuration file have been applied.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/error/error.h"

namespace qavo {

struct ServerSettings {
  // Where the server listens.
  std::string listen;
  // Whether listen was given (command line, environment or file) rather
  // than left at its default.
  bool listen_given = false;
  std::string listen_user;
  std::string socket;
  bool local_sock_only = false;
  bool secure = false;

  // The state file and the certificate tree.
  std::string storage;
  std::string tls_cert_dir;  // never empty

  // Modes.
  bool storage_init = false;
  bool tls_init = false;
  bool init = false;
  bool check_db_migration = false;
  bool migrate_db = false;
  std::string default_user_id;

  // The components' settings. timeout is accepted and has no effect: agent
  // calls use the fabric core's own time-outs.
  std::int64_t timeout = 0;
  std::string prometheus_sd_config_file;
  bool ignore_agent_version = false;
  std::vector<std::string> autodiscovery_listen_interfaces;
  bool exporter_activate = false;
  std::string exporter_listen;
  std::string exporter_metrics_path;
  std::string serdes_settings_file;
  bool enable_serdes_cable_data = false;
  std::int32_t max_partitionop_retries = 0;
  std::int32_t max_partitionop_retries_without_new_allocation = 0;
  std::int32_t partitionop_retry_interval = 0;
  std::int32_t partition_healthcheck_interval = 0;
};

// Reads every option of ServerOptions from `settings`. Fails when a value
// from the environment or the file does not read as its option's type.
Result<ServerSettings> ReadServerSettings(const Settings& settings);

}  // namespace qavo
