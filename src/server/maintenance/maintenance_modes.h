// The one-shot maintenance modes of qavo-server, each run instead of
// serving:
// - storage initialisation: a new, empty state file;
// - TLS initialisation: a new certificate tree with the server's
//   certificate;
// - full initialisation: the state file, in secure mode the certificate
//   tree, then the default administrator with its access key, its tool
//   configuration file ".qavo-cli.hcl" in the working directory and, in
//   secure mode, its client certificate;
// - migration of the state file by one schema version.
//
// Nothing a mode made before a failing step is undone: running the full
// initialisation again then fails at its first step, as the state file
// exists. An administrator identifier that the tool configuration file
// could not hold as it is, or that could not name a certificate file, is
// refused before the first step.
//
// Thread-safety: meant for the one thread of a maintenance run.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "logging/logger.h"
#include "security/credentials_manager.h"
#include "server/startup/server_settings.h"
#include "storage/storage.h"

namespace qavo {

// The tool configuration file of the default administrator, in the working
// directory.
inline constexpr std::string_view kDefaultUserConfigFile = ".qavo-cli.hcl";

Result<void> RunStorageInit(const Logger& logger, const std::string& storage_path);

// Returns the manager of the new tree, for the default administrator.
Result<CredentialsManagerPtr> RunTLSInit(const Logger& logger, const std::string& certs_dir);

Result<void> RunFullInit(const LoggerPtr& logger, const ServerSettings& settings);

// Stores the administrator named by default-user-id with a new access key
// and writes its tool configuration file; in secure mode also issues its
// client certificate through `credentials`, which must then be given.
Result<void> AddDefaultAdministrator(const LoggerPtr& logger, const ServerSettings& settings,
                                     CredentialsManager* credentials);

// Stores `user`, trimmed of white space, in the state file at `path` as an
// administrator with a new access key, and returns the key in clear, which
// is neither stored nor logged: the caller hands it to the administrator
// once.
Result<std::string> CreateDefaultUser(const LoggerPtr& logger, std::string_view user, const std::string& path);

// Creates ".qavo-cli.hcl" in the working directory, never over an existing
// file, with mode 0600.
Result<void> WriteUserConfig(const Logger& logger, std::string_view user_id, std::string_view access_key, bool secure);

// Migrates `storage`, whose schema version is `version`, to the next
// version. Warnings of the step are told to the operator on `err`.
Result<void> RunMigration(Storage& storage, std::uint32_t version, const Logger& logger, std::ostream& err);

}  // namespace qavo
