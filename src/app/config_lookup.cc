/*
 * Builds the ordered list of candidate paths and tries them one by one until a file loads or fails
 * for good. The kind of the load error steers the loop: not found and permission denied turn into
 * "not loaded", and other errors pass up and end the search. The settings store is changed only
 * through LoadConfigFile.
 */
#include "app/config_lookup.h"

#include <array>
#include <cstdlib>

#include "app/config_file.h"
#include "base/text/quote.h"
#include "logging/debug_level.h"

namespace qavo {

namespace {

void PrintDebugLine(std::ostream& out, std::string_view message) {
  if (IsDebug()) out << "[DEBUG] " << message << '\n' << std::flush;
}

// Reads one candidate into the store: whether it was loaded; a missing or
// unreadable candidate is not, and is no error.
Result<bool> ReadConfigFile(Settings& settings, const std::string& path, std::ostream& err) {
  const Result<void> loaded = settings.LoadConfigFile(path);
  if (loaded) return true;
  if (Is(loaded.error(), kConfigFileNotFound)) return false;
  if (Is(loaded.error(), kConfigFilePermissionDenied)) {
    err << "WARNING: Permission denied trying to parse config from " << Quote(path) << std::flush;
    return false;
  }
  // Syntax errors, values that do not fit their option and directories end here, so a broken file
  // is not hidden by a later candidate.
  return Fail(loaded.error());
}

}  // namespace

std::vector<std::string> MakeConfigPathForAllExtensions(std::string_view path) {
  // The order is the precedence within one directory: with both x.hcl and x.json present, x.hcl
  // wins. The properties extensions are readable but not searched for.
  static constexpr std::array<std::string_view, 5> kExtensions = {".hcl", ".json", ".yaml", ".yml", ".toml"};
  std::vector<std::string> paths;
  if (path.empty()) return paths;
  for (const std::string_view extension : kExtensions) paths.push_back(std::string(path).append(extension));
  return paths;
}

std::vector<std::string> GetConfigFileList(std::string_view base_name) {
  std::vector<std::string> candidates = MakeConfigPathForAllExtensions("./." + std::string(base_name));
  // The null test must come first, since getenv gives null for an unset variable. An empty HOME
  // would otherwise yield paths in the root directory, such as "/.NAME.hcl".
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    for (std::string& path : MakeConfigPathForAllExtensions(std::string(home) + "/." + std::string(base_name))) {
      candidates.push_back(std::move(path));
    }
  }
  for (std::string& path : MakeConfigPathForAllExtensions("/etc/qavo/" + std::string(base_name))) {
    candidates.push_back(std::move(path));
  }
  return candidates;
}

Result<bool> LoadCascadingConfig(Settings& settings, std::span<const std::string> candidates, std::ostream& out,
                                 std::ostream& err) {
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    PrintDebugLine(out, "trying to load config from " + path);
    const Result<bool> loaded = ReadConfigFile(settings, path, err);
    // An error must be told apart from a false value: the first ends the search, the second moves
    // on to the next path.
    if (!loaded) return Fail(loaded.error());
    if (*loaded) {
      PrintDebugLine(out, "config loaded from " + path);
      return true;
    }
  }
  PrintDebugLine(out, "no config file found");
  return false;
}

}  // namespace qavo
