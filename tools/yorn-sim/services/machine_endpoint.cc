/*
 * Turns a handler's result into the gRPC status of its answer, keeping the error's code and
 * message.
 */
#include "yorn-sim/services/machine_endpoint.h"

namespace qavo::yornsim {

grpc::Status StatusOf(const Result<void>& result) {
  if (result) return grpc::Status::OK;
  int code = result.error().code().value_or(grpc::StatusCode::UNKNOWN);
  return grpc::Status(static_cast<grpc::StatusCode>(code), result.error().message());
}

}  // namespace qavo::yornsim
