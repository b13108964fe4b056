// Owning handles for the OpenSSL objects this library creates, and the text
// of the errors OpenSSL reports.
//
// Thread-safety: a handle is owned by one thread at a time. OpenSSL keeps its
// error queue per thread, so OpenSslErrorText reads the calling thread's.
#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace qavo {

template <auto FreeFunction>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* object) const {
    FreeFunction(object);
  }
};

using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;
using EvpMacCtxPtr = std::unique_ptr<EVP_MAC_CTX, OpenSslDeleter<EVP_MAC_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;

// The reasons of the errors queued on this thread, oldest first and joined
// by "; ", or "unknown OpenSSL error" when none is queued. Empties the queue.
std::string OpenSslErrorText();

// The bytes written to a memory BIO so far.
std::string MemoryBioContents(BIO* bio);

}  // namespace qavo
