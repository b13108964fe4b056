/*
 * Builds the command tree of one tool and runs a command line through it. The constructor sets up
 * the root command, then the groups, the entity commands and the global options. Options, hooks
 * and commands work on the settings in vars_ by pointer or reference, so a QavoCli has to stay at
 * one address, which the deleted copy operations and the heap allocation ensure. Execute passes
 * the words to RunCommandLine and turns its result into an exit status.
 */
#include "cli/qavo_cli.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "cli/agent/agent_commands.h"
#include "cli/allocation/allocation_commands.h"
#include "cli/cluster/cluster_commands.h"
#include "cli/completion/completion_commands.h"
#include "cli/completion/completion_request.h"
#include "cli/diag/diag_commands.h"
#include "cli/discover/discovery_commands.h"
#include "cli/frame/command_runner.h"
#include "cli/frame/pre_run.h"
#include "cli/frame/reported_failure.h"
#include "cli/output/cli_messages.h"
#include "cli/partition/partition_commands.h"
#include "cli/qcu/qcu_commands.h"
#include "cli/test_cluster/test_cluster_command.h"
#include "cli/user/user_commands.h"

namespace qavo::cli {

namespace {

// `name` in the working directory at start.
std::string InWorkingDirectory(std::string_view name) {
  std::error_code ignored;
  // The overload with an error code does not throw. When the working directory cannot be read it
  // gives an empty path, and the result is `name` alone, a relative path.
  return (std::filesystem::current_path(ignored) / name).string();
}

std::string EnvironmentUser() {
  // getenv gives null for an unset variable, from which no std::string may be built; the user is
  // then empty.
  const char* user = std::getenv("USER");
  return user == nullptr ? "" : user;
}

}  // namespace

std::unique_ptr<QavoCli> NewQavoCli(CliType type, std::string version, std::string program, std::ostream& out,
                                    std::ostream& err) {
  // The constructor is private, so std::make_unique cannot call it; this friend function can.
  return std::unique_ptr<QavoCli>(new QavoCli(type, std::move(version), std::move(program), out, err));
}

QavoCli::QavoCli(CliType type, std::string version, std::string program, std::ostream& out, std::ostream& err)
    : vars_(type, out, err), cmd_(std::make_unique<Command>(std::move(program))) {
  // Stored first, because the help texts below read it from vars_ and the parameter is empty or
  // unspecified after the move.
  vars_.version = std::move(version);
  cmd_->SetStreams(out, err);
  cmd_->SetShort("Qavo CLI " + vars_.version)
      .SetLong("Qavo Command Line Interface " + vars_.version)
      .SetAction([](Command&, Command::Args) -> Result<void> {
        // Runs when the command line names no command, and makes that a failure with a hint rather
        // than a silent success.
        return Fail(FormatCliErrorf("qavo cli", "", "No command specified. Use \"--help\" to list available commands"));
      })
      .SetPersistentPreRun([this](Command& command, Command::Args) { return PreRun(vars_, command); })
      .SetPersistentPostRun([this](Command&, Command::Args) {
        // The context is cancelled before the client is closed. The client is tested because it
        // can be unset at this point.
        vars_.config.ctx.Cancel();
        if (vars_.config.client) vars_.config.client->Close();
      });
  // Takes the place of the help command under a hidden name, so that the listings show no help
  // command.
  auto no_help = std::make_unique<Command>("no-help");
  no_help->Hide();
  cmd_->SetHelpCommand(std::move(no_help));
  cmd_->AddCommand(NewBashCompletionCommand(cmd_->Name()));
  cmd_->AddCommand(NewZshCompletionCommand());
  // Has to come before AddEntityCommands, which hangs its commands on these groups and
  // dereferences some of them.
  groups_ = AddCommandGroups(*cmd_, type);
  AddEntityCommands();
  cmd_->AddCommand(NewCompletionRequestCommand());
  AddGlobalOptions();
}

void QavoCli::AddEntityCommands() {
  CmdConfigs& config = vars_.config;
  // In user mode these commands are not added at all, so they are absent from the tree rather than
  // refused when run.
  if (config.IsAdmin()) {
    AddAgentCommands(groups_, config);
    AddClusterCommands(groups_, config);
    AddDiscoveryCommands(groups_, config);
    AddTestClusterCommand(groups_, config);
    AddDiagCommands(*groups_.diag, config, vars_.version);
  }
  AddAllocationCommands(groups_, config);
  AddPartitionCommands(groups_, config, vars_.bindings);
  AddUserCommands(groups_, config);
  AddQcuListCommands(*groups_.list, config);
}

void QavoCli::AddGlobalOptions() {
  const bool admin = vars_.config.IsAdmin();
  // These three defaults depend on the mode, the environment and the working directory, so they
  // are worked out at start, before the options that take their addresses are declared.
  vars_.api_user_id = admin ? "admin" : EnvironmentUser();
  vars_.tls_cert_dir = InWorkingDirectory("qavo-certs");
  vars_.docs_rst_file = InWorkingDirectory("qavo-docs.rst");

  OptionSet& options = cmd_->PersistentOptions();
  SettingBindings& bindings = vars_.bindings;
  // Each bound option names its field twice, once for the parser and once for the binding. Both
  // must be the same field, or the two would set different values.
  bindings.Bind(options.AddText("config", '\0', &vars_.config_file,
                                "Choose a configuration file explicitly; do not look in the default locations"),
                &vars_.config_file);
  bindings.Bind(options.AddInt("timeout", '\0', &vars_.timeout, "Set timeout for the client calls"), &vars_.timeout);
  bindings.Bind(options.AddBool("quiet", 'q', &vars_.config.quiet_mode, "Set quiet flag for the utility"),
                &vars_.config.quiet_mode);
  bindings.Bind(options.AddBool("showjson", '\0', &vars_.config.show_json, "Set showjson flag for the json output"),
                &vars_.config.show_json);
  bindings.Bind(options.AddText("api-host", 'H', &vars_.controller.host, "Controller hostname or IP address"),
                &vars_.controller.host);
  bindings.Bind(options.AddInt("api-port", 'P', &vars_.controller.port, "Controller port number"),
                &vars_.controller.port);
  bindings.Bind(options.AddText("server-socket", 'S', &vars_.controller.socket,
                                "Choose the local unix socket to connect to the qavo controller. If this option is "
                                "used the api-host option is ignored."),
                &vars_.controller.socket);
  bindings.Bind(options.AddText("api-user-id", '\0', &vars_.api_user_id,
                                admin ? "API user id (default: admin)" : "API user id (default: $USER)"),
                &vars_.api_user_id);
  bindings.Bind(options.AddText("api-access-key", '\0', &vars_.api_access_key, "API access key"),
                &vars_.api_access_key);
  // Read before the configuration is loaded: the command line alone sets
  // them.
  options.AddBool("version", 'v', &vars_.show_version, "Show version");
  bindings.Bind(
      options.AddBool("server-version", '\0', &vars_.show_server_version, "Show version of the remote server"),
      &vars_.show_server_version);
  bindings.Bind(options
                    .AddBool("ignore-server-version", '\0', &vars_.ignore_server_version,
                             "Ignore the server version compatibility check")
                    .Hide(),
                &vars_.ignore_server_version);
  bindings.Bind(options.AddBool("secure", '\0', &vars_.is_secure, "Connect to the Qavo Controller in the secure mode"),
                &vars_.is_secure);
  bindings.Bind(options.AddText("tls-cert-dir", '\0', &vars_.tls_cert_dir, "Directory for the TLS certificates"),
                &vars_.tls_cert_dir);
  // Not bound to the settings either, like "version" above, and hidden from the help texts.
  options.AddBool("gen-docs", '\0', &vars_.gen_docs, "Generate reStructuredText documentation").Hide();
  options.AddText("docs-rst-file", '\0', &vars_.docs_rst_file, "File for the generated reStructuredText documentation")
      .Hide();
}

int QavoCli::Execute(std::span<const std::string> args) {
  // The span only views the caller's words; vars_ keeps its own copy, made before any command or
  // hook runs.
  vars_.args.assign(args.begin(), args.end());
  // Three outcomes are possible: an error gives 1, a status from a run that ended early is passed
  // on, and success without a status gives 0.
  const Result<std::optional<int>> ran = RunCommandLine(*cmd_, args);
  if (!ran) {
    // A failure that was already reported prints nothing more here, but still ends with status 1.
    if (!IsReportedFailure(ran.error())) vars_.config.Err() << ran.error().message() << ".\n";
    return 1;
  }
  return ran->value_or(0);
}

}  // namespace qavo::cli
