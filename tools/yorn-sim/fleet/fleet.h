// A running simulated fleet: one listener per machine on its own loopback
// port, every machine answering from the shared fleet model, with the fault
// rules and the journal that tests and the control endpoint use.
//
// This is the C++ interface that in-process tests use directly, together with
// the overrides of overrides.h applied to model(); the control endpoint
// (control_server.h) offers the same operations over HTTP.
//
// Thread-safety: every method may be called from any thread while the fleet
// runs. Destroying the fleet stops every listener, cancelling the calls
// still in flight.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "yorn-sim/control/fault_table.h"
#include "yorn-sim/control/journal.h"
#include "yorn-sim/fleet/call_dispatcher.h"
#include "yorn-sim/fleet/fleet_spec.h"
#include "yorn-sim/fleet/machine_server.h"
#include "yorn-sim/fleet/scheduler.h"
#include "yorn-sim/model/fleet_model.h"

namespace qavo::yornsim {

struct FleetOptions {
  // The address every machine listens on.
  std::string host = "127.0.0.1";
  size_t journal_memory_limit = Journal::kDefaultMemoryLimit;
  // When set, the journal is also written to this file as JSON lines, and
  // the first write that fails is handed to `journal_file_error`.
  std::filesystem::path journal_file;
  std::function<void(const Error&)> journal_file_error;
};

struct MachineListener {
  std::string id;
  int port = 0;
  bool listening = false;
};

class Fleet {
 public:
  // Validates `spec` and starts every machine's listener.
  static Result<std::unique_ptr<Fleet>> Start(const FleetSpec& spec, const FleetOptions& options = {});
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Every machine in fleet order.
  std::vector<MachineListener> Machines() const;
  Result<int> Port(std::string_view machine) const;
  // "host:port" of a machine's listener.
  Result<std::string> Address(std::string_view machine) const;

  // Stops a machine's listener: calls in flight and new calls fail with
  // UNAVAILABLE, as connections are refused.
  Result<void> StopListener(std::string_view machine);
  // Starts it again on the same port.
  Result<void> StartListener(std::string_view machine);

  // Checks that the rule names a machine of the fleet and a method of the
  // protocol (in any of the forms CanonicalMethodName takes) and sets it.
  Result<void> SetFault(FaultRule rule);
  Result<void> RemoveFault(std::string_view machine, std::string_view method);
  FaultTable& faults() { return faults_; }

  Journal& journal() { return journal_; }
  FleetModel& model() { return model_; }
  const std::string& host() const { return host_; }

 private:
  Fleet(const FleetSpec& spec, const FleetOptions& options);
  Result<size_t> IndexOf(std::string_view machine) const;

  const std::string host_;
  FleetModel model_;
  Journal journal_;
  FaultTable faults_;
  Scheduler scheduler_;
  CallDispatcher calls_;
  // Last, so that the listeners stop before anything they use goes away.
  std::vector<std::unique_ptr<MachineServer>> servers_;
};

}  // namespace qavo::yornsim
