// The TLS credentials of the controller's gRPC listeners: the controller's
// certificate and key from the tree, and a client certificate required of
// every caller and verified against the client-facing authority.
//
// Thread-safety: a pure function, apart from the files it reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace grpc {
class ServerCredentials;
}  // namespace grpc

namespace qavo {

// Reads "server/<server_name>.cert" and ".key" and the authority
// "server/qavo-ca.cert" below `certs_dir`. `server_name` must be a usable
// file identifier (see CheckFileIdentifier).
Result<std::shared_ptr<grpc::ServerCredentials>> LoadServerTLSCredentials(const std::string& certs_dir,
                                                                          std::string_view server_name);

}  // namespace qavo
