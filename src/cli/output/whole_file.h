// Writing a file's whole content at once, as the tools write configuration,
// documentation and dump files, with failures named the way the system's
// messages quote them ("open <path>: permission denied").
//
// Thread-safety: a plain function; the file is the caller's to guard.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace qavo::cli {

// What becomes of a file that is already there.
enum class ExistingFile {
  kReplace,  // its content is replaced; it keeps its mode
  kRefuse,   // "open <path>: file exists", the file untouched
};

// Writes `text` as the whole content of the file at `path`; a new file
// gets `mode` less the process's umask. The close is checked: a file whose
// close fails is not reported written.
Result<void> WriteWholeFile(const std::string& path, std::string_view text, ExistingFile existing, mode_t mode);

}  // namespace qavo::cli
