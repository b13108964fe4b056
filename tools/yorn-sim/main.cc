// yorn-sim: the simulated agent fleet.
//
//   yorn-sim serve --fleet FILE [--control-port N] [--control-port-file FILE] ...
//   yorn-sim gen --domains 2 --machines-per-domain 4 --platform qcum-p2 --topology torus
//
// See README.md.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include <grpc/support/log.h>
#include <CLI/CLI.hpp>

#include "base/mutex_deadlock_detection.h"
#include "yorn-sim/control/control_server.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/fleet_file.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn-sim/fleet/open_file_limit.h"
#include "yorn-sim/model/hardware_tables.h"

namespace {

using qavo::Error;
using qavo::Result;
namespace sim = qavo::yornsim;

// Filled by the command line parser; the values here apply when an option is not given. Port 0
// lets the system choose, and an empty control_port_file means that no port file is written.
struct ServeOptions {
  std::string fleet_file;
  std::string host = "127.0.0.1";
  int control_port = 0;
  std::string control_port_file;
  std::string journal_file;
};

// Writes `text` to `path` through a temporary file, so that a reader never
// sees it half written.
Result<void> WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
  // The temporary file sits beside the target, since a rename is atomic only within one file
  // system. A path of "port" is first written as "port.tmp".
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary);
    out << text;
    // Flushing here brings out write errors, such as a full disk, while the old target is still
    // untouched. A file that could not be opened fails here too.
    if (!out.flush()) return qavo::Fail(Error("cannot write " + temporary.string()));
  }
  std::error_code error;
  // The block above has closed the file by now, and the rename replaces an existing target in one
  // step.
  std::filesystem::rename(temporary, path, error);
  if (error) return qavo::Fail(Error("cannot write " + path.string() + ": " + error.message()));
  return {};
}

// Starts the fleet and then the control endpoint, and waits for SIGINT or SIGTERM. Failures before
// the wait return 1. The locals are destroyed in reverse order, so the control server goes before
// the fleet it refers to.
int Serve(const ServeOptions& options) {
  // Signals are blocked before any thread starts, so that every thread
  // inherits the mask and only the wait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // An empty log function silences gRPC's own messages, leaving standard error to the simulator.
  gpr_set_log_function([](gpr_log_func_args*) {});
  // Failure is only a warning, because a small fleet can run within the existing limit.
  if (auto raised = sim::RaiseOpenFileLimit(); !raised) std::cerr << "yorn-sim: " << raised.error().message() << '\n';

  auto spec = sim::ReadFleetFile(options.fleet_file);
  if (!spec) {
    std::cerr << "yorn-sim: " << spec.error().message() << '\n';
    return 1;
  }
  sim::FleetOptions fleet_options;
  fleet_options.host = options.host;
  fleet_options.journal_file = options.journal_file;
  fleet_options.journal_file_error = [](const Error& error) { std::cerr << "yorn-sim: " << error.message() << '\n'; };
  auto fleet = sim::Fleet::Start(*spec, fleet_options);
  if (!fleet) {
    std::cerr << "yorn-sim: " << fleet.error().message() << '\n';
    return 1;
  }
  auto control = sim::ControlServer::Start(**fleet, options.host, options.control_port);
  if (!control) {
    std::cerr << "yorn-sim: " << control.error().message() << '\n';
    return 1;
  }
  // The port is asked of the running server, since the option may have been 0.
  int port = (*control)->port();
  // Written only after the fleet and the control endpoint have started, so a script can wait for
  // this file to appear before it connects.
  if (!options.control_port_file.empty()) {
    if (auto written = WriteFileAtomically(options.control_port_file, std::to_string(port) + "\n"); !written) {
      std::cerr << "yorn-sim: " << written.error().message() << '\n';
      return 1;
    }
  }
  // Flushed at once, because output to a pipe is buffered and a waiting parent process would not
  // see the line.
  std::cout << "yorn-sim: " << spec->machines.size() << " machines on " << options.host << ", control endpoint on "
            << options.host << ":" << port << "\n"
            << std::flush;
  int received = 0;
  // Takes one blocked signal without a handler, so the cleanup that follows runs as ordinary code.
  // The signals stay blocked, so a second one does not interrupt it.
  sigwait(&signals, &received);
  return 0;
}

// An empty output name or "-" means standard output. Only a real file goes through the temporary
// file, so a failed run leaves an existing fleet file as it was.
int Generate(const sim::GeneratorOptions& options, const std::string& output) {
  std::string text = sim::FleetFileText(sim::GenerateFleet(options));
  if (output.empty() || output == "-") {
    std::cout << text;
    return 0;
  }
  if (auto written = WriteFileAtomically(output, text); !written) {
    std::cerr << "yorn-sim: " << written.error().message() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qavo::TurnOffMutexDeadlockDetection();
  CLI::App app{"yorn-sim: a simulated fleet of yorn agents"};
  // Exactly one subcommand must be given, which is why main can treat everything that is not serve
  // as gen.
  app.require_subcommand(1);

  ServeOptions serve;
  CLI::App* serve_command = app.add_subcommand("serve", "Serve the machines of a fleet file");
  serve_command->add_option("--fleet", serve.fleet_file, "Fleet file")->required();
  serve_command->add_option("--host", serve.host, "Address the machines and the control endpoint listen on");
  serve_command->add_option("--control-port", serve.control_port, "Port of the control endpoint (0: any)")
      ->check(CLI::Range(0, 65535));
  serve_command->add_option("--control-port-file", serve.control_port_file,
                            "File to write the control endpoint's port to");
  serve_command->add_option("--journal", serve.journal_file, "File to append every request to as JSON lines");

  sim::GeneratorOptions generate;
  // Kept as text so that the parser can check it against the list of names; it is converted after
  // parsing.
  std::string platform = "qcum-p2";
  std::string output;
  CLI::App* gen_command = app.add_subcommand("gen", "Write the fleet file of a common cluster");
  gen_command->add_option("--domains", generate.domains, "QCU-link domains")->check(CLI::PositiveNumber);
  gen_command->add_option("--machines-per-domain", generate.machines_per_domain, "Machines per domain")
      ->check(CLI::PositiveNumber);
  gen_command->add_option("--platform", platform, "qcum-p1, qcum-p2 or qcum-p2.2")
      ->check(CLI::IsMember({"qcum-p1", "qcum-p2", "qcum-p2.2"}));
  // The transformer replaces the typed name with its enum value and rejects names that are not in
  // the map.
  gen_command->add_option("--topology", generate.topology, "QCU-link domain topology: mesh or torus")
      ->transform(CLI::CheckedTransformer(std::map<std::string, sim::DomainTopology>{
          {"mesh", sim::DomainTopology::kMesh}, {"torus", sim::DomainTopology::kTorus}}));
  gen_command->add_option("--gateway-topology", generate.gateway_topology, "looped or switched")
      ->transform(CLI::CheckedTransformer(std::map<std::string, sim::GatewayTopology>{
          {"looped", sim::GatewayTopology::kLooped}, {"switched", sim::GatewayTopology::kSwitched}}));
  gen_command->add_option("--version", generate.version, "Agent version (default: this build's)");
  gen_command->add_option("--output,-o", output, "File to write (default: standard output)");

  // Returns from main by itself on a parse error or a help request, so the code below sees only
  // checked options.
  CLI11_PARSE(app, argc, argv);
  if (*serve_command) return Serve(serve);
  // The result is dereferenced without a check, which relies on PlatformByText knowing the default
  // and each name that IsMember accepts. Add a new platform name to both places.
  generate.platform = *sim::PlatformByText(platform);
  return Generate(generate, output);
}
