// CallInfo is what the dispatch tells the interceptors about a call beside
// its Context: which method was called, with which metadata, from where, and
// by whom when the transport authenticated the caller.
//
// Thread-safety: a plain value, built once per call before the interceptors
// run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rpc/incoming_metadata.h"

namespace grpc {
class ServerContextBase;
}  // namespace grpc

namespace qavo {

// The certificate an authenticated TLS caller presented.
struct PeerCertificate {
  std::string subject;      // the subject's distinguished name, as OpenSSL prints it
  std::string common_name;  // the subject's common name
};

struct CallInfo {
  // The full method path, "/yorngrpc.UserService/CreatePartition".
  std::string_view method;
  // The incoming metadata, keys in lower case; a key may hold several values.
  Metadata metadata;
  // The caller's address as gRPC names it: "ipv4:127.0.0.1:41234",
  // "ipv6:[::1]:41234" or "unix:..." for the local socket.
  std::string peer;
  // Present when the transport authenticated the caller by a certificate.
  std::optional<PeerCertificate> certificate;
};

// The caller's address without gRPC's scheme: "127.0.0.1:41234",
// "[::1]:41234", or the socket name of a local caller (empty when the
// caller's socket has none).
std::string PeerAddress(std::string_view peer);

// The information of the call `call` of the method `method`; `method` must
// outlive the result.
CallInfo CallInfoOf(std::string_view method, const grpc::ServerContextBase& call);

}  // namespace qavo
