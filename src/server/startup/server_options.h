// The options of qavo-server: their names, forms, defaults and help texts.
// Each is read through the layered settings store, so it can be given on
// the command line, in the environment (QAVO_SERVER_<NAME>) or in the
// configuration file under its name.
//
// Thread-safety: constants and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/startup/command_line_flags.h"

namespace qavo::server_option {

inline constexpr std::string_view kConfig = "config";
inline constexpr std::string_view kListen = "listen";
inline constexpr std::string_view kListenUser = "listen-user";
inline constexpr std::string_view kSocket = "socket";
inline constexpr std::string_view kStorage = "storage";
inline constexpr std::string_view kStorageInit = "storage-init";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kLocalSockOnly = "local-sock-only";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kSecure = "secure";
inline constexpr std::string_view kTLSInit = "tls-init";
inline constexpr std::string_view kInit = "init";
inline constexpr std::string_view kPrometheusSDConfigFile = "prometheus-sd-config-file";
inline constexpr std::string_view kIgnoreAgentVersion = "ignore-agent-version";
inline constexpr std::string_view kDefaultUserID = "default-user-id";
inline constexpr std::string_view kAutodiscoveryListenInterfaces = "autodiscovery-listen-interfaces";
inline constexpr std::string_view kCheckDBMigration = "check-db-migration";
inline constexpr std::string_view kMigrateDB = "migrate-db";
inline constexpr std::string_view kExporterActivate = "exporter-activate";
inline constexpr std::string_view kExporterListen = "exporter-listen";
inline constexpr std::string_view kExporterMetricsPath = "exporter-metrics-path";
inline constexpr std::string_view kSerdesSettingsFile = "serdes-settings-file";
inline constexpr std::string_view kEnableSerdesCableData = "enable-serdes-cable-data";
inline constexpr std::string_view kMaxPartitionOpRetries = "max-partitionop-retries";
inline constexpr std::string_view kMaxPartitionOpRetriesWithoutNewAllocation =
    "max-partitionop-retries-without-new-allocation";
inline constexpr std::string_view kPartitionOpRetryInterval = "partitionop-retry-interval";
inline constexpr std::string_view kPartitionHealthCheckInterval = "partition-healthcheck-interval";
inline constexpr std::string_view kTLSCertDir = "tls-cert-dir";

}  // namespace qavo::server_option

namespace qavo {

// The server's name: in the certificate tree, and as the writer of the tool
// configuration file of its default administrator.
inline constexpr std::string_view kServerName = "qavo-server";
// The environment prefix of the options.
inline constexpr std::string_view kServerEnvPrefix = "QAVO_SERVER";
// The base name of the configuration file that the server searches for.
inline constexpr std::string_view kServerConfigName = "qavo-server-config";

// Every option of the server. `tls_cert_dir` is the default of
// tls-cert-dir: the working directory joined with "qavo-certs".
std::vector<FlagSpec> ServerOptions(const std::string& tls_cert_dir);

// The working directory joined with "qavo-certs" ("qavo-certs" alone when
// the working directory cannot be found).
std::string DefaultTLSCertDir();

}  // namespace qavo
