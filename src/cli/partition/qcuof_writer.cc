/*
 * Turns a partition's configuration into JSON files in one folder and removes them again.
 * NewQcuofWriter settles the folder first, and writing and deleting then work on the path it
 * stored. ConfigurationID builds the names on writing and IsConfigurationOf recognises them on
 * deletion, so the two must change together: no other record ties a file to its partition.
 */
#include "cli/partition/qcuof_writer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error/path_error.h"
#include "base/text/quote.h"
#include "cli/output/json_output.h"
#include "cli/output/whole_file.h"
#include "qavouser.pb.h"

namespace qavo::cli {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr std::string_view kSuffix = ".conf";
constexpr std::string_view kKxdInfix = "_kxd";

// The file of KXD `index` among `count` entries.
std::string ConfigurationID(std::string_view partition_id, int index, int count) {
  // One entry of "p1" gives "p1.conf"; entry 1 of two gives "p1_kxd1.conf".
  if (count < 2) return fmt::format("{}{}", partition_id, kSuffix);
  return fmt::format("{}{}{}{}", partition_id, kKxdInfix, index, kSuffix);
}

// Whether `name` is one of the files the writer gives `partition_id`.
bool IsConfigurationOf(std::string_view name, std::string_view partition_id) {
  if (!name.starts_with(partition_id) || !name.ends_with(kSuffix)) return false;
  std::string_view middle = name.substr(partition_id.size());
  // Prefix and suffix can overlap when the id itself ends in ".conf": the name "a.conf" for the id
  // "a.conf" passes both tests but leaves an empty middle, and removing the suffix from that would
  // be undefined.
  if (middle.size() < kSuffix.size()) return false;
  middle.remove_suffix(kSuffix.size());
  if (middle.empty()) return true;
  if (!middle.starts_with(kKxdInfix)) return false;
  middle.remove_prefix(kKxdInfix.size());
  // For "p1", "p1_kxd12.conf" is down to "12" here and matches. Any number is accepted, so files
  // left by a larger, earlier configuration go too.
  return !middle.empty() && middle.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Result<QcuofWriter> NewQcuofWriter(std::string directory) {
  struct stat info{};
  if (::stat(directory.c_str(), &info) != 0) {
    // Only a missing path leads to creation; any other stat error is reported as it is.
    if (errno != ENOENT) return Fail(PathError("stat", directory, errno));
    if (::mkdir(directory.c_str(), kFolderMode) != 0) {
      return Fail(Error(fmt::format("failed to create directory: {}", directory)));
    }
  } else if (!S_ISDIR(info.st_mode)) {
    return Fail(Error(fmt::format("not a directory: {}", directory)));
  }
  return QcuofWriter(std::move(directory));
}

Result<void> QcuofWriter::WriteConfig(std::string_view partition_id,
                                      const std::optional<yorngrpc::PartitionConfig>& config) const {
  if (!config) return {};
  const int count = config->kxd_configs_size();
  // Checked before the loop, so a refused id leaves no file behind. With no entries no name is
  // built, and any id passes.
  if (count > 0 && partition_id.find('/') != std::string_view::npos) {
    return Fail(Error(fmt::format("could not write QCUoF configuration file : partition id {} cannot name a file",
                                  Quote(partition_id))));
  }
  for (int index = 0; index < count; ++index) {
    // The text is complete before the file is touched, so a failed conversion leaves this entry's
    // old file as it was.
    const Result<std::string> text = ToJSON(config->kxd_configs(index));
    if (!text) return Fail(Error(fmt::format("could not generate QCUoF configurations : {}", text.error().message())));
    const std::string path = fmt::format("{}/{}", directory_, ConfigurationID(partition_id, index, count));
    if (const Result<void> written = WriteWholeFile(path, *text, ExistingFile::kReplace, kFileMode); !written) {
      return Fail(Error(fmt::format("could not write QCUoF configuration file : {}", written.error().message())));
    }
  }
  return {};
}

Result<void> QcuofWriter::DeleteConfig(std::string_view partition_id) const {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(directory_.c_str()), &::closedir);
  if (folder == nullptr) return Fail(PathError("open", directory_, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    // The name is copied because the next readdir may overwrite the entry. Deleting waits until
    // the scan is over, so that it cannot disturb the listing.
    if (IsConfigurationOf(entry->d_name, partition_id)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) return Fail(PathError("readdirent", directory_, errno));

  std::vector<std::string> failures;
  int deleted = 0;
  for (const std::string& name : names) {
    const std::string path = fmt::format("{}/{}", directory_, name);
    if (::unlink(path.c_str()) != 0) {
      failures.push_back(PathError("remove", path, errno).message());
    } else {
      ++deleted;
    }
  }
  if (!failures.empty()) return Fail(Error(fmt::format("{}", fmt::join(failures, "\n"))));
  if (deleted == 0) return Fail(Error("configuration files not found"));
  return {};
}

}  // namespace qavo::cli
