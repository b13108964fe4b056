#include "base/text/cut_text.h"

namespace qavo {
namespace {

constexpr std::string_view kCutMark = "...";

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string CutText(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // A character is at most 4 bytes: back up over at most 3 continuation
  // bytes to the first byte of the split character.
  for (std::size_t backed = 0; backed < 3 && end > 0 && IsContinuationByte(text[end]); ++backed) --end;
  if (IsContinuationByte(text[end])) end = max_bytes;  // not UTF-8 here: cut at the byte
  std::string cut(text.substr(0, end));
  cut += kCutMark;
  return cut;
}

}  // namespace qavo
