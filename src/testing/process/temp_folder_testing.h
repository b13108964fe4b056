// TempFolder is a new, empty folder below the system's temporary folder for
// one test, removed with everything in it when the object goes (after its
// owner's rights are put back, so that a test may leave it read-only).
//
// Thread-safety: the object is not changed after construction; the folder's
// content is the test's own business.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::test {

class TempFolder {
 public:
  // A failure to make the folder fails the test.
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `relative` inside the folder.
  std::string operator/(std::string_view relative) const { return (path_ / relative).string(); }

  // The names directly inside the folder, in ascending order.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace qavo::test
