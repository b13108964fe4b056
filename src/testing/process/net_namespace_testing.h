// RunInNetworkNamespace lets a test use the network without touching the
// host's interfaces: it runs the test's code on a new thread that has moved
// into a network namespace of its own, whose loopback interface is up with
// multicast on. Threads started by that code are in the namespace too;
// threads started before (an executor's workers, say) are not.
//
// Making a namespace needs CAP_SYS_ADMIN (a process with threads cannot
// enter a user namespace of its own); where it is missing the code is not
// run and the test should skip:
//
//   if (!RunInNetworkNamespace([&] { ... })) GTEST_SKIP() << kNoNetworkNamespace;
//
// Thread-safety: plain function; `body` runs on its own thread, which has
// ended when the function returns.
#pragma once

#include <functional>
#include <string_view>

namespace qavo::test {

inline constexpr std::string_view kNoNetworkNamespace = "cannot make a network namespace here";

// Whether the namespace was made and `body` ran in it.
bool RunInNetworkNamespace(const std::function<void()>& body);

}  // namespace qavo::test
