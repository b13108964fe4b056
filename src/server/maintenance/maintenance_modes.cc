/*
 * Runs the set-up and migration steps of the server as one-shot functions that stop at the first
 * error. The full initialisation chains them: it checks the administrator's identifier, creates
 * the state file, in secure mode creates the certificate tree, then adds the administrator. The
 * credentials manager made by the TLS step is handed on to issue that administrator's certificate.
 * The access key passes in clear from its generation to the tool configuration file, while the
 * store receives its hash.
 */
#include "server/maintenance/maintenance_modes.h"

#include <fmt/format.h>

#include "app/tool_config.h"
#include "base/text/white_space.h"
#include "model/error_builders.h"
#include "model/startup_errors.h"
#include "qavouser.pb.h"
#include "security/access_key.h"
#include "security/tree_paths.h"
#include "server/startup/absolute_path.h"
#include "server/startup/server_options.h"
#include "storage/file_replacement.h"
#include "storage/storage_init.h"

namespace qavo {
namespace {

// Refuses an administrator identifier before anything is stored for it.
Result<void> CheckDefaultUserID(std::string_view user_id) {
  // The configuration check sees the identifier as given, blanks included; the file name check
  // sees it trimmed.
  if (auto checked = CheckToolConfigUserID(user_id); !checked) return checked;
  return CheckFileIdentifier("user", TrimWhiteSpace(user_id));
}

Error ErrAccessKeyNotGenerated(std::string_view user, const Error& cause) {
  return Error::Wrap(fmt::format("error generating access key for the user {}: {}", QuotedID(user), cause.message()),
                     cause);
}

}  // namespace

Result<void> RunStorageInit(const Logger& logger, const std::string& storage_path) {
  if (auto created = InitStorage(storage_path); !created) return Fail(NewStorageInitFailed(created.error()));
  logger.Notice("storage_initialised", "path", storage_path);
  return {};
}

Result<CredentialsManagerPtr> RunTLSInit(const Logger& logger, const std::string& certs_dir) {
  Result<CredentialsManagerPtr> manager = InitCredentialsManager(certs_dir, kServerName);
  if (!manager) return Fail(NewSecurityInitFailedF(manager.error()));
  logger.Notice("server_TLS_certificates", "path", certs_dir + "/server");
  logger.Notice("users_TLS_certificates", "path", certs_dir + "/users");
  return manager;
}

// The identifier is checked first because later steps leave files behind: a bad one found after
// the storage step would leave a state file that blocks the next run.
Result<void> RunFullInit(const LoggerPtr& logger, const ServerSettings& settings) {
  logger->Notice("run --init");
  if (auto checked = CheckDefaultUserID(settings.default_user_id); !checked) {
    return Fail(NewDefaultUserCreationFailed(checked.error()));
  }
  if (auto created = RunStorageInit(*logger, settings.storage); !created) return created;
  // Stays null outside secure mode, where no certificate is issued.
  CredentialsManagerPtr credentials;
  if (settings.secure) {
    Result<CredentialsManagerPtr> manager = RunTLSInit(*logger, settings.tls_cert_dir);
    if (!manager) return Fail(manager.error());
    credentials = std::move(*manager);
  }
  return AddDefaultAdministrator(logger, settings, credentials.get());
}

Result<void> AddDefaultAdministrator(const LoggerPtr& logger, const ServerSettings& settings,
                                     CredentialsManager* credentials) {
  const std::string& user_id = settings.default_user_id;
  logger->Notice("add_default_user", "status", "creation", "id", user_id);
  // The store comes first, so a user that cannot be inserted gets neither a configuration file nor
  // a certificate. The key exists in clear only in this result, and the next step writes it out.
  const Result<std::string> access_key = CreateDefaultUser(logger, user_id, settings.storage);
  if (!access_key) return Fail(NewDefaultUserCreationFailed(access_key.error()));
  if (auto written = WriteUserConfig(*logger, user_id, *access_key, settings.secure); !written) {
    return Fail(NewDefaultUserConfigFailed(written.error()));
  }
  if (settings.secure) {
    if (credentials == nullptr) return Fail(CredentialsManagerNotFound());
    if (auto issued = credentials->AddUser(NewUserID(user_id)); !issued) {
      return Fail(NewDefaultUserCredFailed(issued.error()));
    }
  }
  logger->Notice("add_default_user", "status", "created");
  return {};
}

// The key is generated before the store is opened, so a failed generation touches no file. The
// record takes the hash by move and the caller takes the key by move, leaving no second copy in
// this function.
Result<std::string> CreateDefaultUser(const LoggerPtr& logger, std::string_view user, const std::string& path) {
  Result<GeneratedAccessKey> generated = GenerateRandomAccessKey();
  if (!generated) return Fail(ErrAccessKeyNotGenerated(user, generated.error()));
  const Result<StoragePtr> store = NewStorage(path, logger);
  if (!store) return Fail(store.error());
  UserState administrator;
  // The spec is optional and must exist before the role can be set.
  administrator.spec.emplace();
  administrator.spec->set_user_role(yorngrpc::UR_ADMIN);
  administrator.access_key_hash = std::move(generated->hash);
  if (auto inserted = (*store)->InsertUser(NewUserID(user), administrator); !inserted) return Fail(inserted.error());
  return std::move(generated->key).String();
}

Result<void> WriteUserConfig(const Logger& logger, std::string_view user_id, std::string_view access_key, bool secure) {
  if (auto written = WriteNewFile(AbsolutePathOr(kDefaultUserConfigFile),
                                  ToolConfigText(kServerName, secure, user_id, access_key));
      !written) {
    return written;
  }
  logger.Notice("default_user_config_path", "path", kDefaultUserConfigFile);
  return {};
}

Result<void> RunMigration(Storage& storage, std::uint32_t version, const Logger& logger, std::ostream& err) {
  // The target is the version after the current one: with version 1 the store is asked to migrate
  // to 2.
  const Result<std::vector<std::string>> warnings = storage.Migrate(version + 1);
  if (!warnings) return Fail(NewMigrationError(warnings.error()));
  // The warnings only decide whether the fixed text below is shown; their own wording is not
  // printed. They do not fail the migration.
  if (!warnings->empty()) {
    err << "Warning: existing allocations found, but these will not be migrated. Please read the docs for more "
           "details"
        << std::flush;
  }
  logger.Notice("migration_completed");
  return {};
}

}  // namespace qavo
