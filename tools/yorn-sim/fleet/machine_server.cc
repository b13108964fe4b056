/*
 * Runs one gRPC server that can be stopped and started again on the same port. Start builds the
 * services and the server in locals and stores them only once the port is bound, so a failed start
 * leaves the object stopped. One mutex guards the port, the services and the server, which makes
 * starts and stops wait for each other.
 */
#include "yorn-sim/fleet/machine_server.h"

#include <chrono>

#include <fmt/format.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "yorn-sim/services/agent_services.h"

namespace qavo::yornsim {

MachineServer::MachineServer(std::string host, int port, const MachineContext& context)
    : host_(std::move(host)), context_(context), port_(port) {}

MachineServer::~MachineServer() { Stop(); }

Result<void> MachineServer::Start() {
  std::lock_guard lock(mu_);
  if (server_) return {};
  std::vector<std::unique_ptr<grpc::Service>> services = MakeAgentServices(context_);
  grpc::ServerBuilder builder;
  int chosen = 0;
  // An IPv6 host contains colons itself, so it is put in brackets to set it apart from the port.
  std::string address =
      host_.find(':') == std::string::npos ? fmt::format("{}:{}", host_, port_) : fmt::format("[{}]:{}", host_, port_);
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &chosen);
  // A busy port must fail the start, not be shared with another listener.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  for (const auto& service : services) builder.RegisterService(service.get());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || chosen == 0) {
    return Fail(Error(fmt::format("machine {}: cannot listen on {}", context_.model->id(context_.machine), address)));
  }
  // Keeping the chosen port turns a request for port 0 into a fixed one, so the next start binds
  // the same port.
  port_ = chosen;
  services_ = std::move(services);
  server_ = std::move(server);
  return {};
}

void MachineServer::Stop() {
  std::lock_guard lock(mu_);
  if (!server_) return;
  // A deadline that has passed cancels every call still in flight.
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
  // The server holds plain pointers to the services, so it must be destroyed before they are.
  server_.reset();
  services_.clear();
}

int MachineServer::port() const {
  std::lock_guard lock(mu_);
  return port_;
}

bool MachineServer::listening() const {
  std::lock_guard lock(mu_);
  return server_ != nullptr;
}

}  // namespace qavo::yornsim
