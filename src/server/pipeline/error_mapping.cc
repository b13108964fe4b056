/*
 * Maps an error to a status error by walking its cause chain to the first kind and looking that
 * kind up in a constant table. The interceptor wraps the callback it hands to the rest of the
 * call, so a failure is mapped on its way out and a success passes unchanged.
 */
#include "server/pipeline/error_mapping.h"

#include <algorithm>
#include <array>
#include <utility>

#include "agent/grpc_errors.h"
#include "base/text/cut_text.h"
#include "model/error_kinds.h"

namespace qavo {
namespace {

// Kinds are matched by address, so a row must point at the very object that errors carry. The
// array size must equal the number of rows: a larger one would add rows with a null kind and code
// OK.
const std::array<ErrorMappingRow, 12> kErrorMapping = {{
    {&ErrEntityIsNotFound, grpc::StatusCode::NOT_FOUND},
    {&ErrEntityAlreadyExists, grpc::StatusCode::ALREADY_EXISTS},
    {&ErrEntitiesExhausted, grpc::StatusCode::RESOURCE_EXHAUSTED},
    {&ErrEntityIsBusy, grpc::StatusCode::UNAVAILABLE},
    {&ErrEntityIsNotActive, grpc::StatusCode::FAILED_PRECONDITION},
    {&ErrNotImplemented, grpc::StatusCode::UNIMPLEMENTED},
    {&ErrEntityIsInvalid, grpc::StatusCode::INVALID_ARGUMENT},
    {&ErrInvalidArgument, grpc::StatusCode::INVALID_ARGUMENT},
    {&ErrNotSupported, grpc::StatusCode::INVALID_ARGUMENT},
    {&ErrEntityFailedToCreate, grpc::StatusCode::INVALID_ARGUMENT},
    {&ErrAccessDenied, grpc::StatusCode::PERMISSION_DENIED},
    {&ErrEntityPermissionDenied, grpc::StatusCode::PERMISSION_DENIED},
}};

}  // namespace

std::span<const ErrorMappingRow> ErrorMapping() { return kErrorMapping; }

Error ToGrpcError(const Error& err) {
  // Built from the text alone, so a code or cause carried by `err` can't reach the client.
  const Error message(CutText(err.message(), kMaxStatusMessageBytes));
  // A chain holds at most one kind: only the error of a kind itself has one,
  // and it wraps nothing.
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->kind() == nullptr) continue;
    const auto row = std::ranges::find(kErrorMapping, e->kind(), &ErrorMappingRow::kind);
    if (row != kErrorMapping.end()) return message.WithCode(row->code);
    break;
  }
  // Reached by a kind without a row as well as by a chain without a kind.
  return Wrap(message);
}

void MapCallErrors(const Context& ctx, const google::protobuf::Message&, const CallInfo&, UnaryNext next,
                   UnaryDone done) {
  // The callback owns `done`, so it stays valid if the outcome comes after this function has
  // returned.
  next(ctx, [done = std::move(done)](Result<void> outcome) {
    if (!outcome) return done(Fail(ToGrpcError(outcome.error())));
    done(std::move(outcome));
  });
}

}  // namespace qavo
