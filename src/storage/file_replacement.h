// Writing a whole file so that readers and crashes see either the old
// content or the new one, never a part, and nobody else can read it.
//
// ReplaceFile writes the new content to a temporary file in the same folder
// (named after the file: "<name>.tmp.<random decimal>", created exclusively
// with mode 0600), flushes it to stable storage, renames it over the path
// and flushes the folder, so that the rename itself survives a power loss.
// On any failure the temporary file is removed and the old file is left as
// it was. WriteNewFile creates a file that must not exist yet, with the same
// mode and flushing, and removes what it created when writing fails.
//
// The file ends up with mode 0600 whatever the process's umask and whatever
// mode the replaced file had.
//
// Errors are the failed system call's, as "<operation> <path>: <reason>".
//
// Thread-safety: the functions may run concurrently; two writers of one path
// race for the last rename, so callers that read, change and write a file
// hold their own lock around all three.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qavo {

// Fails with "file already exists: %q" when `path` exists.
Result<void> WriteNewFile(const std::string& path, std::string_view content);

Result<void> ReplaceFile(const std::string& path, std::string_view content);

}  // namespace qavo
