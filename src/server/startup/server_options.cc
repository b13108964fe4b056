/*
 * Holds the server's option table and works out the one default that depends on the process, the
 * certificate directory. InitConfig uses the table three times: to declare the defaults on the
 * settings store, to parse the command line and to print the usage of a refused one. A change to
 * an entry therefore shows in all three places.
 */
#include "server/startup/server_options.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace qavo {

// The type of each default has to fit the option's form: std::string for text, bool for a switch,
// std::int64_t for both integer forms and a vector of strings for a list. FlagUsages chooses how
// to print a default by that type.
std::vector<FlagSpec> ServerOptions(const std::string& tls_cert_dir) {
  namespace o = server_option;
  // The 0 stands for no shorthand, so the usage shows the long name alone. Name and help are
  // copied into strings that the entry owns.
  const auto text = [](std::string_view name, std::string value, std::string_view help, bool hidden = false) {
    return FlagSpec{std::string(name), 0, FlagType::kText, std::move(value), hidden, std::string(help)};
  };
  // A switch is off unless given, and because false is the zero value the usage prints no default
  // for it.
  const auto flag = [](std::string_view name, std::string_view help, bool hidden = false) {
    return FlagSpec{std::string(name), 0, FlagType::kBool, false, hidden, std::string(help)};
  };
  // The default -1 means no override: ControllerOptionsFromSettings replaces a controller value
  // only when the setting is above 0, so 0 has the same effect. These entries are hidden, which is
  // why they can do without a help text.
  const auto controller_override = [](std::string_view name) {
    return FlagSpec{std::string(name), 0, FlagType::kInt32, std::int64_t{-1}, true, ""};
  };
  // The order here does not reach the user, as FlagUsages sorts by name. Two entries are written
  // out in full because no helper fits them: the timeout is the only kInt option, and the
  // autodiscovery interfaces form the only list and have the only shorthand.
  return {
      text(o::kConfig, "", "Choose a configuration file explicitly; do not look in the default locations"),
      text(o::kListen, ":8090", "The server listening address for the admin API (default \":8090\")"),
      text(o::kListenUser, "",
           "The server listening address for the user-only API (default: disabled; both admin and user APIs are "
           "served by the address defined with the \"--listen\" option)"),
      text(o::kSocket, "qavo-server.sock",
           "The path where the server local unix socket will be created to (default: \"./qavo-server.sock\")"),
      text(o::kStorage, "qavo-server.json", "File for storing server state in (default \"./qavo-server.json\")"),
      flag(o::kStorageInit,
           "Initialise the server storage state. \"qavo-server\" must be called explicitly with this option the very "
           "first time to initialise the server storage"),
      flag(o::kVersion, "Show the version number"),
      flag(o::kLocalSockOnly,
           "Server only listens to the local unix socket ignoring the \"--listen\" / \"--listen-user\" options  "
           "(default: server listens to both the addresses defined by \"--listen\" / \"--listen-user\" and a local "
           "socket)"),
      FlagSpec{std::string(o::kTimeout), 0, FlagType::kInt, std::int64_t{200}, false, "Timeout for the agent calls"},
      flag(o::kSecure, "Run server in the secure mode"),
      flag(o::kTLSInit, "Generate server/client TLS certificates"),
      flag(o::kInit, "Initialise server storage and security"),
      text(o::kPrometheusSDConfigFile, "",
           "Points to a file where the server will write the Qavo exporter entries associated with the managed Qavo "
           "agents. This file is in a JSON format compatible with the prometheus file-based discovery service "
           "(https://prometheus.io/docs/guides/file-sd/)"),
      flag(o::kIgnoreAgentVersion, "", /*hidden=*/true),
      text(o::kDefaultUserID, "admin",
           "Provides a default user ID that will be used to administer the server when running in *secure* mode "
           "(default: admin)"),
      FlagSpec{std::string(o::kAutodiscoveryListenInterfaces), 'a', FlagType::kTextList, std::vector<std::string>{},
               false,
               "A comma separated list of network interface names where the agent autodiscovery service will listen "
               "for multicast messages from the Qavo agents (default: autodiscovery service disabled)"},
      flag(o::kCheckDBMigration,
           "Returns whether the storage needs to be migrated by running qavo-server --migrate-db"),
      flag(o::kMigrateDB,
           "Migrate storage to the next DB schema version. Please ensure you have a backup of your DB before "
           "migrating. This will look for the \"qavo-server.json\" file to update in the current directory, unless "
           "you specify a different location with \"--storage\""),
      flag(o::kExporterActivate,
           "When using this option qavo-server will run the builtin Qavo prometheus metrics exporter (default: "
           "exporter is disabled)"),
      text(o::kExporterListen, ":2113",
           "Address and port where the prometheus metrics exporter will listen to. Metrics will be available over "
           "HTTP. (default: \":2113\")"),
      text(o::kExporterMetricsPath, "/metrics",
           "URL where the exporter metrics will be exposed from (default: \"/metrics\")"),
      text(o::kSerdesSettingsFile, "", "", /*hidden=*/true),
      flag(o::kEnableSerdesCableData, "", /*hidden=*/true),
      controller_override(o::kMaxPartitionOpRetries),
      controller_override(o::kMaxPartitionOpRetriesWithoutNewAllocation),
      controller_override(o::kPartitionOpRetryInterval),
      controller_override(o::kPartitionHealthCheckInterval),
      text(o::kTLSCertDir, tls_cert_dir, "Directory for the TLS certificates"),
  };
}

// Started in /srv/qavo, for example, the server gets /srv/qavo/qavo-certs. The path is fixed at
// the time of the call, so a later change of the working directory does not move a default already
// declared.
std::string DefaultTLSCertDir() {
  std::error_code error;
  // The overload with an error code does not throw when the working directory cannot be read, for
  // example after it was deleted. The relative name returned then is resolved by whoever opens it.
  const std::filesystem::path working_directory = std::filesystem::current_path(error);
  if (error) return "qavo-certs";
  return (working_directory / "qavo-certs").string();
}

}  // namespace qavo
