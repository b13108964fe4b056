// The empty controller: the client API served with nothing behind it.
// GetVersion answers with the build version; every other method answers
// UNIMPLEMENTED. It serves the Unix socket and the TCP address of the
// options until told to stop, then stops at once and removes the socket
// file.
//
// Thread-safety: one call runs the whole serving; gRPC's threads exist only
// inside it.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace qavo {

struct ListenOptions {
  std::string socket = "qavo-server.sock";  // the Unix socket's path
  std::string listen = ":8090";             // the TCP address
};

// Serves until `wait_for_stop` returns; fails when a listener cannot open.
Result<void> ServeEmptyController(const ListenOptions& options, const std::function<void()>& wait_for_stop);

}  // namespace qavo
