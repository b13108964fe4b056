// Writing a whole file so that readers and crashes see either the old
// content or the new one, never a part, and nobody else can read it.
//
// ReplaceFile writes the new content to a temporary file in the file's
// folder (named after the file: "<name>.tmp.<random decimal>", created
// exclusively with mode 0600), flushes it to stable storage and renames it
// over the file. On any failure up to the rename the temporary file is
// removed and the old file is left as it was. From the rename on the change
// is made: the caller then flushes the folder (Folder::Sync) so that the
// rename survives a power loss, and a failure of that flush no longer
// undoes anything. The folder is opened before anything is written, so a
// folder that cannot be opened fails the change before it is made.
//
// WriteNewFile creates a file that must not exist yet, with the same mode
// and flushing (the folder's included), and removes what it created when
// any step fails.
//
// The file ends up with mode 0600 whatever the process's umask and whatever
// mode the replaced file had.
//
// Errors are the failed system call's, as "<operation> <path>: <reason>".
//
// Thread-safety: the functions may run concurrently; two writers of one file
// race for the last rename, so callers that read, change and write a file
// hold their own lock around all three (locked_folder.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/os/folder.h"

namespace qavo {

// Fails with "file already exists: %q" when `path` exists.
Result<void> WriteNewFile(const std::string& path, std::string_view content);

// Replaces the file `name` of `folder`; the result is that of the rename.
Result<void> ReplaceFile(const Folder& folder, std::string_view name, std::string_view content);

// Removes the temporary files that a replacement of `name` left in `folder`
// when its process died half-way: regular files named exactly as
// ReplaceFile names them, and nothing else. Only while no replacement of
// `name` can run, in this process or another; a file that cannot be
// removed stays for the next time.
void RemoveTemporaryFiles(const Folder& folder, std::string_view name);

}  // namespace qavo
