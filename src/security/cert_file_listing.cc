#include "security/cert_file_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "base/error/path_error.h"
#include "base/os/join_path.h"
#include "base/text/quote.h"
#include "security/tree_paths.h"

namespace qavo {
namespace {

using DirPtr = std::unique_ptr<DIR, decltype([](DIR* dir) { ::closedir(dir); })>;

Result<std::vector<std::string>> SortedEntryNames(const std::string& path) {
  DirPtr dir(::opendir(path.c_str()));
  if (!dir) return Fail(PathError("open", path, errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return Fail(PathError("readdirent", path, errno));
  std::ranges::sort(names);
  return names;
}

// Adds the certificate names below the folder at `path` to `names`.
Result<void> CollectCertNames(const std::string& path, std::vector<std::string>& names) {
  auto entries = SortedEntryNames(path);
  if (!entries) return Fail(entries.error());
  for (const std::string& entry : *entries) {
    const std::string entry_path = JoinPath({path, entry});
    struct stat info{};
    if (::lstat(entry_path.c_str(), &info) != 0) return Fail(PathError("lstat", entry_path, errno));
    if (S_ISDIR(info.st_mode)) {
      if (auto collected = CollectCertNames(entry_path, names); !collected) return collected;
      continue;
    }
    const size_t dot = entry.rfind('.');
    if (dot != std::string::npos && std::string_view(entry).substr(dot) == kCertificateExtension) {
      names.push_back(entry.substr(0, dot));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> listCertFileNames(const std::string& path) {
  std::vector<std::string> names;
  auto collected = [&]() -> Result<void> {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return Fail(PathError("lstat", path, errno));
    if (!S_ISDIR(info.st_mode)) return {};
    return CollectCertNames(path, names);
  }();
  if (!collected) {
    return Fail(
        Error::Wrap(fmt::format("failed to fetch file list in {}: {}", Quote(path), collected.error().message()),
                    collected.error()));
  }
  return names;
}

}  // namespace qavo
