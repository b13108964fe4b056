// The reStructuredText documentation of a command tree: one section per
// available command (hidden and deprecated ones left out), the command
// first and then its subcommands in order of name. A section holds an
// anchor named by the command's path, the short description as title, the
// usage line, the long description, the example and the command's own
// options.
//
// Writing the documentation gives every command its help option and every
// group its help subcommand, which are documented like any other.
//
// Thread-safety: changes the tree; one thread.
#pragma once

#include <ostream>
#include <string>

#include "base/error/error.h"
#include "cli/frame/command.h"

namespace qavo::cli {

// Writes the documentation of `command` and its subtree into the new file
// `file_name` (mode 0644); fails when the file exists or cannot be written.
// A file that was created keeps what was written before a failure.
Result<void> GetRSTDocumentation(Command& command, const std::string& file_name);

// Writes the sections of `command` and its available subcommands.
Result<void> GenReStructuredTextTree(Command& command, std::ostream& out);

// The section of `command` alone.
std::string GenReStructuredText(Command& command);

}  // namespace qavo::cli
