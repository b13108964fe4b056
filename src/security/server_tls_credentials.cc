#include "security/server_tls_credentials.h"

#include <grpcpp/security/server_credentials.h>

#include <fmt/format.h>

#include "base/os/folder.h"
#include "base/os/join_path.h"
#include "base/os/read_file.h"
#include "security/der_codec.h"
#include "security/key_pair_files.h"
#include "security/pem_files.h"
#include "security/tree_paths.h"

namespace qavo {
namespace {

Error ServerCredentialsError(const Error& cause) {
  return Error::Wrap(fmt::format("failed to generate TLS credentials for the server: {}", cause.message()), cause);
}

}  // namespace

Result<std::shared_ptr<grpc::ServerCredentials>> LoadServerTLSCredentials(const std::string& certs_dir,
                                                                          std::string_view server_name) {
  const std::string server_folder = JoinPath({certs_dir, kServerFolder});
  const std::string name(server_name);
  auto pair = LoadX509KeyPair(JoinPath({server_folder, name + std::string(kCertificateExtension)}),
                              JoinPath({server_folder, name + std::string(kKeyExtension)}));
  if (!pair) return Fail(ServerCredentialsError(pair.error()));
  auto authority_pem =
      ReadFile(JoinPath({server_folder, std::string(kQavoCAName) + std::string(kCertificateExtension)}));
  if (!authority_pem) return Fail(ServerCredentialsError(authority_pem.error()));
  const std::vector<std::string> authorities = ParsePEMCertificates(*authority_pem);
  if (authorities.empty()) {
    return Fail(
        Error("failed to generate TLS credentials for the server: error adding root CA to the certificate pool"));
  }
  auto key = EncodePKCS8(pair->key.get());
  if (!key) return Fail(ServerCredentialsError(key.error()));

  grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  for (const std::string& authority : authorities)
    options.pem_root_certs += EncodePEM(kCertificateBlockType, authority);
  grpc::SslServerCredentialsOptions::PemKeyCertPair key_cert_pair;
  key_cert_pair.private_key = EncodePEM(kPrivateKeyBlockType, *key);
  for (const std::string& certificate : pair->certificates) {
    key_cert_pair.cert_chain += EncodePEM(kCertificateBlockType, certificate);
  }
  options.pem_key_cert_pairs.push_back(std::move(key_cert_pair));
  return grpc::SslServerCredentials(options);
}

}  // namespace qavo
