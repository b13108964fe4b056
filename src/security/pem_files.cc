#include "security/pem_files.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/error/path_error.h"
#include "base/os/join_path.h"
#include "base/os/unique_fd.h"
#include "base/text/quote.h"
#include "security/openssl_handles.h"
#include "security/tree_paths.h"

namespace qavo {
namespace {

Result<std::string_view> BlockTypeOf(PEMType type) {
  switch (type) {
    case PEMType::PRIVATEKEY:
      return kPrivateKeyBlockType;
    case PEMType::CERTIFICATE:
      return kCertificateBlockType;
  }
  return Fail(Error("invalid PEM block type"));
}

}  // namespace

std::string EncodePEM(std::string_view block_type, std::string_view der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio(bio.get(), std::string(block_type).c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                static_cast<long>(der.size()));
  return MemoryBioContents(bio.get());
}

std::vector<PEMBlock> DecodePEMBlocks(std::string_view text) {
  std::vector<PEMBlock> blocks;
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &size) != 1) break;
    blocks.push_back({name, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The end of the text is reported as an error too.
  ERR_clear_error();
  return blocks;
}

Result<void> WritePEMToFile(NewFiles& files, const Folder& folder, std::string_view name, PEMType type,
                            std::string_view der) {
  const std::string path = folder.PathOf(name);
  auto block_type = BlockTypeOf(type);
  if (!block_type) return Fail(block_type.error());
  auto file = files.Create(folder, name);
  if (!file)
    return Fail(Error(fmt::format("failed to open file {} for writing : {}", Quote(path), file.error().message())));
  if (const int error = WriteAll(file->get(), EncodePEM(*block_type, der)); error != 0) {
    return Fail(
        Error(fmt::format("failed to write file {} : {}", Quote(path), PathError("write", path, error).message())));
  }
  // Flushed before anyone is told the credential exists.
  if (::fsync(file->get()) != 0) {
    return Fail(
        Error(fmt::format("failed to write file {} : {}", Quote(path), PathError("sync", path, errno).message())));
  }
  if (const int error = file->Close(); error != 0) {
    return Fail(
        Error(fmt::format("failed to close file {} : {}", Quote(path), PathError("close", path, error).message())));
  }
  return {};
}

Result<void> writeTLSInfoToFiles(NewFiles& files, std::string_view name, const TLSInfo& info,
                                 const std::string& folder_path) {
  const std::string certificate_name = std::string(name) + std::string(kCertificateExtension);
  auto folder = Folder::Open(folder_path);
  if (!folder) {
    return Fail(Error(fmt::format("failed to open file {} for writing : {}",
                                  Quote(JoinPath({folder_path, certificate_name})), folder.error().message())));
  }
  if (auto written = WritePEMToFile(files, *folder, certificate_name, PEMType::CERTIFICATE, info.certificate);
      !written) {
    return written;
  }
  return WritePEMToFile(files, *folder, std::string(name) + std::string(kKeyExtension), PEMType::PRIVATEKEY, info.key);
}

}  // namespace qavo
