// The one place that decides which gRPC status a client sees when a call
// fails: the error kind found in the error's wrapping chain picks the code
// from a fixed table, and the whole error text is the message. Kinds
// without a row (not reachable, can't list, ...) and errors of no kind end
// as UNKNOWN; so does an error that only wraps a status error, such as an
// agent's failure passed on by a handler: its code is never used.
//
// A message longer than kMaxStatusMessageBytes is cut, followed by "...":
// past about 8 KB of status message, gRPC clients see RESOURCE_EXHAUSTED
// in place of the call's code.
//
// Thread-safety: pure functions over a constant table.
#pragma once

#include <cstddef>
#include <span>

#include <grpcpp/support/status_code_enum.h>

#include "base/error/error.h"
#include "base/error/error_kind.h"
#include "rpc/unary_interceptor.h"

namespace qavo {

struct ErrorMappingRow {
  const ErrorKind* kind;
  grpc::StatusCode code;
};

// The longest status message a client is sent, before the "..." of a cut.
inline constexpr std::size_t kMaxStatusMessageBytes = 4096;

// The table, one row per mapped kind.
std::span<const ErrorMappingRow> ErrorMapping();

// `err` as a status error (base/error/status_error.h): the code of its kind's row,
// or UNKNOWN, and its whole text.
Error ToGrpcError(const Error& err);

// The innermost step of the call pipeline: runs the rest of the call and
// turns its error, if any, into the status error the call ends with.
void MapCallErrors(const Context& ctx, const google::protobuf::Message& request, const CallInfo& info, UnaryNext next,
                   UnaryDone done);

}  // namespace qavo
