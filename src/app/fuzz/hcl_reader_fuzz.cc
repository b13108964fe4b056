// Fuzz target of the HCL reader: any text must give settings or a syntax
// error with a position, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/config_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qavo::ConfigParse parsed = qavo::ReadHclConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed) {
    for (const auto& [key, value] : *parsed) {
      if (key.empty()) std::abort();
    }
  } else if (parsed.error().line < 1 || parsed.error().column < 1 || parsed.error().reason.empty()) {
    std::abort();
  }
  return 0;
}
