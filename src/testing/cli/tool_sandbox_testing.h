// Test helper: the surroundings of a new user's first run, in which a tool
// test runs. The working directory is an empty temporary folder, HOME an
// empty folder of its own, and USER a fixed name; everything is put back
// at the end.
//
// Thread-safety: changes the process's working directory and environment;
// use only while no other thread looks at them.
#pragma once

#include <filesystem>
#include <string>

#include "testing/process/env_var_testing.h"
#include "testing/process/temp_folder_testing.h"

namespace qavo::test {

class ToolSandbox {
 public:
  ToolSandbox()
      : previous_dir_(std::filesystem::current_path()),
        home_dir_(folder_.path() / "home"),
        work_dir_(folder_.path() / "work"),
        home_("HOME", home_dir_.string()),
        user_("USER", "tester") {
    std::filesystem::create_directories(home_dir_);
    std::filesystem::create_directories(work_dir_);
    std::filesystem::current_path(work_dir_);
  }
  ToolSandbox(const ToolSandbox&) = delete;
  ToolSandbox& operator=(const ToolSandbox&) = delete;
  ~ToolSandbox() { std::filesystem::current_path(previous_dir_); }

  const std::filesystem::path& root() const { return folder_.path(); }
  const std::filesystem::path& home() const { return home_dir_; }
  const std::filesystem::path& work() const { return work_dir_; }

 private:
  TempFolder folder_;
  std::filesystem::path previous_dir_;
  std::filesystem::path home_dir_;
  std::filesystem::path work_dir_;
  TestEnvVar home_;
  TestEnvVar user_;
};

}  // namespace qavo::test
