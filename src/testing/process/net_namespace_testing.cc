#include "testing/process/net_namespace_testing.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "base/os/unique_fd.h"

namespace qavo::test {
namespace {

// Brings the loopback interface of the calling thread's namespace up, with
// multicast on.
bool LoopbackUpWithMulticast() {
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags |= IFF_UP | IFF_MULTICAST;
  return ::ioctl(fd.get(), SIOCSIFFLAGS, &request) == 0;
}

}  // namespace

bool RunInNetworkNamespace(const std::function<void()>& body) {
  bool isolated = false;
  // A namespace belongs to a thread: this one alone moves, and ends.
  std::thread([&] {
    isolated = ::unshare(CLONE_NEWNET) == 0 && LoopbackUpWithMulticast();
    if (isolated) body();
  }).join();
  return isolated;
}

}  // namespace qavo::test
