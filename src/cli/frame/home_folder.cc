/*
 * Joins a name to the folder that HOME gives at the time of each call.
 */
#include "cli/frame/home_folder.h"

#include <cstdlib>
#include <filesystem>

namespace qavo::cli {

std::string InHomeFolder(std::string_view name) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(name);
  // An absolute `name` would replace the home folder here, as "/" does for paths.
  return (std::filesystem::path(home) / name).string();
}

}  // namespace qavo::cli
