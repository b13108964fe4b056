// The base of the services of one simulated machine: which machine they
// answer for, and Serve, which hands every call to the dispatcher (journal,
// faults) and runs the method's handler on the machine's state.
//
// Thread-safety: the services are called by gRPC from many threads at once;
// handlers reach the state only through Lock().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include "base/error/error.h"
#include "yorn-sim/fleet/call_dispatcher.h"
#include "yorn-sim/model/fleet_model.h"

namespace qavo::yornsim {

// Everything a machine's services need to answer.
struct MachineContext {
  CallDispatcher* calls;
  FleetModel* model;
  size_t machine;
};

// An error that answers a call with `code`.
inline Error CallError(grpc::StatusCode code, std::string message) { return Error(std::move(message)).WithCode(code); }

// The status that answers a failed operation: its error's gRPC code
// (UNKNOWN when it has none) and message.
grpc::Status StatusOf(const Result<void>& result);

class MachineEndpoint {
 protected:
  explicit MachineEndpoint(const MachineContext& context) : context_(context) {}

  // Answers one call with `handler(request, reply)`, a grpc::Status or a
  // Result<void>, unless a fault rule decides otherwise.
  template <typename Request, typename Reply, typename Handler>
  grpc::ServerUnaryReactor* Serve(std::string_view method, const Request* request, Reply* reply, Handler handler) {
    return context_.calls->Serve(machine_id(), method, *request, *reply,
                                 [request, reply, handler = std::move(handler)]() -> grpc::Status {
                                   if constexpr (std::is_same_v<decltype(handler(*request, *reply)), grpc::Status>) {
                                     return handler(*request, *reply);
                                   } else {
                                     return StatusOf(handler(*request, *reply));
                                   }
                                 });
  }

  FleetModel::Access Lock() const { return context_.model->Lock(); }
  size_t machine_index() const { return context_.machine; }
  const std::string& machine_id() const { return context_.model->id(context_.machine); }
  const FleetModel& model() const { return *context_.model; }

 private:
  MachineContext context_;
};

}  // namespace qavo::yornsim
