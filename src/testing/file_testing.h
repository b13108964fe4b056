// Test support for the certificate tree: a temporary folder removed at the
// end of the test, a snapshot of every file below a folder, and running a
// command such as the openssl tool.
//
// Thread-safety: test code; one thread.
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qavo::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qavo-security-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { std::filesystem::remove_all(path_); }

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What a file or folder is: its mode bits and, for a file, its content.
struct Entry {
  unsigned mode;
  std::string content;
  bool operator==(const Entry&) const = default;
};

// Every entry below `root`, by path relative to it; symbolic links are not
// followed.
inline std::map<std::string, Entry> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, Entry> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    entries[std::filesystem::relative(entry.path(), root).string()] = {
        static_cast<unsigned>(info.st_mode & 07777), S_ISREG(info.st_mode) ? ReadText(entry.path()) : ""};
  }
  return entries;
}

struct CommandResult {
  int status;
  std::string output;  // standard output and standard error
};

// Runs `command` with the shell.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result{-1, ""};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (size_t count; (count = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, count);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace qavo::test
