#include "security/der_codec.h"

#include <openssl/x509.h>

namespace qavo {
namespace {

// Runs an i2d_* encoder into a string; `what` names the object in errors.
template <typename Object, typename Encoder>
Result<std::string> EncodeDER(Object* object, Encoder encode, std::string_view what) {
  unsigned char* data = nullptr;
  const int size = encode(object, &data);
  if (size <= 0) return Fail(Error("failed to encode " + std::string(what) + ": " + OpenSslErrorText()));
  std::string der(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  OPENSSL_free(data);
  return der;
}

}  // namespace

Result<std::string> EncodeCertificateDER(X509* certificate) { return EncodeDER(certificate, i2d_X509, "certificate"); }

Result<X509Ptr> ParseCertificateDER(std::string_view der) {
  auto* data = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr certificate(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!certificate) return Fail(Error("failed to parse certificate: " + OpenSslErrorText()));
  return certificate;
}

Result<std::string> EncodePKCS8(const EVP_PKEY* key) {
  Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
  if (!info) return Fail(Error("failed to encode private key: " + OpenSslErrorText()));
  return EncodeDER(info.get(), i2d_PKCS8_PRIV_KEY_INFO, "private key");
}

Result<EvpPkeyPtr> ParsePKCS8(std::string_view der) {
  auto* data = reinterpret_cast<const unsigned char*>(der.data());
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &data, static_cast<long>(der.size())));
  EvpPkeyPtr key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
  if (!key) return Fail(Error("failed to parse private key: " + OpenSslErrorText()));
  return key;
}

}  // namespace qavo
