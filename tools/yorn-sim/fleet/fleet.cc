/*
 * Assembles a simulated fleet and is the entry point for controlling it: a shared model, journal,
 * fault table and scheduler, with one server per machine in front of them. Servers are kept in the
 * order of the spec's machines, so the index IndexOf gets from the model also picks the server.
 * Start must succeed before the fleet is handed out. Fault rules are checked here and then stored
 * in the table that the call dispatcher consults on each call.
 */
#include "yorn-sim/fleet/fleet.h"

#include <fmt/format.h>

#include "yorn-sim/services/agent_methods.h"

namespace qavo::yornsim {

// The dispatcher keeps references to the journal, fault table and scheduler, and each server's
// context points at the dispatcher and model, so the fleet has to stay at one address while its
// servers exist.
Fleet::Fleet(const FleetSpec& spec, const FleetOptions& options)
    : host_(options.host), model_(spec), journal_(options.journal_memory_limit), calls_(journal_, faults_, scheduler_) {
  for (size_t i = 0; i < spec.machines.size(); ++i) {
    servers_.push_back(
        std::make_unique<MachineServer>(host_, spec.machines[i].port, MachineContext{&calls_, &model_, i}));
  }
}

Fleet::~Fleet() = default;

Result<std::unique_ptr<Fleet>> Fleet::Start(const FleetSpec& spec, const FleetOptions& options) {
  if (auto valid = Validate(spec); !valid) return Fail(valid.error());
  std::unique_ptr<Fleet> fleet(new Fleet(spec, options));
  // The journal file is opened before any server starts, so no call can arrive ahead of it. Any
  // failure from here on destroys the fleet, along with servers already started.
  if (!options.journal_file.empty()) {
    auto opened = fleet->journal_.WriteTo(options.journal_file, options.journal_file_error);
    if (!opened) return Fail(opened.error());
  }
  for (const auto& server : fleet->servers_) {
    if (auto started = server->Start(); !started) return Fail(started.error());
  }
  return fleet;
}

std::vector<MachineListener> Fleet::Machines() const {
  std::vector<MachineListener> machines;
  for (size_t i = 0; i < servers_.size(); ++i) {
    machines.push_back(MachineListener{model_.id(i), servers_[i]->port(), servers_[i]->listening()});
  }
  return machines;
}

Result<size_t> Fleet::IndexOf(std::string_view machine) const {
  std::optional<size_t> index = model_.IndexOf(machine);
  if (!index) return Fail(Error(fmt::format("no machine {}", machine)));
  return *index;
}

Result<int> Fleet::Port(std::string_view machine) const {
  auto index = IndexOf(machine);
  if (!index) return Fail(index.error());
  return servers_[*index]->port();
}

Result<std::string> Fleet::Address(std::string_view machine) const {
  auto port = Port(machine);
  if (!port) return Fail(port.error());
  // A colon in the host means an IPv6 address, which needs brackets to set it apart from the port:
  // "::1" and 8080 give "[::1]:8080".
  if (host_.find(':') != std::string::npos) return fmt::format("[{}]:{}", host_, *port);
  return fmt::format("{}:{}", host_, *port);
}

Result<void> Fleet::StopListener(std::string_view machine) {
  auto index = IndexOf(machine);
  if (!index) return Fail(index.error());
  servers_[*index]->Stop();
  return {};
}

Result<void> Fleet::StartListener(std::string_view machine) {
  auto index = IndexOf(machine);
  if (!index) return Fail(index.error());
  return servers_[*index]->Start();
}

// Every check comes before the table is touched, so a refused rule leaves the existing ones as
// they were.
Result<void> Fleet::SetFault(FaultRule rule) {
  if (auto index = IndexOf(rule.machine); !index) return Fail(index.error());
  if (rule.method != kEveryMethod) {
    // The rule is stored under the canonical name, and RemoveFault converts its argument likewise,
    // so both use the same key.
    std::optional<std::string> method = CanonicalMethodName(rule.method);
    if (!method) return Fail(Error(fmt::format("no method {} in the agent protocol", rule.method)));
    rule.method = *method;
  }
  // gRPC codes run from 0 (OK) to 16 (UNAUTHENTICATED); 0 stands for a rule without an error.
  if (rule.code < 0 || rule.code > grpc::StatusCode::UNAUTHENTICATED) {
    return Fail(Error(fmt::format("{} is not a gRPC status code", rule.code)));
  }
  std::shared_ptr<const ReplyShape> shape;
  if (!rule.shape.empty()) {
    if (rule.method == kEveryMethod) return Fail(Error("only the reply of one method can be shaped"));
    if (rule.code != 0 || rule.hang) {
      return Fail(Error("a rule that answers with an error or not at all has no reply to shape"));
    }
    // Compiling here reports a bad path or reply to whoever sets the rule, not during a later
    // call.
    auto compiled = ReplyShape::Compile(*ReplyTypeOf(rule.method), rule.shape);
    if (!compiled) return Fail(compiled.error());
    shape = std::move(*compiled);
  }
  faults_.Set(std::move(rule), std::move(shape));
  return {};
}

Result<void> Fleet::RemoveFault(std::string_view machine, std::string_view method) {
  std::string name(method);
  if (method != kEveryMethod) {
    std::optional<std::string> canonical = CanonicalMethodName(method);
    if (!canonical) return Fail(Error(fmt::format("no method {} in the agent protocol", method)));
    name = *canonical;
  }
  // An unknown machine ends in this error too, since SetFault stores no rule for one.
  if (!faults_.Remove(machine, name)) return Fail(Error(fmt::format("no fault rule for {} {}", machine, name)));
  return {};
}

}  // namespace qavo::yornsim
