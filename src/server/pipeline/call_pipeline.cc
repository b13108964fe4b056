#include "server/pipeline/call_pipeline.h"

#include <memory>
#include <optional>
#include <utility>

#include "server/authorization/authorization_interceptor.h"
#include "server/pipeline/error_mapping.h"
#include "server/pipeline/request_logging_interceptor.h"

namespace qavo {
namespace {

// The innermost step: the handler runs in a turn of the service lock, and
// the call goes on once the lock is released.
UnaryInterceptor HandlerInServiceTurn(ThreadSafeServer& server) {
  return [&server](const Context& ctx, const google::protobuf::Message&, const CallInfo& info, UnaryNext next,
                   UnaryDone done) {
    if (ThreadSafeServer::ServedWithoutLock(info.method)) return next(ctx, std::move(done));
    auto outcome = std::make_shared<Result<void>>();
    server.InTurn(
        ctx, [ctx, next = std::move(next), outcome] { next(ctx, [outcome](Result<void> ended) { *outcome = ended; }); },
        [done = std::move(done), outcome](std::optional<Error> refused) {
          done(refused ? Result<void>(Fail(std::move(*refused))) : std::move(*outcome));
        });
  };
}

}  // namespace

UnaryInterceptor NewCallPipeline(ThreadSafeServer& server, const LoggerPtr& logger, bool secure) {
  return ChainInterceptors({GrpcServerAuthInterceptor(server, logger), GrpcServerLoggerInterceptor(logger, secure),
                            MapCallErrors, HandlerInServiceTurn(server)});
}

}  // namespace qavo
