// The TLS side of a tool's connection in secure mode, from the certificate
// tree that the controller wrote: the user's certificate and key
// (users/<user>.cert and .key) as the client's identity, and the
// controller's own certificate (server/<server name>.cert) as the only
// trusted root, checked against the expected server name.
//
// Thread-safety: a pure function, apart from the files it reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace grpc {
class ChannelCredentials;
}  // namespace grpc

namespace qavo::cli {

struct ClientTlsCredentials {
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  // The name the controller's certificate must carry.
  std::string server_name;
};

// `user_id` empty means the user named by the environment variable USER.
// Fails when a file cannot be read, when the user's files hold no
// certificate or key or a key that does not match, and with "error adding
// server certificate to the cert pool" when the controller's file holds no
// certificate.
Result<ClientTlsCredentials> CreateClientTLSCredentials(const std::string& certificate_dir, std::string_view user_id,
                                                        std::string_view server_name);

}  // namespace qavo::cli
