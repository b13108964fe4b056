// DispatchService is a gRPC service whose unary methods each end in one
// operation of a server object. For every call, the request is decoded into
// the method's request type; a request that does not decode ends the call
// with gRPC's decoding error before the dispatch sees it, and a method
// the service lacks is answered UNIMPLEMENTED by gRPC alone. A decoded call
// goes through the CallDispatch, whose chain ends with the operation; the
// operation's reply is what the call sends, written with the
// grpc::SerializationTraits of its type.
//
// Methods are added before the service is registered with a server; the
// service, the server objects and the dispatch must outlive the server.
//
// The methods are served on gRPC's callback API.
//
// Thread-safety: after registration, gRPC runs the handlers from many
// threads at once.
#pragma once

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>

#include <memory>
#include <utility>

#include "base/async/context.h"
#include "base/error/error.h"
#include "rpc/call_dispatch.h"
// The served replies that are not messages (rpc/method_table.h), complete
// wherever the methods are added.
#include "rpc/partition_listing.h"

namespace qavo {

// An operation of the server object `Server` for one method.
template <typename Server, typename Request, typename Reply>
using ServerOperation = Result<Reply> (Server::*)(const Context&, const Request&);

class DispatchService : public grpc::Service {
 public:
  explicit DispatchService(const CallDispatch& dispatch) : dispatch_(dispatch) {}

  // Adds the method of the full path `path` (a string that lives as long as
  // the service, such as a literal), served by `operation` of `server`.
  template <typename Server, typename Request, typename Reply>
  void AddUnaryMethod(const char* path, Server& server, ServerOperation<Server, Request, Reply> operation);

 private:
  const CallDispatch& dispatch_;
};

template <typename Server, typename Request, typename Reply>
void DispatchService::AddUnaryMethod(const char* path, Server& server,
                                     ServerOperation<Server, Request, Reply> operation) {
  // The request is decoded here rather than by gRPC, so that one that does
  // not decode ends with the decoding error, as on the synchronous API.
  auto* handler = new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
      [this, path, &server, operation](grpc::CallbackServerContext* call, const grpc::ByteBuffer* encoded,
                                       grpc::ByteBuffer* encoded_reply) -> grpc::ServerUnaryReactor* {
        auto request = std::make_shared<Request>();
        grpc::ByteBuffer buffer(*encoded);
        if (grpc::Status decoded = grpc::SerializationTraits<Request>::Deserialize(&buffer, request.get());
            !decoded.ok()) {
          grpc::ServerUnaryReactor* refused = call->DefaultReactor();
          refused->Finish(decoded);
          return refused;
        }
        // The reply is kept until gRPC is done with the call, so that a large
        // one is freed after it has been sent rather than before.
        auto reply = std::make_shared<Reply>();
        return dispatch_.Start(
            *call, path, *request,
            [&server, operation, request, reply](const Context& ctx) -> Result<void> {
              Result<Reply> result = (server.*operation)(ctx, *request);
              if (!result) return Fail(std::move(result.error()));
              *reply = std::move(*result);
              return {};
            },
            [reply, encoded_reply] {
              bool own_buffer = false;
              return grpc::SerializationTraits<Reply>::Serialize(*reply, encoded_reply, &own_buffer);
            });
      });
  auto* method = new grpc::internal::RpcServiceMethod(path, grpc::internal::RpcMethod::NORMAL_RPC, handler);
  method->SetServerApiType(grpc::internal::RpcServiceMethod::ApiType::RAW_CALL_BACK);
  AddMethod(method);
}

}  // namespace qavo
