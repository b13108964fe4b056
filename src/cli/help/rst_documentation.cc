/*
 * Writes a command tree as reStructuredText, each command's section before those of its children.
 * The text is gathered in memory before the file is written, and the options come from the same
 * listing as the help text.
 */
#include "cli/help/rst_documentation.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "cli/help/help_text.h"
#include "cli/output/whole_file.h"

namespace qavo::cli {

namespace {

std::string Anchor(const Command& command) {
  std::string path = command.CommandPath();
  // "qavo-admin get agent" becomes "qavo-admin_get_agent".
  std::ranges::replace(path, ' ', '_');
  return path;
}

}  // namespace

std::string GenReStructuredText(Command& command) {
  command.InitDefaultHelpCommand();
  const std::string& short_description = command.short_description();
  // The underline must not be shorter than the title, or docutils warns. The 4 stands for the two
  // backquotes on each side: "List entities" has 13 characters and gets 17 dashes.
  std::string section = fmt::format(".. _{}:\n\n``{}``\n{}\n\n", Anchor(command), short_description,
                                    std::string(short_description.size() + 4, '-'));
  if (command.IsRunnable()) section += fmt::format(".. code-block:: console\n\n  $ {}\n\n", command.UseLine());
  section +=
      fmt::format("\n{}\n\n", command.long_description().empty() ? short_description : command.long_description());
  if (!command.example().empty()) {
    section += fmt::format("*Examples*:\n\n.. code-block:: console\n\n  $ {}\n\n", command.example());
  }
  if (const std::string options = OptionUsages(OwnOptions(command)); !options.empty()) {
    // The listing is inserted without further indent, as each option's line already starts with
    // the blanks that keep it inside the block.
    section += fmt::format("*Supported Flags:*\n\n.. code-block:: text\n\n{}\n\n", options);
  }
  return section;
}

Result<void> GenReStructuredTextTree(Command& command, std::ostream& out) {
  out << GenReStructuredText(command);
  if (!out) return Fail(Error("the documentation could not be written"));
  std::vector<Command*> children;
  // Collected after the command's own section is made, so that a help subcommand added there is
  // included.
  for (const auto& child : command.Commands()) children.push_back(child.get());
  std::ranges::sort(children, {}, &Command::Name);
  for (Command* child : children) {
    if (!child->IsAvailable()) continue;
    if (const Result<void> written = GenReStructuredTextTree(*child, out); !written) return written;
  }
  return {};
}

Result<void> GetRSTDocumentation(Command& command, const std::string& file_name) {
  std::ostringstream text;
  Result<void> generated = GenReStructuredTextTree(command, text);
  // The text is written even if generating it failed, and a write error is returned ahead of that
  // failure.
  if (const Result<void> written = WriteWholeFile(file_name, text.view(), ExistingFile::kRefuse, 0644); !written) {
    return written;
  }
  return generated;
}

}  // namespace qavo::cli
