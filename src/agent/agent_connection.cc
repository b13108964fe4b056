#include "agent/agent_connection.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace qavo {
namespace {

// gRPC's own back-off multiplier and jitter are 1.6 and 0.2; the delays are
// ours to set.
grpc::ChannelArguments ReconnectArguments() {
  grpc::ChannelArguments arguments;
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 10000);
  // gRPC reads this as the shortest time it allows one connection attempt,
  // not as a back-off step; 20 s, the usual connection time-out.
  arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 20000);
  // The connection is this agent's own: its back-off and failures are not
  // shared with other connections to the same address.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return arguments;
}

}  // namespace

std::shared_ptr<AgentConnection> AgentConnection::Open(const std::string& address, std::string name, LoggerPtr logger,
                                                       std::shared_ptr<metrics::HistogramVec> latency,
                                                       CallQueue& calls) {
  // The same for every connection: made once, and only read afterwards.
  static const grpc::ChannelArguments kArguments = ReconnectArguments();
  auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), kArguments);
  // A channel left idle makes its first attempt when the first call picks
  // it, and a call that finds that attempt failed fails at once and leaves
  // the channel refusing calls for the back-off. Connecting now gives the
  // attempt the time until the first call.
  channel->GetState(/*try_to_connect=*/true);
  GrpcClientInterceptor interceptor(std::move(name), address, std::move(logger), std::move(latency));
  return std::shared_ptr<AgentConnection>(new AgentConnection(channel, std::move(interceptor), calls));
}

AgentConnection::AgentConnection(const std::shared_ptr<grpc::Channel>& channel, GrpcClientInterceptor interceptor,
                                 CallQueue& calls)
    : stubs_(AgentStubs::ForChannel(channel)), interceptor_(std::move(interceptor)), calls_(calls) {}

}  // namespace qavo
