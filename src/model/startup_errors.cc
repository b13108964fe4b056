/*
 * Builds the error texts that tell an operator why start-up failed. Most functions set the
 * reason's message into a fixed sentence and return a new Error made from that text alone. The
 * schema mismatch takes two steps: NewStorageVersionMismatch asks the system for the program's and
 * user's names, then StorageVersionMismatchText builds the text from its arguments only. That
 * split lets the text be checked with fixed names.
 */
#include "model/startup_errors.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/quote.h"

namespace qavo {
namespace {

// The base name of the running program's file, or "qavo-server" when it
// cannot be found.
std::string RunningProgramName() {
  // With an error code passed in, read_symlink reports failure there instead of throwing; the path
  // is then empty and the last line picks the default name.
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  // The kernel marks the link of a replaced or removed program file.
  constexpr std::string_view kDeleted = " (deleted)";
  // Cuts the 10 characters of the mark, so "/usr/bin/qavo-server (deleted)" gives "qavo-server"
  // and the suggested command names a program that can be typed.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  std::string name = std::filesystem::path(path).filename().string();
  return error || name.empty() ? "qavo-server" : name;
}

// The current user's name, or empty when it cannot be found.
std::string CurrentUserName() {
  // sysconf returns -1 when the system states no size; the buffer then gets 16384 bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The strings that `entry` points to are stored in this buffer, so it has to outlive the use of
  // `pw_name`.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user id without an entry is no failure for getpwuid_r: it returns 0 and leaves `found` null,
  // hence both tests.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
  return found->pw_name != nullptr ? found->pw_name : "";
}

}  // namespace

// Only words the error: the limit is not checked here, and `length` is shown as the caller gives
// it.
Error NewLinuxSocketPathTooLong(std::string_view path, std::size_t length) {
  return Error(fmt::format("the absolute path of a UNIX socket cannot be longer than 108 chars. {} is {} chars long",
                           Quote(path), length));
}

Error NewStorageInitFailed(const Error& reason) {
  return Error(fmt::format("failed to initialise storage: {}", reason.message()));
}

Error NewStorageFileError(const Error& reason) {
  return Error(
      fmt::format("storage error: {}\n(qavo-server --storage-init may be required,\n"
                  "or you may need to specify the path to the storage file qavo-server.json with --storage)",
                  reason.message()));
}

Error NewConfigFileParsingFailed(std::string_view filename, const Error& reason) {
  return Error(fmt::format("error parsing config file {}: {}", Quote(filename), reason.message()));
}

Error MigrationNotNeeded() { return Error("there is no need to migrate the DB. Aborting"); }

Error NewMigrationError(const Error& reason) {
  return Error(fmt::format("error migrating storage to newer version: {}", reason.message()));
}

Error NewSecurityInitFailedF(const Error& reason) {
  return Error(fmt::format("failed to initialize security: {}", reason.message()));
}

Error NewDefaultUserCreationFailed(const Error& reason) {
  return Error(fmt::format("failed to create default user: {}", reason.message()));
}

// Shares the text of a failed user creation, so only the reason tells the operator which of the
// two steps failed.
Error NewDefaultUserCredFailed(const Error& reason) { return NewDefaultUserCreationFailed(reason); }

Error NewDefaultUserConfigFailed(const Error& reason) {
  return Error(fmt::format("failed to write default user configuration: {}", reason.message()));
}

Error CredentialsManagerNotFound() {
  return Error("failed to initialize in the secure mode. No credentials manager found");
}

Error NewCredentialsManagerNotInitialized(const Error& reason) {
  return Error(
      fmt::format("credentials manager error: {}\n(Initialization in the secure mode may be required.\n"
                  "Use: qavo-server --storage-init --secure)",
                  reason.message()));
}

Error NewSecurityServerStartupFailure(const Error& reason) {
  return Error(fmt::format("failed to start server in the secure mode: {}", reason.message()));
}

Error NewStorageVersionMismatch(const StorageVersionMismatch& mismatch) {
  return Error(StorageVersionMismatchText(mismatch, RunningProgramName(), CurrentUserName()));
}

std::string StorageVersionMismatchText(const StorageVersionMismatch& mismatch, std::string_view program,
                                       std::string_view user) {
  std::string command = fmt::format("{} --migrate-db", program);
  // An option whose path is empty is left out, so the command never carries an empty file name.
  if (!mismatch.storage_file.empty()) command += fmt::format(" --storage {}", Quote(mismatch.storage_file));
  if (!mismatch.cfg_file.empty()) command += fmt::format(" --config {}", Quote(mismatch.cfg_file));
  // The leading blank belongs to this piece, so an unknown user leaves "Run the command: '...'"
  // without a gap.
  const std::string as_user = user.empty() ? "" : fmt::format(" as user {}", Quote(user));
  // The arguments follow the order of the placeholders, with `program` used twice. Versions 5 and
  // 6 are joined as "5,6". The backup line shows the storage file even when it is empty, as "".
  return fmt::format(
      "storage error: \n\t\n"
      "{} {} expects DB schema version(s): {}. Current {} DB schema version: {}.\n\n"
      "*** Please read the Qavo Admin documentation and the changelog for more details about the DB migration "
      "procedure. ***\n\n"
      "You can migrate your DB (one version at a time) with the following instructions:\n"
      "1. Backup existing database file: {}\n"
      "2. Run the command{}: '{}'\n\n",
      program, mismatch.server_version, fmt::join(mismatch.supported_storage_versions, ","), program,
      mismatch.storage_version, Quote(mismatch.storage_file), as_user, command);
}

}  // namespace qavo
