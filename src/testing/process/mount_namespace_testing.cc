#include "testing/process/mount_namespace_testing.h"

#include <sched.h>
#include <sys/mount.h>

#include <thread>

namespace qavo::test {

bool MakeFolderReadOnly(const char* folder) {
  // Private first, so that neither mount reaches the namespace left behind.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(folder, folder, nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool RunWithReadOnlyFolder(const std::filesystem::path& folder, const std::function<void()>& body) {
  bool isolated = false;
  // A namespace belongs to a thread: this one alone moves, and ends.
  std::thread([&] {
    isolated = MakeFolderReadOnly(folder.c_str());
    if (isolated) body();
  }).join();
  return isolated;
}

}  // namespace qavo::test
