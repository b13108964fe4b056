/*
 * Settles a tool's options in three steps that depend on each other. The command line goes into
 * the settings store first, so that the store can name the configuration file; then the file is
 * loaded; last, the bindings are read back into the variables. The first failure ends the work and
 * is returned as a formatted message.
 */
#include "cli/frame/config_loading.h"

#include "app/config_lookup.h"
#include "cli/output/cli_messages.h"

namespace qavo::cli {

namespace {

constexpr std::string_view kCommand = "qavo cli";

Error ParsingFailure(const std::string& file, const Error& err) {
  return FormatCliErrorf(kCommand, "", "Error parsing config file {}: {}\n", file, err.message());
}

}  // namespace

Result<void> InitConfig(RootOptions& vars) {
  if (const Result<void> applied = vars.bindings.ApplyCommandLine(); !applied) {
    return Fail(FormatCliError(kCommand, "", applied.error()));
  }
  const Result<std::string> config_file = vars.settings.GetText("config");
  if (!config_file) return Fail(FormatCliError(kCommand, "", config_file.error()));
  if (!config_file->empty()) {
    if (const Result<void> loaded = vars.settings.LoadConfigFile(*config_file); !loaded) {
      return Fail(ParsingFailure(*config_file, loaded.error()));
    }
  } else if (const Result<bool> found = LoadCascadingConfig(vars.settings, GetConfigFileList("qavo-cli"),
                                                            vars.config.Out(), vars.config.Err());
             !found) {
    // Here the search chose the file, so the name for the message comes from the store.
    return Fail(ParsingFailure(vars.settings.config_file(), found.error()));
  }
  // Has to follow the loading, or the variables would miss the file's values.
  if (const Result<void> read = vars.bindings.ReadAll(); !read) return Fail(FormatCliError(kCommand, "", read.error()));
  vars.config.is_secure = vars.is_secure;
  return {};
}

}  // namespace qavo::cli
