/*
 * Copies the layered settings store into one plain ServerSettings value. ReadServerSettings asks a
 * SettingsReader for one option after another; the reader hands back the value, or an empty one on
 * failure, and remembers the first error. The assignments therefore need no check of their own:
 * the outcome is tested once at the end, and a single unreadable option fails the whole read.
 */
#include "server/startup/server_settings.h"

#include <string_view>
#include <utility>

#include "server/startup/server_options.h"

namespace qavo {
namespace {

// Reads settings one after the other and keeps the first failure.
class SettingsReader {
 public:
  explicit SettingsReader(const Settings& settings) : settings_(settings) {}

  std::string Text(std::string_view name) { return Take(settings_.GetText(name)); }
  bool Bool(std::string_view name) { return Take(settings_.GetBool(name)); }
  std::vector<std::string> TextList(std::string_view name) { return Take(settings_.GetTextList(name)); }
  template <typename T>
  T Integer(std::string_view name) {
    return Take(settings_.GetInteger<T>(name));
  }
  // Looks at the layer the value came from, not at the value, so an option set explicitly to its
  // default still counts as given. A failed lookup is recorded like any other and reads as false.
  bool Given(std::string_view name) {
    const Result<SettingLayer> layer = settings_.LayerOf(name);
    return Take(layer.has_value() ? Result<bool>(*layer != SettingLayer::kDefault) : Fail(layer.error()));
  }

  // Success, or the first failure.
  const Result<void>& outcome() const { return outcome_; }

 private:
  template <typename T>
  T Take(Result<T> value) {
    if (value) return std::move(*value);
    // Later failures are dropped once outcome_ holds an error. The caller still gets an empty
    // value (false, 0, an empty string or list) and goes on reading.
    if (outcome_) outcome_ = Fail(value.error());
    return T{};
  }

  // Held by reference, so the settings must outlive the reader.
  const Settings& settings_;
  // Not an optional error: GCC 12 then warns, wrongly, of a read before
  // it is set once this file is compiled together with others.
  Result<void> outcome_;
};

}  // namespace

Result<ServerSettings> ReadServerSettings(const Settings& settings) {
  namespace o = server_option;
  SettingsReader read(settings);
  ServerSettings s;
  s.listen = read.Text(o::kListen);
  s.listen_given = read.Given(o::kListen);
  s.listen_user = read.Text(o::kListenUser);
  s.socket = read.Text(o::kSocket);
  s.local_sock_only = read.Bool(o::kLocalSockOnly);
  s.secure = read.Bool(o::kSecure);
  s.storage = read.Text(o::kStorage);
  s.tls_cert_dir = read.Text(o::kTLSCertDir);
  // Keeps tls_cert_dir from being empty, also when the option was set to an empty string. After a
  // failed read this runs too, but the result is then discarded below.
  if (s.tls_cert_dir.empty()) s.tls_cert_dir = DefaultTLSCertDir();
  s.storage_init = read.Bool(o::kStorageInit);
  s.tls_init = read.Bool(o::kTLSInit);
  s.init = read.Bool(o::kInit);
  s.check_db_migration = read.Bool(o::kCheckDBMigration);
  s.migrate_db = read.Bool(o::kMigrateDB);
  s.default_user_id = read.Text(o::kDefaultUserID);
  s.timeout = read.Integer<std::int64_t>(o::kTimeout);
  s.prometheus_sd_config_file = read.Text(o::kPrometheusSDConfigFile);
  s.ignore_agent_version = read.Bool(o::kIgnoreAgentVersion);
  s.autodiscovery_listen_interfaces = read.TextList(o::kAutodiscoveryListenInterfaces);
  s.exporter_activate = read.Bool(o::kExporterActivate);
  s.exporter_listen = read.Text(o::kExporterListen);
  s.exporter_metrics_path = read.Text(o::kExporterMetricsPath);
  s.serdes_settings_file = read.Text(o::kSerdesSettingsFile);
  s.enable_serdes_cable_data = read.Bool(o::kEnableSerdesCableData);
  s.max_partitionop_retries = read.Integer<std::int32_t>(o::kMaxPartitionOpRetries);
  s.max_partitionop_retries_without_new_allocation =
      read.Integer<std::int32_t>(o::kMaxPartitionOpRetriesWithoutNewAllocation);
  s.partitionop_retry_interval = read.Integer<std::int32_t>(o::kPartitionOpRetryInterval);
  s.partition_healthcheck_interval = read.Integer<std::int32_t>(o::kPartitionHealthCheckInterval);
  // Must follow the last read. The order of the reads decides which error is reported: if both
  // secure and timeout are unreadable, the caller sees that of secure, which is read first.
  if (!read.outcome()) return Fail(read.outcome().error());
  return s;
}

}  // namespace qavo
