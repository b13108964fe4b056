#include "security/certificate_profile.h"

#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "security/der_codec.h"

namespace qavo {
namespace {

enum class Profile { kAuthority, kServer, kClient };

constexpr int kSerialNumberBytes = 16;  // serial numbers below 2^128

Result<void> AddSubjectEntry(X509* certificate, int nid, int string_type, std::string_view value) {
  // The explicit string type stores the value as it is: the length limits
  // that OpenSSL's string table puts on some fields do not apply.
  if (X509_NAME_add_entry_by_NID(X509_get_subject_name(certificate), nid, string_type,
                                 reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()),
                                 -1, 0) != 1) {
    return Fail(Error("failed to set the certificate's subject: " + OpenSslErrorText()));
  }
  return {};
}

Result<void> AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, nullptr, certificate, nullptr, nullptr, 0);
  X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    return Fail(Error("failed to add a certificate extension: " + OpenSslErrorText()));
  }
  return {};
}

struct ExtensionValue {
  int nid;
  const char* value;
};

std::span<const ExtensionValue> ExtensionsOf(Profile profile) {
  static constexpr ExtensionValue kAuthorityExtensions[] = {{NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                                            {NID_ext_key_usage, "clientAuth,serverAuth"},
                                                            {NID_basic_constraints, "critical,CA:TRUE"}};
  static constexpr ExtensionValue kServerExtensions[] = {{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                                         {NID_ext_key_usage, "serverAuth"}};
  static constexpr ExtensionValue kClientExtensions[] = {{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                                         {NID_ext_key_usage, "clientAuth"}};
  switch (profile) {
    case Profile::kAuthority:
      return kAuthorityExtensions;
    case Profile::kServer:
      return kServerExtensions;
    case Profile::kClient:
      return kClientExtensions;
  }
  return {};
}

// A certificate of `profile` with its subject and extensions filled in.
Result<X509Ptr> MakeTemplate(Profile profile, std::string_view common_name) {
  X509Ptr certificate(X509_new());
  if (!certificate) return Fail(Error("failed to allocate a certificate: " + OpenSslErrorText()));
  struct SubjectEntry {
    int nid;
    int string_type;
    std::string_view value;
  };
  std::vector<SubjectEntry> subject;
  if (profile != Profile::kClient) {
    subject = {{NID_countryName, V_ASN1_PRINTABLESTRING, kSubjectCountry},
               {NID_organizationName, V_ASN1_UTF8STRING, kSubjectOrganisation},
               {NID_localityName, V_ASN1_UTF8STRING, kSubjectLocality}};
  }
  subject.push_back({NID_commonName, V_ASN1_UTF8STRING, common_name});
  for (const SubjectEntry& entry : subject) {
    if (auto added = AddSubjectEntry(certificate.get(), entry.nid, entry.string_type, entry.value); !added) {
      return Fail(added.error());
    }
  }
  for (const ExtensionValue& extension : ExtensionsOf(profile)) {
    if (auto added = AddExtension(certificate.get(), extension.nid, extension.value); !added) {
      return Fail(added.error());
    }
  }
  return certificate;
}

// Completes `certificate` (a template with subject and extensions) with
// version, serial number, validity, public key and issuer, signs it with the
// issuer's key and returns it in DER.
Result<std::string> generateCertificate(X509* certificate, EVP_PKEY* public_key, X509* issuer, EVP_PKEY* issuer_key,
                                        int validity_days) {
  unsigned char serial[kSerialNumberBytes];
  if (RAND_bytes(serial, sizeof serial) != 1) return Fail(Error(OpenSslErrorText()));
  BignumPtr serial_number(BN_bin2bn(serial, sizeof serial, nullptr));
  const std::time_t now = std::time(nullptr);
  const bool filled = serial_number && X509_set_version(certificate, X509_VERSION_3) == 1 &&
                      BN_to_ASN1_INTEGER(serial_number.get(), X509_get_serialNumber(certificate)) != nullptr &&
                      ASN1_TIME_set(X509_getm_notBefore(certificate), now) != nullptr &&
                      ASN1_TIME_adj(X509_getm_notAfter(certificate), now, validity_days, 0) != nullptr &&
                      X509_set_pubkey(certificate, public_key) == 1 &&
                      X509_set_issuer_name(certificate, X509_get_subject_name(issuer)) == 1;
  if (!filled || X509_sign(certificate, issuer_key, EVP_sha256()) <= 0) {
    return Fail(Error("failed to generated certificate: " + OpenSslErrorText()));
  }
  return EncodeCertificateDER(certificate);
}

// A new key and a certificate of `profile` for it, signed by `ca`.
Result<TLSInfo> IssueCertificate(Profile profile, std::string_view common_name, const TLSInfo& ca) {
  auto key = GenerateKeyPair();
  if (!key) return Fail(key.error());
  auto key_der = EncodePKCS8(key->get());
  if (!key_der) return Fail(key_der.error());
  auto ca_certificate = ParseCertificateDER(ca.certificate);
  if (!ca_certificate) return Fail(ca_certificate.error());
  auto ca_key = ParsePKCS8(ca.key);
  if (!ca_key) return Fail(ca_key.error());
  if (EVP_PKEY_get_base_id(ca_key->get()) != EVP_PKEY_EC) return Fail(Error("invalid key format"));
  auto certificate = MakeTemplate(profile, common_name);
  if (!certificate) return Fail(certificate.error());
  auto der = generateCertificate(certificate->get(), key->get(), ca_certificate->get(), ca_key->get(), kValidityDays);
  if (!der) return Fail(der.error());
  return TLSInfo{std::move(*der), std::move(*key_der)};
}

}  // namespace

Result<EvpPkeyPtr> GenerateKeyPair() {
  EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return Fail(Error("failed to generated keys: " + OpenSslErrorText()));
  return key;
}

Result<TLSInfo> GenerateRootCACertificate(std::string_view common_name) {
  auto key = GenerateKeyPair();
  if (!key) return Fail(key.error());
  auto key_der = EncodePKCS8(key->get());
  if (!key_der) return Fail(key_der.error());
  auto certificate = MakeTemplate(Profile::kAuthority, common_name);
  if (!certificate) return Fail(certificate.error());
  // Self-signed: the certificate is its own issuer.
  auto der = generateCertificate(certificate->get(), key->get(), certificate->get(), key->get(), kValidityDays);
  if (!der) return Fail(der.error());
  return TLSInfo{std::move(*der), std::move(*key_der)};
}

Result<TLSInfo> GenerateServerCertificate(std::string_view common_name, const TLSInfo& ca) {
  return IssueCertificate(Profile::kServer, common_name, ca);
}

Result<TLSInfo> GenerateClientCertificate(std::string_view common_name, const TLSInfo& ca) {
  return IssueCertificate(Profile::kClient, common_name, ca);
}

}  // namespace qavo
