/*
 * Fills the settings store for a run. InitConfig declares the options, applies the parsed flags
 * and then loads a configuration file, in that order, because the flags may name the file. The
 * first step that fails ends the run with its error.
 */
#include "server/startup/server_config.h"

#include <fmt/format.h>

#include "app/config_lookup.h"
#include "model/startup_errors.h"
#include "server/startup/flag_usage.h"
#include "server/startup/server_options.h"

namespace qavo {
namespace {

// Writes what a refused command line gets and returns the refusal.
Error RefuseCommandLine(const Error& why, std::string_view version, std::string_view program,
                        std::span<const FlagSpec> options, std::ostream& out, std::ostream& err) {
  const std::string usage = ServerUsage(version, program, options);
  if (Is(why, kHelpRequested)) {
    err << usage << std::flush;
    out << fmt::format("use \"{} -h\" to see this help message\n", program) << std::flush;
  } else {
    err << why.message() << '\n' << usage << std::flush;
    out << why.message() << '\n' << std::flush;
  }
  // Help and parse errors both leave with this one kind, so a caller needs a single check; the
  // parser's own message is kept.
  return Error::Wrap(why.message(), Error::Of(kCommandLineRefused));
}

}  // namespace

std::string ServerUsage(std::string_view version, std::string_view program, std::span<const FlagSpec> options) {
  return fmt::format("Qavo Controller {}\n\nUsage: {} [flags]\n\nFlags:\n", version, program) + FlagUsages(options);
}

Result<std::string> InitConfig(Settings& settings, std::string_view version, std::span<const std::string> argv,
                               std::ostream& out, std::ostream& err) {
  const std::string program = argv.empty() ? "qavo-server" : argv.front();
  const std::vector<FlagSpec> options = ServerOptions(DefaultTLSCertDir());
  for (const FlagSpec& option : options) {
    if (auto declared = settings.Declare(option.name, option.default_value); !declared) return Fail(declared.error());
  }
  // The program name is dropped before parsing. An empty argv is passed on unchanged, since
  // subspan(1) on an empty span is undefined.
  const Result<std::vector<FlagValue>> given = ParseFlags(options, argv.empty() ? argv : argv.subspan(1));
  if (!given) return Fail(RefuseCommandLine(given.error(), version, program, options, out, err));
  for (const FlagValue& value : *given) {
    if (auto set = settings.SetFromCommandLine(value.name, value.value); !set) return Fail(set.error());
  }

  // Read back from the store instead of from the parsed flags, so the environment can name the
  // file as well.
  const Result<std::string> named = settings.GetText(server_option::kConfig);
  if (!named) return Fail(named.error());
  if (!named->empty()) {
    if (auto loaded = settings.LoadConfigFile(*named); !loaded) {
      return Fail(NewConfigFileParsingFailed(*named, loaded.error()));
    }
    return *named;
  }
  // Reached only when no file is named. Finding none is no error: the result is then empty text
  // and the settings come from the other layers.
  const Result<bool> found = LoadCascadingConfig(settings, GetConfigFileList(kServerConfigName), out, err);
  if (!found) return Fail(NewConfigFileParsingFailed(settings.config_file(), found.error()));
  return *found ? settings.config_file() : std::string();
}

}  // namespace qavo
