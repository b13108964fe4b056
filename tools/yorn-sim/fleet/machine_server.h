// The listener of one simulated machine: a gRPC server on its own loopback
// port serving the machine's services. The listener can be stopped, which
// cancels the calls in flight and refuses new connections, and started again
// on the same port.
//
// Every machine's server uses gRPC's callback API, so a listener costs no
// thread of its own.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/server.h>

#include "base/error/error.h"
#include "yorn-sim/services/machine_endpoint.h"

namespace qavo::yornsim {

class MachineServer {
 public:
  // Listens on `port` of `host` once started; port 0 takes a free port,
  // which later starts reuse.
  MachineServer(std::string host, int port, const MachineContext& context);
  ~MachineServer();
  MachineServer(const MachineServer&) = delete;
  MachineServer& operator=(const MachineServer&) = delete;

  // Fails when the port cannot be bound; starting a running listener does
  // nothing.
  Result<void> Start();
  // Cancels the calls in flight and closes the port; does nothing when the
  // listener is not running.
  void Stop();

  int port() const;
  bool listening() const;

 private:
  const std::string host_;
  const MachineContext context_;
  mutable std::mutex mu_;
  int port_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace qavo::yornsim
