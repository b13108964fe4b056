/*
 * Builds gRPC channel credentials for a client that identifies itself with its own certificate and
 * trusts one server's certificate file. The files are read and checked in a fixed order: user
 * certificate, user key, their match, then the server's certificate; the first failure is
 * returned. OpenSSL serves only to check the PEM text up front, and gRPC then gets the same
 * strings to parse itself.
 */
#include "cli/client/client_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <grpcpp/security/credentials.h>

#include "base/os/read_file.h"

namespace qavo::cli {

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// BIO_new_mem_buf does not copy the text, so `pem` must outlive the returned BIO.
std::unique_ptr<BIO, BioDeleter> ReadOnlyBio(const std::string& pem) {
  return std::unique_ptr<BIO, BioDeleter>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// The certificates of `pem`, in order.
std::vector<X509Ptr> Certificates(const std::string& pem) {
  std::vector<X509Ptr> certificates;
  const auto bio = ReadOnlyBio(pem);
  // Each read goes on where the last one stopped and skips PEM blocks of other kinds; the loop
  // ends at the first null.
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  // The read that found no more certificates left its error behind.
  ERR_clear_error();
  return certificates;
}

KeyPtr PrivateKey(const std::string& pem) {
  const auto bio = ReadOnlyBio(pem);
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return key;
}

// Checks that the user's two files hold a certificate and its key.
Result<void> CheckKeyPair(const std::string& certificate_pem, const std::string& key_pem) {
  const std::vector<X509Ptr> certificates = Certificates(certificate_pem);
  if (certificates.empty()) return Fail(Error("tls: failed to find any PEM data in certificate input"));
  const KeyPtr key = PrivateKey(key_pem);
  if (key == nullptr) return Fail(Error("tls: failed to find any PEM data in key input"));
  // Only the first certificate is compared with the key: it is the client's own, and those after
  // it are its chain.
  if (X509_check_private_key(certificates.front().get(), key.get()) != 1) {
    ERR_clear_error();
    return Fail(Error("tls: private key does not match public key"));
  }
  return {};
}

}  // namespace

Result<ClientTlsCredentials> CreateClientTLSCredentials(const std::string& certificate_dir, std::string_view user_id,
                                                        std::string_view server_name) {
  const std::filesystem::path dir(certificate_dir);
  std::string user(user_id);
  if (user.empty()) {
    const char* env_user = std::getenv("USER");
    // A std::string must not be built from null, so an unset USER gives an empty name and the path
    // users/.cert.
    user = env_user == nullptr ? "" : env_user;
  }
  const Result<std::string> certificate = ReadFile((dir / "users" / (user + ".cert")).string());
  if (!certificate) return Fail(certificate.error());
  const Result<std::string> key = ReadFile((dir / "users" / (user + ".key")).string());
  if (!key) return Fail(key.error());
  if (const Result<void> pair = CheckKeyPair(*certificate, *key); !pair) return Fail(pair.error());

  const Result<std::string> server_certificate =
      ReadFile((dir / "server" / (std::string(server_name) + ".cert")).string());
  if (!server_certificate) return Fail(server_certificate.error());
  if (Certificates(*server_certificate).empty()) return Fail(Error("error adding server certificate to the cert pool"));

  grpc::SslCredentialsOptions options;
  // A non-empty root string replaces gRPC's default roots, so a server certified only by a public
  // authority is not accepted.
  options.pem_root_certs = *server_certificate;
  options.pem_cert_chain = *certificate;
  options.pem_private_key = *key;
  return ClientTlsCredentials{grpc::SslCredentials(options), std::string(server_name)};
}

}  // namespace qavo::cli
