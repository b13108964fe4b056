// The qavo-server program: reading its settings, then exactly one of
// printing the version, a maintenance mode, or serving. Serving and the
// migration modes first open the state file and check its schema version.
//
// The order of precedence: version, storage-init, tls-init, init, then the
// state-file checks with migrate-db before check-db-migration.
//
// Thread-safety: run once, by the program's main thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace qavo {

// The schema versions of the state file that this program serves.
inline constexpr std::array<std::uint32_t, 1> kSupportedStorageVersions = {6};

// Fails with "unsupported version: %d" for a version not served.
Result<void> CheckStorageVersion(std::uint32_t version);

// The whole run of the program `argv` (the name as invoked, then the
// arguments) at `version`; returns its exit status: 0 after a mode, the
// version or an orderly stop; 1 after writing the error of a failed run to
// standard error; 2 when the command line is refused or asks for help.
int ServerMain(std::string_view version, std::span<const std::string> argv);

}  // namespace qavo
