/*
 * Gathers what is known of a served call into one CallInfo. CallInfoOf copies the metadata and
 * peer text out of the gRPC context, and only the method stays a view. PeerAddress works apart
 * from it, on the text alone.
 */
#include "rpc/call_info.h"

#include <grpc/grpc_security_constants.h>
#include <grpcpp/security/auth_context.h>
#include <grpcpp/server_context.h>

#include <algorithm>
#include <cctype>

namespace qavo {
namespace {

std::string LowerCaseKey(grpc::string_ref text) {
  std::string lower(text.data(), text.size());
  // std::tolower is undefined for negative values other than EOF, so each byte is passed as an
  // unsigned char.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// The first value of the authentication property `name`, or empty text.
std::string FirstAuthProperty(const grpc::AuthContext& auth, const char* name) {
  const std::vector<grpc::string_ref> values = auth.FindPropertyValues(name);
  return values.empty() ? std::string() : std::string(values.front().data(), values.front().size());
}

std::optional<PeerCertificate> PeerCertificateOf(const grpc::ServerContextBase& call) {
  const std::shared_ptr<const grpc::AuthContext> auth = call.auth_context();
  if (auth == nullptr || !auth->IsPeerAuthenticated()) return std::nullopt;
  PeerCertificate certificate{FirstAuthProperty(*auth, GRPC_X509_SUBJECT_PROPERTY_NAME),
                              FirstAuthProperty(*auth, GRPC_X509_CN_PROPERTY_NAME)};
  // An authenticated peer with neither name counts as having no certificate; one name is enough.
  if (certificate.subject.empty() && certificate.common_name.empty()) return std::nullopt;
  return certificate;
}

}  // namespace

std::string PeerAddress(std::string_view peer) {
  // The order of the schemes does not matter: "unix-abstract:x" does not start with "unix:", as
  // its fifth character is "-". Text with no listed scheme is returned whole.
  for (const std::string_view scheme : {"ipv4:", "ipv6:", "unix:", "unix-abstract:"}) {
    if (peer.starts_with(scheme)) return std::string(peer.substr(scheme.size()));
  }
  return std::string(peer);
}

CallInfo CallInfoOf(std::string_view method, const grpc::ServerContextBase& call) {
  CallInfo info{.method = method, .metadata = {}, .peer = call.peer(), .certificate = PeerCertificateOf(call)};
  for (const auto& [key, value] : call.client_metadata()) {
    info.metadata.emplace(LowerCaseKey(key), std::string(value.data(), value.size()));
  }
  return info;
}

}  // namespace qavo
