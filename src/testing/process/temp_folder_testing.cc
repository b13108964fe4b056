/*
 * Makes a uniquely named folder and deletes it with the object; an empty path_ marks a folder that
 * was never made, which the destructor skips.
 */
#include "testing/process/temp_folder_testing.h"

#include <stdlib.h>

#include <algorithm>
#include <system_error>

#include <gtest/gtest.h>

namespace qavo::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qavo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    return;
  }
  // mkdtemp has filled in the X's in place, so this is the real name.
  path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // Takes filesystem errors that would otherwise be thrown from the destructor.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

}  // namespace qavo::test
