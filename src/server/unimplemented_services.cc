/*
 * Answers every method of the user, administrator and diagnostics tables with the same failed
 * result. One macro expanded over the three tables writes the bodies, so a method added to a table
 * gets its answer without a change here.
 */
#include "server/unimplemented_services.h"

#include <grpcpp/support/status_code_enum.h>

#include <string>
#include <string_view>

#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"

namespace qavo {
namespace {

Error MethodNotImplemented(std::string_view method) {
  return Error("method " + std::string(method) + " not implemented").WithCode(grpc::StatusCode::UNIMPLEMENTED);
}

}  // namespace

// #method turns the table's method name into text: an entry Foo answers "method Foo not
// implemented".
#define QAVO_SERVER_ANSWER_NOT_IMPLEMENTED(service, method, request, reply)                          \
  Result<yorngrpc::reply> UnimplementedServices::method(const Context&, const yorngrpc::request&) { \
    return Fail(MethodNotImplemented(#method));                                                      \
  }

QAVO_USER_SERVICE_METHODS(QAVO_SERVER_ANSWER_NOT_IMPLEMENTED)
QAVO_ADMIN_SERVICE_METHODS(QAVO_SERVER_ANSWER_NOT_IMPLEMENTED)
QAVO_DIAG_SERVICE_METHODS(QAVO_SERVER_ANSWER_NOT_IMPLEMENTED)

#undef QAVO_SERVER_ANSWER_NOT_IMPLEMENTED

}  // namespace qavo
