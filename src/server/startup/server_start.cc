#include "server/startup/server_start.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/settings.h"
#include "base/os/stop_signals.h"
#include "logging/logger_impl.h"
#include "model/startup_errors.h"
#include "server/maintenance/maintenance_modes.h"
#include "server/serving/serving.h"
#include "server/startup/runtime_logs.h"
#include "server/startup/server_config.h"
#include "server/startup/server_options.h"
#include "server/startup/server_settings.h"
#include "storage/state_file_owner.h"
#include "storage/storage_errors.h"
#include "storage/storage_init.h"

namespace qavo {
namespace {

// Whether nothing at all is at `path`; a path that cannot be looked at is
// left for the store's read to report.
bool NothingAt(const std::string& path) {
  std::error_code error;
  return !std::filesystem::exists(path, error) && !error;
}

// Opens the state file and checks its schema version; the migration modes
// end here, serving goes on. Serving and the migration own the state file
// for their whole run, and their store writes only while they still own it;
// the check alone only reads it.
Result<void> OpenStorageAndServe(const ServerSettings& settings, std::string_view version,
                                 const std::string& config_file, const LoggerPtr& logger) {
  std::shared_ptr<const StateFileOwner> owner;
  if (settings.migrate_db || !settings.check_db_migration) {
    // Before a lock file is made beside it, a missing state file fails as
    // the store would report it.
    if (NothingAt(settings.storage)) return Fail(NewStorageFileError(ErrStateFileMissing(settings.storage)));
    Result<StateFileOwner> taken = StateFileOwner::Take(settings.storage);
    if (!taken) return Fail(taken.error());
    owner = std::make_shared<const StateFileOwner>(std::move(*taken));
  }
  Result<StoragePtr> storage = NewStorage(settings.storage, logger, std::move(owner));
  if (!storage) return Fail(NewStorageFileError(storage.error()));
  const Result<std::uint32_t> stored_version = (*storage)->GetVersion();
  if (!stored_version) return Fail(stored_version.error());
  const bool migration_needed = !CheckStorageVersion(*stored_version).has_value();
  logger->Notice("qavo_server", "migration_needed", migration_needed);

  if (settings.migrate_db) {
    if (!migration_needed) return Fail(MigrationNotNeeded());
    return RunMigration(**storage, *stored_version, *logger, std::cerr);
  }
  if (migration_needed) {
    return Fail(NewStorageVersionMismatch({
        .server_version = std::string(version),
        .supported_storage_versions = {kSupportedStorageVersions.begin(), kSupportedStorageVersions.end()},
        .storage_version = *stored_version,
        .storage_file = settings.storage,
        .cfg_file = config_file,
    }));
  }
  if (settings.check_db_migration) {
    std::cout << "No migration needed\n" << std::flush;
    return {};
  }
  return Serve({.settings = settings,
                .version = version,
                .config_file = config_file,
                .logger = logger,
                .storage = std::move(*storage)});
}

// Everything after the settings are loaded.
Result<void> Start(const Settings& loaded, std::string_view version, const std::string& config_file) {
  const Result<bool> version_asked = loaded.GetBool(server_option::kVersion);
  if (!version_asked) return Fail(version_asked.error());
  if (*version_asked) {
    std::cout << version << '\n' << std::flush;
    return {};
  }
  const Result<ServerSettings> settings = ReadServerSettings(loaded);
  if (!settings) return Fail(settings.error());

  const LoggerPtr logger = NewLogger(std::cout, "app", "qavo-server");
  RouteRuntimeLogs(logger);
  logger->Notice("qavo_server", "version", version);
  logger->Notice("qavo_server", "secure_mode", settings->secure);

  if (settings->storage_init) {
    logger->Notice("run --storage-init");
    const Result<StateFileOwner> owner = StateFileOwner::Take(settings->storage);
    if (!owner) return Fail(NewStorageInitFailed(owner.error()));
    return RunStorageInit(*logger, settings->storage);
  }
  if (settings->tls_init) {
    const Result<CredentialsManagerPtr> created = RunTLSInit(*logger, settings->tls_cert_dir);
    if (!created) return Fail(created.error());
    return {};
  }
  if (settings->init) return RunFullInit(logger, *settings);
  return OpenStorageAndServe(*settings, version, config_file, logger);
}

}  // namespace

Result<void> CheckStorageVersion(std::uint32_t version) {
  if (std::ranges::find(kSupportedStorageVersions, version) != kSupportedStorageVersions.end()) return {};
  return Fail(Error(fmt::format("unsupported version: {}", version)));
}

int ServerMain(std::string_view version, std::span<const std::string> argv) {
  IgnoreFileSizeSignal();
  Settings settings{std::string(kServerEnvPrefix)};
  const Result<std::string> config_file = InitConfig(settings, version, argv, std::cout, std::cerr);
  Result<void> run = {};
  if (config_file) {
    run = Start(settings, version, *config_file);
  } else {
    run = Fail(config_file.error());
  }
  if (run) return 0;
  if (Is(run.error(), kCommandLineRefused)) return 2;
  std::cerr << run.error().message() << std::flush;
  return 1;
}

}  // namespace qavo
