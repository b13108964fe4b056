// Files in tests: whole-file reads and writes, a file's mode and
// modification time (to put back after an edit, so that the edit shows
// neither in the size nor in that time), a snapshot of
// a folder tree to compare before and after an operation, and the test data
// kept beside a library's tests.
//
// Thread-safety: plain functions; the files are the caller's to guard.
#pragma once

#include <time.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace qavo::test {

// The file's bytes; the empty text when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's content with `content`; a failed write fails the test.
void WriteFile(const std::filesystem::path& path, std::string_view content);
// The permission bits of the file (mode & 07777).
unsigned FileMode(const std::filesystem::path& path);
// The file's modification time, and setting it; a failure fails the test.
timespec ModifiedTime(const std::filesystem::path& path);
void SetModifiedTime(const std::filesystem::path& path, const timespec& modified);

// The file's bytes without their final line break; a test failure when it
// is missing or empty.
std::string ReadTestData(const std::filesystem::path& file);

// testdata/`name` beside the tests of this binary, read as ReadTestData
// reads. The build gives the test binary of a library with a testdata
// folder that folder's full path, so the tests find their data from any
// working directory; the definition is the binary's own, so the shared
// test helpers' compiled part never sees it.
#ifdef QAVO_TEST_DATA_DIR
inline std::string TestData(std::string_view name) {
  return ReadTestData(std::filesystem::path(QAVO_TEST_DATA_DIR) / name);
}
#endif

// What a file or folder is: its mode bits and, for a file, its content.
struct TreeEntry {
  unsigned mode;
  std::string content;
  bool operator==(const TreeEntry&) const = default;
};

// Every entry below `root`, by path relative to it; symbolic links are not
// followed.
std::map<std::string, TreeEntry> Snapshot(const std::filesystem::path& root);

}  // namespace qavo::test
