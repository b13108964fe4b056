// ThreadSafeServer is the service object that the gRPC servers of a run
// share: it runs every operation of the Server it wraps under one lock, so
// the handlers of all listeners run one at a time, their agent calls and
// waits included. The authorisation of a call takes the lock too, on its
// own: a call takes it once to be authorised and once more for its
// handler, and other calls may run in between. The version service is not
// served through it and takes no lock.
//
// A call that waits for the lock gives up when its context ends, so a stop
// of the server, a client that goes away or a passed deadline ends the wait
// at once.
//
// Thread-safety: every operation may be called from any number of threads
// at once.
#pragma once

#include <cstddef>
#include <memory>

#include "rpc/method_table.h"
#include "server/cancellable_mutex.h"
#include "server/service_object.h"

namespace qavo {

class ThreadSafeServer final : public ServiceObject {
 public:
  explicit ThreadSafeServer(std::unique_ptr<ServiceObject> server);

  Result<Context> AuthorizeCall(const Context& ctx, bool needs_admin) override;
  // Under the lock, waiting for any handler still running.
  void Close() override;

  QAVO_USER_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_ADMIN_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_DIAG_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)

  // How many calls wait for the lock at this moment.
  std::size_t waiting_calls() const { return mutex_.waiting(); }

 private:
  // Runs `operation` under the lock once `ctx`'s wait for it succeeds.
  template <typename Operation>
  auto Serialised(const Context& ctx, const Operation& operation) -> decltype(operation());

  CancellableMutex mutex_;
  const std::unique_ptr<ServiceObject> server_;
};

}  // namespace qavo
