/*
 * Reads, writes and stats files for tests. Failures reported here go through ADD_FAILURE, which is
 * not fatal, so the caller still gets a value and runs on. ReadTestData and Snapshot build on
 * ReadFile, which reports nothing itself.
 */
#include "testing/process/file_testing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace qavo::test {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.good()) ADD_FAILURE() << "cannot write " << path;
}

unsigned FileMode(const std::filesystem::path& path) {
  // Zeroed, so that a failed stat gives mode 0.
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) ADD_FAILURE() << "cannot stat " << path;
  return info.st_mode & 07777;
}

timespec ModifiedTime(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) ADD_FAILURE() << "cannot stat " << path;
  return info.st_mtim;
}

void SetModifiedTime(const std::filesystem::path& path, const timespec& modified) {
  // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
  // modification time, to the nanosecond.
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, modified};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "cannot set the times of " << path;
}

std::string ReadTestData(const std::filesystem::path& file) {
  std::string text = ReadFile(file);
  if (text.empty()) ADD_FAILURE() << "missing or empty " << file;
  // Takes off one line break only: "a\n\n" becomes "a\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::map<std::string, TreeEntry> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, TreeEntry> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info{};
    ::lstat(entry.path().c_str(), &info);
    // lstat describes a link itself, so links, like folders, get empty content. The root has no
    // entry of its own.
    entries[std::filesystem::relative(entry.path(), root).string()] = {
        static_cast<unsigned>(info.st_mode & 07777), S_ISREG(info.st_mode) ? ReadFile(entry.path()) : ""};
  }
  return entries;
}

}  // namespace qavo::test
