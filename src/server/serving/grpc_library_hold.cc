#include "server/serving/grpc_library_hold.h"

#include <sys/socket.h>

#include <memory>

#include <grpc/grpc.h>
#include <grpcpp/create_channel_posix.h>

#include "base/os/unique_fd.h"

namespace qavo {
namespace {

// Hands gRPC one end of a new socket pair and lets it go again. gRPC adds
// the socket to its poller, where it is writable at once; the channel over
// it writes its greeting into the pair, unread, and closes it as it goes.
// Without a pair nothing wakes the poller, whose wait then ends by itself.
void WakeGrpcPoller() {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  const UniqueFd peer(ends[1]);
  // gRPC owns ends[0] from here; the channel goes before the peer.
  const std::shared_ptr<grpc::Channel> channel = grpc::CreateInsecureChannelFromFd("grpc-poller-wake", ends[0]);
}

}  // namespace

GrpcLibraryHold::GrpcLibraryHold() { grpc_init(); }

GrpcLibraryHold::~GrpcLibraryHold() {
  WakeGrpcPoller();
  grpc_shutdown();
}

}  // namespace qavo
