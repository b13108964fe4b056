// The certificates of the tree. Every key is a new ECDSA key on the NIST
// P-256 curve. Every certificate is X.509 version 3, signed with ECDSA over
// SHA-256 by its issuer, with a random 128-bit serial number, valid from the
// moment it is made for kValidityDays, and without subject alternative
// names. There are three profiles:
//
//   certificate authority: self-signed; subject organisation, country,
//     locality and common name; basic constraints CA; key usage digital
//     signature and certificate signing; extended key usage client then
//     server authentication.
//   server: signed by an authority; the same subject fields; key usage
//     digital signature and key encipherment; server authentication.
//   client: signed by an authority; subject common name only; key usage
//     digital signature and key encipherment; client authentication.
//
// Thread-safety: pure functions; keys and serial numbers come from the
// system's cryptographic random source.
#pragma once

#include <string_view>

#include "base/error/error.h"
#include "security/openssl_handles.h"
#include "security/tls_info.h"

namespace qavo {

// Subject fields of the authorities' and servers' certificates.
inline constexpr std::string_view kSubjectOrganisation = "Kelvane Limited";
inline constexpr std::string_view kSubjectCountry = "GB";
inline constexpr std::string_view kSubjectLocality = "Cambridge";

inline constexpr int kValidityDays = 3652;

// A new P-256 private key; fails with "failed to generated keys: <reason>".
Result<EvpPkeyPtr> GenerateKeyPair();

Result<TLSInfo> GenerateRootCACertificate(std::string_view common_name);
// `ca` is the issuing authority; its key must be an ECDSA key, else the
// issue fails with "invalid key format".
Result<TLSInfo> GenerateServerCertificate(std::string_view common_name, const TLSInfo& ca);
Result<TLSInfo> GenerateClientCertificate(std::string_view common_name, const TLSInfo& ca);

}  // namespace qavo
