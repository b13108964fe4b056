#include "security/key_pair_files.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>

#include "base/os/folder.h"
#include "base/os/join_path.h"
#include "base/os/read_file.h"
#include "security/der_codec.h"
#include "security/pem_files.h"
#include "security/tree_paths.h"

namespace qavo {
namespace {

// "PRIVATE KEY" or a key of one algorithm such as "EC PRIVATE KEY".
bool IsPrivateKeyBlock(std::string_view type) { return type == kPrivateKeyBlockType || type.ends_with(" PRIVATE KEY"); }

Result<EvpPkeyPtr> ParseAnyPrivateKey(std::string_view der) {
  auto* data = reinterpret_cast<const unsigned char*>(der.data());
  EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &data, static_cast<long>(der.size())));
  if (!key) {
    ERR_clear_error();
    return Fail(Error("tls: failed to parse private key"));
  }
  return key;
}

}  // namespace

Result<X509KeyPair> LoadX509KeyPair(const std::string& certificate_path, const std::string& key_path) {
  auto certificate_pem = ReadFile(certificate_path);
  if (!certificate_pem) return Fail(certificate_pem.error());
  auto key_pem = ReadFile(key_path);
  if (!key_pem) return Fail(key_pem.error());

  X509KeyPair pair;
  for (PEMBlock& block : DecodePEMBlocks(*certificate_pem)) {
    if (block.type == kCertificateBlockType) pair.certificates.push_back(std::move(block.der));
  }
  if (pair.certificates.empty()) return Fail(Error("tls: failed to find any PEM data in certificate input"));

  const std::vector<PEMBlock> key_blocks = DecodePEMBlocks(*key_pem);
  const auto key_block = std::ranges::find_if(key_blocks, [](const PEMBlock& b) { return IsPrivateKeyBlock(b.type); });
  if (key_block == key_blocks.end()) return Fail(Error("tls: failed to find any PEM data in key input"));

  auto leaf = ParseCertificateDER(pair.certificates.front());
  if (!leaf) return Fail(leaf.error());
  auto key = ParseAnyPrivateKey(key_block->der);
  if (!key) return Fail(key.error());
  if (EVP_PKEY_eq(X509_get0_pubkey(leaf->get()), key->get()) != 1) {
    ERR_clear_error();
    return Fail(Error("tls: private key does not match public key"));
  }
  pair.key = std::move(*key);
  return pair;
}

Result<TLSInfo> readTLSInfoFromFiles(std::string_view name, const std::string& folder_path) {
  const std::string base(name);
  auto pair = LoadX509KeyPair(JoinPath({folder_path, base + std::string(kCertificateExtension)}),
                              JoinPath({folder_path, base + std::string(kKeyExtension)}));
  if (!pair) return Fail(pair.error());
  if (pair->certificates.size() > 1) return Fail(Error("multiple certificates in the files"));
  auto key = EncodePKCS8(pair->key.get());
  if (!key) return Fail(key.error());
  return TLSInfo{std::move(pair->certificates.front()), std::move(*key)};
}

std::vector<std::string> ParsePEMCertificates(std::string_view pem) {
  std::vector<std::string> certificates;
  for (PEMBlock& block : DecodePEMBlocks(pem)) {
    if (block.type == kCertificateBlockType && ParseCertificateDER(block.der)) {
      certificates.push_back(std::move(block.der));
    }
  }
  return certificates;
}

}  // namespace qavo
