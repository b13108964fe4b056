// Test support: one unary call made from raw bytes, for requests that the
// generated stubs cannot send (bytes that do not decode, methods that do
// not exist) and for calling methods by their path alone.
//
// Thread-safety: test code; each call is independent.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qavo::test {

struct RawReply {
  grpc::Status status;
  std::string bytes;  // the reply's encoding, when the call succeeded
};

// Metadata a call sends: keys (lower case) and values, in order.
using CallMetadata = std::vector<std::pair<std::string, std::string>>;

// Calls the method of the full path `method` with `request` as the encoded
// request and `metadata`, giving up after `timeout`.
inline RawReply RawUnaryCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                             const std::string& request, std::chrono::seconds timeout = std::chrono::seconds(30),
                             const CallMetadata& metadata = {}) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  for (const auto& [key, value] : metadata) context.AddMetadata(key, value);
  const grpc::Slice slice(request);
  const grpc::ByteBuffer request_buffer(&slice, 1);
  grpc::ByteBuffer reply_buffer;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, method, grpc::StubOptions(), &request_buffer, &reply_buffer,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  RawReply reply{done.get_future().get(), ""};
  if (reply.status.ok()) {
    std::vector<grpc::Slice> slices;
    (void)reply_buffer.Dump(&slices);
    for (const grpc::Slice& part : slices) reply.bytes.append(reinterpret_cast<const char*>(part.begin()), part.size());
  }
  return reply;
}

}  // namespace qavo::test
