// The DER forms of certificates and private keys, to and from OpenSSL's
// objects.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"
#include "security/openssl_handles.h"

namespace qavo {

Result<std::string> EncodeCertificateDER(X509* certificate);
Result<X509Ptr> ParseCertificateDER(std::string_view der);

// PKCS#8 (PrivateKeyInfo), unencrypted.
Result<std::string> EncodePKCS8(const EVP_PKEY* key);
Result<EvpPkeyPtr> ParsePKCS8(std::string_view der);

}  // namespace qavo
