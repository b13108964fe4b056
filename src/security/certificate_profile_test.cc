// The certificates the tree is made of, checked with the openssl tool on the
// files the credentials manager writes.
#include "security/certificate_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "security/credentials_manager.h"
#include "security/der_codec.h"
#include "testing/process/command_testing.h"
#include "testing/process/file_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kLongUser(100, 'u');

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The line after an extension's header in `openssl x509 -text`, trimmed;
// "critical: " is put in front when the header says so.
std::string ExtensionText(const std::string& text, const std::string& header) {
  const size_t at = text.find(header + ":");
  if (at == std::string::npos) return "";
  const size_t header_end = text.find('\n', at);
  const bool critical = text.substr(at, header_end - at).find("critical") != std::string::npos;
  const size_t value_start = text.find_first_not_of(' ', header_end + 1);
  const std::string value = text.substr(value_start, text.find('\n', value_start) - value_start);
  return (critical ? "critical: " : "") + value;
}

std::time_t ParseOpensslTime(const std::string& text) {
  std::tm parsed{};
  ::strptime(text.c_str(), "%b %e %H:%M:%S %Y GMT", &parsed);
  return ::timegm(&parsed);
}

class CertificateProfileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempFolder();
    created_after_ = std::time(nullptr);
    auto manager = InitCredentialsManager(Certs(""), "qavo-server");
    ASSERT_TRUE(manager) << manager.error().message();
    ASSERT_TRUE((*manager)->AddUser(UserID("alice")));
    ASSERT_TRUE((*manager)->AddUser(UserID(kLongUser)));
    ASSERT_TRUE((*manager)->AddYornAgent(AgentID("agent%1")));
    created_before_ = std::time(nullptr);
  }
  static void TearDownTestSuite() { delete folder_; }

  static std::string Certs(const std::string& relative) { return *folder_ / ("certs/" + relative); }

  static test::CommandResult Openssl(const std::string& arguments) { return test::RunCommand("openssl " + arguments); }

  static inline test::TempFolder* folder_ = nullptr;
  static inline std::time_t created_after_ = 0;
  static inline std::time_t created_before_ = 0;
};

constexpr std::string_view kCASubject = "C = GB, O = Kelvane Limited, L = Cambridge, CN = ";

struct Profile {
  std::string file;
  std::string authority;
  std::string subject;
  std::string key_usage;
  std::string extended_key_usage;
  bool is_ca;
};

std::vector<Profile> Profiles() {
  const std::string org(kCASubject);
  const std::string ca_usage = "critical: Digital Signature, Certificate Sign";
  const std::string leaf_usage = "critical: Digital Signature, Key Encipherment";
  const std::string both_auth = "TLS Web Client Authentication, TLS Web Server Authentication";
  return {
      {"server/qavo-ca.cert", "server/qavo-ca.cert", org + "qavo-ca", ca_usage, both_auth, true},
      {"yorn-agents-server/yorn-ca.cert", "yorn-agents-server/yorn-ca.cert", org + "yorn-ca", ca_usage, both_auth,
       true},
      {"server/qavo-server.cert", "server/qavo-ca.cert", org + "qavo-server", leaf_usage,
       "TLS Web Server Authentication", false},
      {"users/alice.cert", "server/qavo-ca.cert", "CN = alice", leaf_usage, "TLS Web Client Authentication", false},
      {"users/" + kLongUser + ".cert", "server/qavo-ca.cert", "CN = " + kLongUser, leaf_usage,
       "TLS Web Client Authentication", false},
      {"yorn-agents-server/agent%1.cert", "yorn-agents-server/yorn-ca.cert", org + "agent%1", leaf_usage,
       "TLS Web Server Authentication", false},
      {"yorn-agents-client/agent%1.cert", "yorn-agents-server/yorn-ca.cert", "CN = agent%1", leaf_usage,
       "TLS Web Client Authentication", false},
  };
}

TEST_F(CertificateProfileTest, EveryCertificateMatchesItsProfile) {
  for (const Profile& p : Profiles()) {
    SCOPED_TRACE(p.file);
    const auto verified = Openssl("verify -CAfile " + Quoted(Certs(p.authority)) + " " + Quoted(Certs(p.file)));
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_THAT(verified.output, HasSubstr(": OK"));

    const auto shown = Openssl("x509 -text -noout -in " + Quoted(Certs(p.file)));
    ASSERT_EQ(shown.status, 0) << shown.output;
    const std::string& text = shown.output;
    EXPECT_THAT(text, HasSubstr("Version: 3 (0x2)"));
    EXPECT_THAT(text, HasSubstr("Signature Algorithm: ecdsa-with-SHA256"));
    EXPECT_THAT(text, HasSubstr("ASN1 OID: prime256v1"));
    EXPECT_THAT(text, HasSubstr("Subject: " + p.subject + "\n"));
    EXPECT_THAT(text, Not(HasSubstr("Alternative Name")));
    EXPECT_EQ(ExtensionText(text, "X509v3 Key Usage"), p.key_usage);
    EXPECT_EQ(ExtensionText(text, "X509v3 Extended Key Usage"), p.extended_key_usage);
    EXPECT_EQ(ExtensionText(text, "X509v3 Basic Constraints"), p.is_ca ? "critical: CA:TRUE" : "");
  }
}

TEST_F(CertificateProfileTest, CertificatesVerifyOnlyAgainstTheirOwnAuthority) {
  const struct {
    std::string file;
    std::string other_authority;
  } cases[] = {
      {"users/alice.cert", "yorn-agents-server/yorn-ca.cert"},
      {"server/qavo-server.cert", "yorn-agents-server/yorn-ca.cert"},
      {"yorn-agents-client/agent%1.cert", "server/qavo-ca.cert"},
      {"yorn-agents-server/agent%1.cert", "server/qavo-ca.cert"},
  };
  for (const auto& c : cases) {
    const auto verified = Openssl("verify -CAfile " + Quoted(Certs(c.other_authority)) + " " + Quoted(Certs(c.file)));
    EXPECT_NE(verified.status, 0) << c.file << ": " << verified.output;
  }
}

TEST_F(CertificateProfileTest, ValidityStartsAtCreationAndLastsTheFixedNumberOfDays) {
  for (const Profile& p : Profiles()) {
    SCOPED_TRACE(p.file);
    const auto start = Openssl("x509 -noout -startdate -in " + Quoted(Certs(p.file)));
    const auto end = Openssl("x509 -noout -enddate -in " + Quoted(Certs(p.file)));
    ASSERT_EQ(start.status, 0) << start.output;
    ASSERT_EQ(end.status, 0) << end.output;
    const std::time_t not_before = ParseOpensslTime(start.output.substr(start.output.find('=') + 1));
    const std::time_t not_after = ParseOpensslTime(end.output.substr(end.output.find('=') + 1));
    EXPECT_GE(not_before, created_after_);
    EXPECT_LE(not_before, created_before_);
    EXPECT_EQ(not_after - not_before, std::time_t{kValidityDays} * 24 * 60 * 60);
  }
}

TEST_F(CertificateProfileTest, SerialNumbersAreRandom128BitNumbers) {
  std::set<std::string> serials;
  for (const Profile& p : Profiles()) {
    const auto serial = Openssl("x509 -noout -serial -in " + Quoted(Certs(p.file)));
    ASSERT_EQ(serial.status, 0) << serial.output;
    const std::string hex = serial.output.substr(serial.output.find('=') + 1, serial.output.find('\n') - 7);
    EXPECT_LE(hex.size(), 32u) << hex;
    serials.insert(hex);
  }
  EXPECT_EQ(serials.size(), Profiles().size());
}

TEST_F(CertificateProfileTest, KeyFilesHoldTheCertificatesP256KeyAsPkcs8) {
  for (const Profile& p : Profiles()) {
    SCOPED_TRACE(p.file);
    const std::string key_file = Certs(p.file.substr(0, p.file.size() - 5) + ".key");
    const std::string pem = test::ReadFile(key_file);
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
    EXPECT_TRUE(pem.ends_with("-----END PRIVATE KEY-----\n")) << pem;

    const auto key = Openssl("pkey -noout -text -in " + Quoted(key_file));
    EXPECT_THAT(key.output, HasSubstr("ASN1 OID: prime256v1"));
    const auto key_public = Openssl("pkey -pubout -in " + Quoted(key_file));
    const auto certificate_public = Openssl("x509 -noout -pubkey -in " + Quoted(Certs(p.file)));
    EXPECT_EQ(key_public.status, 0) << key_public.output;
    EXPECT_EQ(key_public.output, certificate_public.output);
  }
}

TEST(CertificateIssueTest, RefusesAnAuthorityWhoseKeyIsNotEcdsa) {
  auto authority = GenerateRootCACertificate("ca");
  ASSERT_TRUE(authority);
  EvpPkeyPtr rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  ASSERT_TRUE(rsa);
  auto rsa_der = EncodePKCS8(rsa.get());
  ASSERT_TRUE(rsa_der);
  const TLSInfo rsa_authority{authority->certificate, *rsa_der};

  for (auto issue : {GenerateServerCertificate, GenerateClientCertificate}) {
    auto issued = issue("someone", rsa_authority);
    ASSERT_FALSE(issued);
    EXPECT_EQ(issued.error().message(), "invalid key format");
  }
}

}  // namespace
}  // namespace qavo
