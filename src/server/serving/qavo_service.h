// QavoService is one running gRPC server of the controller, named for
// people and logs: "Admin-LocalSocket" (the Unix socket alone), "Admin"
// (the Unix socket and the administrator's TCP listener) or "User" (the
// user-only TCP listener). An administrator server offers the version,
// administrator, diagnostics and user services; a user server the version
// and user services alone, so that gRPC itself answers calls of the other
// two with UNIMPLEMENTED. Every service goes through one CallDispatch,
// which the servers of a run share.
//
// Thread-safety: Start and Stop are called by the thread that runs the
// server; the server objects are called from gRPC's threads meanwhile.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "logging/logger.h"
#include "rpc/admin_service_server.h"
#include "rpc/call_dispatch.h"
#include "rpc/diag_service_server.h"
#include "rpc/user_service_server.h"
#include "server/serving/listen_address.h"
#include "server/serving/version_server.h"

namespace grpc {
class Server;
class ServerCredentials;
class Service;
}  // namespace grpc

namespace qavo {

// The objects that serve the calls; they must outlive the server.
struct ClientApiObjects {
  UserServiceServer& user;
  AdminServiceServer& admin;
  DiagServiceServer& diag;
};

enum class ServiceSet {
  kAdmin,  // version, administrator, diagnostics and user services
  kUser,   // version and user services
};

struct QavoServiceListeners {
  const UnixSocketAddress* socket = nullptr;  // the Unix socket, if any
  std::vector<TcpListenAddress> tcp;
};

// What every gRPC server of a run shares.
struct GrpcServerOptions {
  // The transport credentials of every listener; plaintext when null.
  std::shared_ptr<grpc::ServerCredentials> credentials;
};

class QavoService {
 public:
  // Builds the server and starts serving; fails when a listener cannot be
  // opened.
  static Result<std::unique_ptr<QavoService>> Start(std::string name, ServiceSet services,
                                                    const ClientApiObjects& objects, std::string_view version,
                                                    const CallDispatch& dispatch, const QavoServiceListeners& listeners,
                                                    const GrpcServerOptions& options, const LoggerPtr& logger);

  QavoService(const QavoService&) = delete;
  QavoService& operator=(const QavoService&) = delete;
  // Stops the server if Stop has not.
  ~QavoService();

  const std::string& name() const { return name_; }
  // The port bound for each TCP listener, in the order given.
  const std::vector<int>& tcp_ports() const { return tcp_ports_; }

  // Logs "starting" with the address of each listener: the socket's path,
  // or the TCP address with the port bound.
  void LogStarting() const;

  // Logs "stopping" with `why` and stops serving at once: the listeners
  // and the open connections close, then the calls in progress are
  // cancelled, with no grace period. Returns when their handlers have
  // returned.
  void Stop(std::string_view why);

 private:
  QavoService(std::string name, std::string_view version, const CallDispatch& dispatch, const LoggerPtr& logger);

  const std::string name_;
  const LoggerPtr logger_;
  const CallDispatch& dispatch_;
  VersionServer version_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::vector<std::string> listener_addresses_;
  std::vector<int> tcp_ports_;
  // Last: stopped and destroyed before what it serves.
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace qavo
