// The errors that the controller's start-up returns before it exits; their
// texts are what the operator reads on standard error, several of them with
// advice on the next command to run.
//
// A start-up error shows its reason in its text only: it is of no kind and
// wraps nothing, so no kind test looks through it.
//
// Thread-safety: pure functions, except that NewStorageVersionMismatch reads
// the running program's file name and the current user's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace qavo {

// `length` is the path's length in bytes, which the text shows.
Error NewLinuxSocketPathTooLong(std::string_view path, std::size_t length);
Error NewStorageInitFailed(const Error& reason);
Error NewStorageFileError(const Error& reason);
Error NewConfigFileParsingFailed(std::string_view filename, const Error& reason);
Error MigrationNotNeeded();
Error NewMigrationError(const Error& reason);
Error NewSecurityInitFailedF(const Error& reason);
// Storing the default user failed.
Error NewDefaultUserCreationFailed(const Error& reason);
// Issuing the default user's certificate failed.
Error NewDefaultUserCredFailed(const Error& reason);
Error NewDefaultUserConfigFailed(const Error& reason);
Error CredentialsManagerNotFound();
Error NewCredentialsManagerNotInitialized(const Error& reason);
Error NewSecurityServerStartupFailure(const Error& reason);

// A state file whose schema version this server does not serve.
struct StorageVersionMismatch {
  std::string server_version;
  std::vector<std::uint32_t> supported_storage_versions;
  std::uint32_t storage_version = 0;  // the file's
  std::string storage_file;
  std::string cfg_file;  // the configuration file in use, or empty
};

// The mismatch explained to the operator with the command that migrates the
// file, as run by this program and user.
Error NewStorageVersionMismatch(const StorageVersionMismatch& mismatch);

// The same text for the program named `program` run by the user named
// `user` (empty when unknown).
std::string StorageVersionMismatchText(const StorageVersionMismatch& mismatch, std::string_view program,
                                       std::string_view user);

}  // namespace qavo
