/*
 * Matches key against name in one pass without building a folded copy: each name character uses up
 * one key byte, or the two or three bytes of a folding character.
 */
#include "base/text/json_key.h"

#include <cctype>

namespace qavo {
namespace {

constexpr std::string_view kLongS = "\xC5\xBF";
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";

}  // namespace

bool JsonKeyNames(std::string_view key, std::string_view name) {
  std::size_t at = 0;
  for (const char wanted : name) {
    const std::string_view rest = key.substr(at);
    if (wanted == 's' && rest.starts_with(kLongS)) {
      at += kLongS.size();
    } else if (wanted == 'k' && rest.starts_with(kKelvinSign)) {
      at += kKelvinSign.size();
    } else if (!rest.empty() && std::tolower(static_cast<unsigned char>(rest.front())) == wanted) {
      ++at;
    } else {
      return false;
    }
  }
  // Leftover bytes mean a longer key: "listeningports" stops at 13 of 14.
  return at == key.size();
}

}  // namespace qavo
