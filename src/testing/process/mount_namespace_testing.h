// A folder that a test's code, or a program it starts, sees read-only, as a
// read-only mount shows it: the superuser, who writes into folders of any
// mode, cannot write there either. The folder is bound read-only onto
// itself in a mount namespace of its own, made for the thread that runs the
// code (or the child process); the rest of the machine sees nothing of it.
//
// Making a namespace needs CAP_SYS_ADMIN; where it is missing the code is
// not run and the test should skip:
//
//   if (!RunWithReadOnlyFolder(folder, [&] { ... })) GTEST_SKIP() << kNoMountNamespace;
//
// Thread-safety: plain functions; `body` runs on its own thread, which has
// ended when the function returns.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace qavo::test {

inline constexpr std::string_view kNoMountNamespace = "cannot make a mount namespace here";

// Whether the namespace was made and `body` ran in it.
bool RunWithReadOnlyFolder(const std::filesystem::path& folder, const std::function<void()>& body);

// Moves the calling thread into a mount namespace of its own in which
// `folder` is read-only; whether it could. Makes only system calls, so a
// child process may call it between fork and exec.
bool MakeFolderReadOnly(const char* folder);

}  // namespace qavo::test
