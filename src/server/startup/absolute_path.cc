/*
 * Makes a path absolute without throwing: when the lookup reports an error code, the input comes
 * back unchanged.
 */
#include "server/startup/absolute_path.h"

#include <filesystem>
#include <system_error>

namespace qavo {

std::string AbsolutePathOr(std::string_view path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string(path) : absolute.string();
}

}  // namespace qavo
