/*
 * Wraps a service object so that its operations run one at a time. Serialised takes the mutex,
 * runs the operation and releases the mutex on return; the macro below writes, for each method of
 * the three service tables, a forwarder that goes through it. Close takes the lock by itself,
 * having no caller's context to wait with.
 */
#include "server/thread_safe_server.h"

#include <utility>

#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"

namespace qavo {

ThreadSafeServer::ThreadSafeServer(std::unique_ptr<ServiceObject> server) : server_(std::move(server)) {}

template <typename Operation>
auto ThreadSafeServer::Serialised(const Context& ctx, const Operation& operation) -> decltype(operation()) {
  // The hold lasts until this function returns, so the result is complete before the next call
  // gets in. If the wait fails, the operation never runs and the caller gets the lock's error.
  const Result<CancellableMutex::Hold> held = mutex_.Lock(ctx);
  if (!held) return Fail(held.error());
  return operation();
}

Result<Context> ThreadSafeServer::AuthorizeCall(const Context& ctx, bool needs_admin) {
  return Serialised(ctx, [&] { return server_->AuthorizeCall(ctx, needs_admin); });
}

void ThreadSafeServer::Close() {
  // A background context never ends, so the wait always gets the lock.
  const Result<CancellableMutex::Hold> held = mutex_.Lock(Context::Background());
  if (held) server_->Close();
}

#define QAVO_SERVER_SERIALISED_OPERATION(service, method, request, reply)                                 \
  Result<yorngrpc::reply> ThreadSafeServer::method(const Context& ctx, const yorngrpc::request& req) { \
    return Serialised(ctx, [&] { return server_->method(ctx, req); });                                    \
  }

QAVO_USER_SERVICE_METHODS(QAVO_SERVER_SERIALISED_OPERATION)
QAVO_ADMIN_SERVICE_METHODS(QAVO_SERVER_SERIALISED_OPERATION)
QAVO_DIAG_SERVICE_METHODS(QAVO_SERVER_SERIALISED_OPERATION)

#undef QAVO_SERVER_SERIALISED_OPERATION

}  // namespace qavo
