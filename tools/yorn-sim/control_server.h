// The control endpoint: a small HTTP server on loopback through which a test
// or an operator changes a running fleet (faults, listeners, overrides) and
// reads its journal. Requests and replies are JSON; README.md lists the
// routes.
//
// Thread-safety: the server answers requests on threads of its own; the
// fleet it controls is thread-safe. Destroying the server stops it.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "yorn-sim/fleet.h"

namespace httplib {
class Server;
}

namespace qavo::yornsim {

class ControlServer {
 public:
  // Listens on `port` of `host`; port 0 takes a free port.
  static Result<std::unique_ptr<ControlServer>> Start(Fleet& fleet, const std::string& host, int port);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  int port() const { return port_; }

 private:
  ControlServer(Fleet& fleet, std::unique_ptr<httplib::Server> server);
  void AddRoutes();
  void AddOverrideRoutes();

  Fleet& fleet_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::jthread thread_;
};

}  // namespace qavo::yornsim
