/*
 * Resolves the controller's address from the options, builds a client for it and dials it, passing
 * on the first error.
 */
#include "cli/client/controller_connection.h"

#include <memory>

#include "cli/client/simple_client.h"

namespace qavo::cli {

Result<void> ConnectController(RootOptions& vars) {
  Result<std::string> address = ControllerAddress(vars.controller);
  if (!address) return Fail(address.error());
  auto client =
      std::make_unique<SimpleClient>(std::move(*address), SimpleClientConfig{.is_secure = vars.is_secure,
                                                                             .tls_certificate_dir = vars.tls_cert_dir,
                                                                             .server_cn = "qavo-server",
                                                                             .api_user_id = vars.api_user_id,
                                                                             .api_access_key = vars.api_access_key});
  // The reference stays valid after the move, since the pointer moves and the client does not. The
  // client is stored before dialling, so after a failed Dial vars.config.client still holds it,
  // unconnected.
  SimpleClient& dialled = *client;
  vars.config.client = std::move(client);
  return dialled.Dial();
}

}  // namespace qavo::cli
