/*
 * Runs the gRPC server of the client API on an optional Unix socket and any number of TCP
 * addresses. Start builds the services around one shared dispatcher, opens the listeners and
 * returns the server only if each of them got a port. Stop, which the destructor also runs, ends
 * the server and then removes its socket file.
 */
#include "server/client_api_server.h"

#include <grpc/grpc.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "rpc/client_api_services.h"

namespace qavo {

ClientApiServer::ClientApiServer(UnaryInterceptor interceptor) : dispatch_(std::move(interceptor)) {}

Result<std::unique_ptr<ClientApiServer>> ClientApiServer::Start(const ClientApiServerObjects& objects,
                                                                const ClientApiListeners& listeners,
                                                                UnaryInterceptor interceptor) {
  // From here on, an early return destroys this object, and its destructor's Stop undoes a partial
  // start.
  std::unique_ptr<ClientApiServer> server(new ClientApiServer(std::move(interceptor)));
  server->services_.push_back(NewVersionService(objects.version, server->dispatch_));
  server->services_.push_back(NewUserService(objects.user, server->dispatch_));
  server->services_.push_back(NewAdminService(objects.admin, server->dispatch_));
  server->services_.push_back(NewDiagService(objects.diag, server->dispatch_));

  grpc::ServerBuilder builder;
  // gRPC shares ports by default, so a port in use would go unnoticed.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // The builder takes bare pointers, so `services_` must keep the services alive until `server_`
  // is gone.
  for (const auto& service : server->services_) builder.RegisterService(service.get());

  // Each listener: its name for people, its gRPC address, and the port gRPC
  // reports for it, 0 when it could not listen there.
  struct Listener {
    std::string name;
    std::string address;
    int port = 0;
  };
  std::vector<Listener> opened;
  if (listeners.socket_path) {
    auto socket = UnixSocketAddress::Of(*listeners.socket_path);
    if (!socket) return Fail(socket.error());
    server->socket_.emplace(std::move(*socket));
    opened.push_back({server->socket_->path().string(), server->socket_->grpc_address()});
  }
  for (const std::string& address : listeners.tcp_addresses) opened.push_back({address, TcpListenAddress(address)});
  // gRPC writes each port through this pointer during BuildAndStart, so `opened` must not grow or
  // move after this loop.
  for (Listener& listener : opened) {
    builder.AddListeningPort(listener.address, grpc::InsecureServerCredentials(), &listener.port);
  }

  server->server_ = builder.BuildAndStart();
  // Checked before the null test, so that the error names the listener that failed.
  for (const Listener& listener : opened) {
    if (listener.port == 0) return Fail(Error("cannot listen on " + listener.name));
  }
  if (server->server_ == nullptr) return Fail(Error("cannot start the gRPC server"));
  // The socket, if there is one, is entry 0 and has no TCP port: with a socket and two addresses,
  // entries 1 and 2 are kept, in the order given.
  for (std::size_t i = server->socket_ ? 1 : 0; i < opened.size(); ++i) server->tcp_ports_.push_back(opened[i].port);
  return server;
}

ClientApiServer::~ClientApiServer() { Stop(); }

void ClientApiServer::Stop() {
  if (server_ != nullptr) {
    // A deadline of now cancels the calls still running instead of waiting for them to finish.
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
    server_.reset();
  }
  // Also after a failed start, which may have made the socket already.
  if (socket_) {
    std::error_code ignored;
    // Looks at the path itself without following a symlink, and leaves anything that is not a
    // socket in place.
    if (std::filesystem::is_socket(std::filesystem::symlink_status(socket_->path(), ignored))) {
      std::filesystem::remove(socket_->path(), ignored);
    }
    // Cleared so that a second Stop, such as the destructor's, does nothing.
    socket_.reset();
  }
}

}  // namespace qavo
