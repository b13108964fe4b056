#include "security/openssl_handles.h"

#include <openssl/err.h>

namespace qavo {

std::string OpenSslErrorText() {
  std::string text;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    if (!text.empty()) text += "; ";
    const char* reason = ERR_reason_error_string(code);
    text += reason != nullptr ? reason : "error code " + std::to_string(ERR_GET_REASON(code));
  }
  return text.empty() ? "unknown OpenSSL error" : text;
}

std::string MemoryBioContents(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace qavo
