/*
 * Decides whether a command's action may run: a status ends the run, nullopt lets it go on. The
 * steps go from those that need nothing to those that need the server, so help, the tool's version
 * and the documentation work without a configuration or a connection. After them the configuration
 * is loaded, the controller is connected, and the server's version is fetched and compared with
 * the tool's.
 */
#include "cli/frame/pre_run.h"

#include <chrono>

#include "base/text/json_writer.h"
#include "base/values/semantic_version.h"
#include "cli/client/controller_connection.h"
#include "cli/frame/config_loading.h"
#include "cli/help/help_text.h"
#include "cli/help/rst_documentation.h"

namespace qavo::cli {

namespace {

constexpr int kFailure = 1;

// The server's version and the address it was reached at, as a record.
std::string ServerVersionJson(const std::string& version, const std::string& host) {
  JsonWriter writer = JsonWriter::Indented("\t");
  writer.BeginObject();
  writer.Key("version");
  writer.String(version);
  writer.Key("host");
  writer.String(host);
  writer.EndObject();
  return std::move(writer).Take();
}

}  // namespace

std::optional<int> PreRun(RootOptions& vars, Command& command) {
  CmdConfigs& config = vars.config;
  // The root with no arguments prints its help but still ends with the failure status.
  if (command.Parent() == nullptr && vars.args.empty()) {
    config.Out() << HelpText(command);
    return kFailure;
  }
  if (vars.show_version) {
    config.Out() << vars.version << "\n";
    return 0;
  }
  if (vars.gen_docs) {
    if (const Result<void> generated = GetRSTDocumentation(command, vars.docs_rst_file); !generated) {
      config.Err() << "Error generating documentation:  " << generated.error().message() << "\n";
    } else {
      config.Out() << "reStructuredText documentation generated:  " << vars.docs_rst_file << "\n";
    }
    return 0;
  }
  // Comes before the connection and the time-out, which both work from `vars`.
  if (const Result<void> loaded = InitConfig(vars); !loaded) {
    config.Err() << loaded.error().message() << "\n";
    return kFailure;
  }
  if (const Result<void> connected = ConnectController(vars); !connected) {
    config.Err() << connected.error().message() << "\n";
    return kFailure;
  }
  // Set after connecting, so that the time-out applies to the calls made with this context,
  // starting with GetVersion.
  config.ctx = Context::Background().WithTimeout(std::chrono::seconds(vars.timeout));

  const Result<std::string> server_version = config.client->GetVersion(config.ctx);
  if (!server_version) {
    config.Err() << server_version.error().message() << "\n";
    return kFailure;
  }
  // Answered before the compatibility check, so the version of a server that does not match can
  // still be shown.
  if (vars.show_server_version) {
    const std::string host = config.client->GetTargetAddress();
    if (config.show_json) {
      config.Out() << ServerVersionJson(*server_version, host) << "\n";
    } else {
      config.Out() << "version: " << *server_version << "\nhost: " << host << "\n";
    }
    return 0;
  }
  if (const Result<void> compatible =
          version::Validate(CliTypeText(config.cli_type), vars.version, "qavo-server", *server_version);
      !compatible) {
    if (!vars.ignore_server_version) {
      config.Err() << compatible.error().message() << "\n";
      return kFailure;
    }
    // The mismatch is still reported, on the error stream, where it does not mix with the
    // command's output.
    config.Err() << "ignoring: " << compatible.error().message() << "\n";
  }
  // The line has been accepted by now, so a later failure is the action's own and the runner
  // returns it without printing it or the usage.
  command.SilenceErrorsAndUsage();
  return std::nullopt;
}

}  // namespace qavo::cli
