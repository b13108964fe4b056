// The control endpoint: a small HTTP server on loopback through which a test
// or an operator changes a running fleet (faults, listeners, overrides) and
// reads its journal. Requests and replies are JSON; README.md lists the
// routes.
//
// It serves through the system's HttpListener, so it shares the socket
// behaviour of every HTTP endpoint here: a busy port fails the start, and
// idle keep-alive connections do not hold up a stop.
//
// Thread-safety: the server answers requests on threads of its own; the
// fleet it controls is thread-safe. Destroying the server stops it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/error/error.h"
#include "http/http_listener.h"
#include "yorn-sim/fleet/fleet.h"

namespace qavo::yornsim {

class ControlServer {
 public:
  // Listens on `port` of `host`; port 0 takes a free port.
  static Result<std::unique_ptr<ControlServer>> Start(Fleet& fleet, const std::string& host, int port);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  int port() const { return listener_->port(); }

 private:
  explicit ControlServer(std::unique_ptr<HttpListener> listener) : listener_(std::move(listener)) {}

  const std::unique_ptr<HttpListener> listener_;
};

}  // namespace qavo::yornsim
