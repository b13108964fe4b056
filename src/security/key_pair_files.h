// Loading a certificate with its private key from a pair of PEM files, and
// the certificates of a PEM file that a peer is verified against.
//
// Thread-safety: pure functions, apart from the files they read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "security/openssl_handles.h"
#include "security/tls_info.h"

namespace qavo {

// A certificate chain, leaf first, with the leaf's private key.
struct X509KeyPair {
  std::vector<std::string> certificates;  // DER
  EvpPkeyPtr key;
};

// Loads every certificate of `certificate_path` and the first private key of
// `key_path`; fails when a file cannot be read, holds no such block or does
// not parse, or when the key does not belong to the first certificate.
Result<X509KeyPair> LoadX509KeyPair(const std::string& certificate_path, const std::string& key_path);

// Loads "<name>.cert" and "<name>.key" of the folder at `folder_path` as a
// pair holding exactly one certificate ("multiple certificates in the
// files" otherwise).
Result<TLSInfo> readTLSInfoFromFiles(std::string_view name, const std::string& folder_path);

// The certificates of `pem` that parse, in DER; other blocks and broken
// certificates are skipped.
std::vector<std::string> ParsePEMCertificates(std::string_view pem);

}  // namespace qavo
