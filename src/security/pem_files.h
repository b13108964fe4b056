// PEM, the text form of the tree's files: every file holds one block, a
// certificate ("CERTIFICATE", DER) or a private key ("PRIVATE KEY", PKCS#8
// DER), in Base64 lines of 64 characters.
//
// Files are written only through NewFiles, so they are created exclusively
// with mode 0600 and removed again when the operation that wrote them fails.
//
// Thread-safety: pure functions, apart from the files they write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/os/folder.h"
#include "security/new_files.h"
#include "security/tls_info.h"

namespace qavo {

enum class PEMType { PRIVATEKEY = 0, CERTIFICATE = 1 };

inline constexpr std::string_view kPrivateKeyBlockType = "PRIVATE KEY";
inline constexpr std::string_view kCertificateBlockType = "CERTIFICATE";

struct PEMBlock {
  std::string type;  // e.g. "CERTIFICATE"
  std::string der;
};

std::string EncodePEM(std::string_view block_type, std::string_view der);

// The blocks of `text` in order; text around and between them is skipped.
std::vector<PEMBlock> DecodePEMBlocks(std::string_view text);

// Writes the one-block file `name` in `folder` and flushes it to stable
// storage (a failed flush is a failed write). Fails with
// "failed to open file %q for writing : %s", "invalid PEM block type",
// "failed to write file %q : %s" or "failed to close file %q : %s".
Result<void> WritePEMToFile(NewFiles& files, const Folder& folder, std::string_view name, PEMType type,
                            std::string_view der);

// Writes "<name>.cert" and then "<name>.key" in the folder at `folder_path`.
Result<void> writeTLSInfoToFiles(NewFiles& files, std::string_view name, const TLSInfo& info,
                                 const std::string& folder_path);

}  // namespace qavo
