#include "server/serving/qavo_service.h"

#include <grpc/grpc.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "logging/logger_impl.h"
#include "rpc/client_api_services.h"

namespace qavo {

QavoService::QavoService(std::string name, std::string_view version, const CallDispatch& dispatch,
                         const LoggerPtr& logger)
    : name_(std::move(name)),
      logger_(NewFromLogger(logger, "grpc_server", name_)),
      dispatch_(dispatch),
      version_(std::string(version)) {}

Result<std::unique_ptr<QavoService>> QavoService::Start(std::string name, ServiceSet services,
                                                        const ClientApiObjects& objects, std::string_view version,
                                                        const CallDispatch& dispatch,
                                                        const QavoServiceListeners& listeners,
                                                        const GrpcServerOptions& options, const LoggerPtr& logger) {
  std::unique_ptr<QavoService> service(new QavoService(std::move(name), version, dispatch, logger));
  service->services_.push_back(NewVersionService(service->version_, dispatch));
  if (services == ServiceSet::kAdmin) {
    service->services_.push_back(NewAdminService(objects.admin, dispatch));
    service->services_.push_back(NewDiagService(objects.diag, dispatch));
  }
  service->services_.push_back(NewUserService(objects.user, dispatch));

  grpc::ServerBuilder builder;
  // gRPC shares ports by default, so a port in use would go unnoticed.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  for (const auto& registered : service->services_) builder.RegisterService(registered.get());
  const std::shared_ptr<grpc::ServerCredentials> credentials =
      options.credentials != nullptr ? options.credentials : grpc::InsecureServerCredentials();

  // Each listener's address for people and for gRPC, and the port that
  // gRPC reports for it: 0 when it could not listen there.
  struct Listener {
    std::string name;
    std::string address;
    int port = 0;
  };
  std::vector<Listener> opened;
  if (listeners.socket != nullptr) {
    opened.push_back({listeners.socket->path().string(), listeners.socket->GrpcAddress()});
  }
  for (const TcpListenAddress& address : listeners.tcp) opened.push_back({address.Text(), address.GrpcAddress()});
  for (Listener& listener : opened) builder.AddListeningPort(listener.address, credentials, &listener.port);

  service->server_ = builder.BuildAndStart();
  for (const Listener& listener : opened) {
    if (listener.port == 0) {
      return Fail(Error(fmt::format("listen {}: the gRPC server cannot listen there", listener.name)));
    }
  }
  if (service->server_ == nullptr) return Fail(Error("cannot start the gRPC server " + service->name_));

  if (listeners.socket != nullptr) service->listener_addresses_.push_back(listeners.socket->path().string());
  const std::size_t first_tcp = listeners.socket != nullptr ? 1 : 0;
  for (std::size_t i = 0; i < listeners.tcp.size(); ++i) {
    const int port = opened[first_tcp + i].port;
    service->tcp_ports_.push_back(port);
    service->listener_addresses_.push_back(TcpListenAddress{listeners.tcp[i].host, port}.GrpcAddress());
  }
  return service;
}

QavoService::~QavoService() {
  if (server_ != nullptr) {
    dispatch_.Stopping();
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
  }
}

void QavoService::LogStarting() const {
  for (const std::string& address : listener_addresses_) logger_->Info("starting", "address", address);
}

void QavoService::Stop(std::string_view why) {
  if (server_ == nullptr) return;
  logger_->Info("stopping", "why", why);
  // gRPC closes the connections before it cancels the calls, so their
  // clients see the connections go whatever the calls end with. A handler
  // that runs on one of gRPC's threads learns of the cancel from the
  // dispatch's looks, which come often from now on.
  dispatch_.Stopping();
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
  server_.reset();
}

}  // namespace qavo
