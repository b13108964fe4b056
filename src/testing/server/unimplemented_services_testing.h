// Test support: a service object with nothing behind it: every caller is
// authorised and every method answers that it is not implemented
// (UNIMPLEMENTED once the error mapping has run). For tests that serve the
// client API but call few or none of its methods, and as a base for fakes
// that answer some.
//
// Thread-safety: stateless; every operation may run from any thread.
#pragma once

#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "rpc/method_table.h"
#include "rpc/partition_listing.h"
#include "server/authorization/pending_authorization.h"
#include "server/handlers/pending_handlers.h"
#include "server/pipeline/service_object.h"

namespace qavo::test {

#define QAVO_TEST_ANSWER_NOT_IMPLEMENTED(service, method, request, reply)                   \
  QAVO_RPC_SERVED_RESULT(reply) method(const Context&, const yorngrpc::request&) override { \
    return Fail(MethodNotImplemented(#method));                                             \
  }

class UnimplementedServices : public ServiceObject {
 public:
  // There is no key to compare.
  Result<PendingAuthorization> BeginAuthorization(const Context& ctx, bool) override {
    return PendingAuthorization(ctx);
  }
  void StopKeyChecks() override {}
  void Close() override {}

  QAVO_USER_SERVICE_METHODS(QAVO_TEST_ANSWER_NOT_IMPLEMENTED)
  QAVO_ADMIN_SERVICE_METHODS(QAVO_TEST_ANSWER_NOT_IMPLEMENTED)
  QAVO_DIAG_SERVICE_METHODS(QAVO_TEST_ANSWER_NOT_IMPLEMENTED)
};

#undef QAVO_TEST_ANSWER_NOT_IMPLEMENTED

}  // namespace qavo::test
