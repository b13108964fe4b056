// Fuzz target of the state file reader: any text must give a document or an
// error, never a crash, a hang or an exception. A document that reads must
// write, and what it writes must read back and write again to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/state_file_reader.h"
#include "storage/state_file_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qavo::Result<qavo::StateDocument> document = qavo::ReadStateDocument(text);
  if (!document) {
    if (document.error().message().empty()) std::abort();
    return 0;
  }
  const qavo::Result<std::string> written = qavo::WriteStateDocument(*document);
  if (!written) std::abort();
  const qavo::Result<qavo::StateDocument> reread = qavo::ReadStateDocument(*written);
  if (!reread) std::abort();
  const qavo::Result<std::string> rewritten = qavo::WriteStateDocument(*reread);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
