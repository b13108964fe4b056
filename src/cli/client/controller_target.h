// Where the tools find the controller: the socket named by an option, else
// TCP to the named host and port, else the first qavo-server.sock found in
// the working directory, in ~/.qavo-server, in /var/run/qavo and in
// /var/run. A socket must exist, be a socket, and have an absolute path of
// at most 108 characters.
//
// Thread-safety: pure functions, apart from the file system they look at.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace qavo::cli {

// The controller as the options name it.
struct QavoController {
  std::string host;
  int port = 8090;
  std::string socket;
};

// The dial address of the controller: "unix://" and the socket's absolute
// path, or host:port.
Result<std::string> ControllerAddress(const QavoController& controller);

// The places a local controller's socket is looked for, in order.
std::vector<std::string> LocalSocketCandidates();

// The first candidate that exists, whatever it is.
Result<std::string> LocalSocket();

// The absolute path of the usable socket `path`.
Result<std::string> ValidateSocket(const std::string& path);

}  // namespace qavo::cli
