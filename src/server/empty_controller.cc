/*
 * Runs a client API server from start to stop within one call, blocking in the caller's function
 * in between.
 */
#include "server/empty_controller.h"

#include "base/build_version.h"
#include "server/client_api_server.h"
#include "server/unimplemented_services.h"
#include "server/version_server.h"

namespace qavo {

Result<void> ServeEmptyController(const ListenOptions& options, const std::function<void()>& wait_for_stop) {
  // Both objects are declared before the server, so they are destroyed after it.
  VersionServer version{std::string(kVersion)};
  UnimplementedServices unimplemented;
  auto server = ClientApiServer::Start({version, unimplemented, unimplemented, unimplemented},
                                       {.socket_path = options.socket, .tcp_addresses = {options.listen}});
  if (!server) return Fail(server.error());
  // Reached only once every listener is open.
  wait_for_stop();
  (*server)->Stop();
  return {};
}

}  // namespace qavo
