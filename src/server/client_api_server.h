// ClientApiServer is one running gRPC server of the client API: the version,
// user, administrator and diagnostics services, each dispatched to its
// server object through one call dispatch, on a Unix socket and on TCP
// addresses.
//
// Thread-safety: Start and Stop are called by the thread that owns the
// server; the server objects are called from gRPC's threads meanwhile.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "rpc/admin_service_server.h"
#include "rpc/call_dispatch.h"
#include "rpc/diag_service_server.h"
#include "rpc/unary_interceptor.h"
#include "rpc/user_service_server.h"
#include "rpc/version_service_server.h"
#include "server/listen_address.h"

namespace grpc {
class Server;
class Service;
}  // namespace grpc

namespace qavo {

// The objects that serve the calls; they must outlive the server.
struct ClientApiServerObjects {
  VersionServiceServer& version;
  UserServiceServer& user;
  AdminServiceServer& admin;
  DiagServiceServer& diag;
};

struct ClientApiListeners {
  std::optional<std::string> socket_path;  // the Unix socket, if any
  std::vector<std::string> tcp_addresses;  // "host:port" or ":port"; port 0 picks a free one
};

class ClientApiServer {
 public:
  // Builds the server and starts serving; fails when a listener cannot be
  // opened. `interceptor` runs around every call; none sends each call
  // straight to its operation.
  static Result<std::unique_ptr<ClientApiServer>> Start(const ClientApiServerObjects& objects,
                                                        const ClientApiListeners& listeners,
                                                        UnaryInterceptor interceptor = nullptr);

  ClientApiServer(const ClientApiServer&) = delete;
  ClientApiServer& operator=(const ClientApiServer&) = delete;
  // Stops the server if Stop has not.
  ~ClientApiServer();

  // The port bound for each TCP address, in the order given.
  const std::vector<int>& tcp_ports() const { return tcp_ports_; }

  // Stops serving at once: the listeners close and calls in progress are
  // cancelled; returns when their handlers have returned. Then removes the
  // socket file.
  void Stop();

 private:
  explicit ClientApiServer(UnaryInterceptor interceptor);

  CallDispatch dispatch_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::optional<UnixSocketAddress> socket_;
  std::vector<int> tcp_ports_;
  // Last: stopped and destroyed before what it serves.
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace qavo
