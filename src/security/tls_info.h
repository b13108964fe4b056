// TLSInfo is one credential in memory: a certificate and its private key,
// both in DER (the key as PKCS#8).
//
// Thread-safety: a plain value.
#pragma once

#include <string>

namespace qavo {

struct TLSInfo {
  std::string certificate;  // X.509 certificate, DER
  std::string key;          // private key, PKCS#8 DER
};

}  // namespace qavo
