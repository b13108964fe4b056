// Answers the calls of every simulated machine: records each request in the
// journal, applies the fault rules of its machine and method, then answers
// with the reply of the method's handler, shaped as a rule says.
//
// A delayed answer waits on the scheduler, a hanging call waits for the
// caller to cancel it; neither holds a thread. A call cancelled while it
// waits never runs its handler: its caller sees CANCELLED (or its deadline
// passing), or UNAVAILABLE when the machine's listener stopped.
//
// Thread-safety: Serve may be called from any thread.
#pragma once

#include <functional>
#include <string_view>

#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include "yorn-sim/control/fault_table.h"
#include "yorn-sim/control/journal.h"
#include "yorn-sim/fleet/scheduler.h"

namespace qavo::yornsim {

class CallDispatcher {
 public:
  // Fills the reply and returns the call's status.
  using Handler = std::function<grpc::Status()>;

  CallDispatcher(Journal& journal, FaultTable& faults, Scheduler& scheduler)
      : journal_(journal), faults_(faults), scheduler_(scheduler) {}

  // `handler` fills `reply`, which must live until the call is finished.
  grpc::ServerUnaryReactor* Serve(std::string_view machine, std::string_view method,
                                  const google::protobuf::Message& request, google::protobuf::Message& reply,
                                  Handler handler);

 private:
  Journal& journal_;
  FaultTable& faults_;
  Scheduler& scheduler_;
};

}  // namespace qavo::yornsim
