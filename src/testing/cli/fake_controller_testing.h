// Test helper: a controller of the client API served in the test's own
// process on a Unix socket in a temporary folder and on a loopback TCP
// port, plaintext or with the certificate tree's TLS credentials. Each
// method answers what the test set for it (one answer, a sequence whose
// last answer stays, or a handler of each request), else UNIMPLEMENTED;
// every call
// is recorded with its method, metadata and request, so that tests can see
// what a tool sent.
//
// Thread-safety: the answers are set before the tool runs; the records may
// be read while gRPC's threads add to them.
#pragma once

#include <grpcpp/impl/service_type.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <algorithm>
#include <concepts>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "base/build_version.h"
#include "base/os/unix_socket_address.h"
#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"
#include "rpc/call_dispatch.h"
#include "rpc/call_status.h"
#include "rpc/client_api_services.h"
#include "rpc/method_table.h"
#include "security/credentials_manager.h"
#include "server/serving/version_server.h"
#include "testing/server/partition_listing_testing.h"
#include "version.pb.h"

namespace qavo::test {

// Makes the certificate tree `folder` with the files of the user `user`, as
// the controller's credentials manager makes them, and gives the
// controller's TLS credentials for it; null (and the test failed) when that
// cannot be done.
inline std::shared_ptr<grpc::ServerCredentials> MakeCertificateTree(const std::string& folder, std::string_view user) {
  auto manager = InitCredentialsManager(folder, "qavo-server");
  if (!manager) {
    ADD_FAILURE() << manager.error().message();
    return nullptr;
  }
  if (auto added = (*manager)->AddUser(UserID(std::string(user))); !added) {
    ADD_FAILURE() << added.error().message();
    return nullptr;
  }
  auto credentials = (*manager)->CreateQavoServerTLSCredentials("qavo-server");
  if (!credentials) {
    ADD_FAILURE() << credentials.error().message();
    return nullptr;
  }
  return *credentials;
}

struct RecordedCall {
  std::string method;  // the full path, "/yorngrpc.AdminService/ListAgents"
  std::multimap<std::string, std::string> metadata;
  std::shared_ptr<google::protobuf::Message> request;

  // The request as the method's own message type.
  template <std::derived_from<google::protobuf::Message> M>
  const M& Request() const {
    return dynamic_cast<const M&>(*request);
  }

  // The first value of the metadata key, or "(absent)".
  std::string Metadata(const std::string& key) const {
    const auto it = metadata.find(key);
    return it == metadata.end() ? "(absent)" : it->second;
  }
};

struct FakeControllerOptions {
  // A plaintext controller of this build's version on `socket`.
  static FakeControllerOptions OnSocket(std::string socket) {
    FakeControllerOptions options;
    options.socket_path = std::move(socket);
    return options;
  }

  // The socket to serve; none for TCP alone.
  std::string socket_path;
  std::string version{kVersion};
  // Whether the controller has a version service at all.
  bool serves_version = true;
  // Whether the administrators' and diagnostics services are served; when
  // not, gRPC itself refuses their methods, as on the user-only listener.
  bool serves_admin = true;
  // TLS credentials for every listener; plaintext when null.
  std::shared_ptr<grpc::ServerCredentials> credentials;
};

class FakeController final : public UserServiceServer, public AdminServiceServer, public DiagServiceServer {
 public:
#define QAVO_FAKE_OPERATION(service, method, request, reply)                                        \
  QAVO_RPC_SERVED_RESULT(reply) method(const Context&, const yorngrpc::request& request) override { \
    return Served(Answer<yorngrpc::reply>(QAVO_RPC_METHOD_PATH(service, method), request));         \
  }
  QAVO_USER_SERVICE_METHODS(QAVO_FAKE_OPERATION)
  QAVO_ADMIN_SERVICE_METHODS(QAVO_FAKE_OPERATION)
  QAVO_DIAG_SERVICE_METHODS(QAVO_FAKE_OPERATION)
#undef QAVO_FAKE_OPERATION

  explicit FakeController(FakeControllerOptions options)
      : options_(std::move(options)),
        version_(options_.version),
        dispatch_([this](const Context& ctx, const google::protobuf::Message& request, const CallInfo& info,
                         UnaryNext next, UnaryDone done) {
          Record(request, info);
          next(ctx, std::move(done));
        }) {
    services_.push_back(NewUserService(*this, dispatch_));
    if (options_.serves_admin) {
      services_.push_back(NewAdminService(*this, dispatch_));
      services_.push_back(NewDiagService(*this, dispatch_));
    }
    if (options_.serves_version) services_.push_back(NewVersionService(version_, dispatch_));
    grpc::ServerBuilder builder;
    for (const auto& service : services_) builder.RegisterService(service.get());
    const auto credentials = options_.credentials ? options_.credentials : grpc::InsecureServerCredentials();
    if (!options_.socket_path.empty()) {
      socket_.emplace(*UnixSocketAddress::OfAbsolute(std::filesystem::absolute(options_.socket_path)));
      builder.AddListeningPort(socket_->GrpcAddress(), credentials);
    }
    builder.AddListeningPort("127.0.0.1:0", credentials, &port_);
    server_ = builder.BuildAndStart();
  }
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;
  ~FakeController() override {
    if (server_ != nullptr) server_->Shutdown(std::chrono::system_clock::now());
  }

  bool started() const { return server_ != nullptr && port_ != 0; }
  int port() const { return port_; }

  // The reply of `method` (its full path) from now on.
  void SetReply(const std::string& method, const google::protobuf::Message& reply) {
    const std::lock_guard lock(mutex_);
    handlers_.erase(method);
    answers_.insert_or_assign(method, CannedAnswers{Copy(reply)});
  }
  // The replies of `method` one per call in this order, the last one from
  // then on.
  template <std::derived_from<google::protobuf::Message> M>
  void SetReplies(const std::string& method, const std::vector<M>& replies) {
    const std::lock_guard lock(mutex_);
    CannedAnswers answers;
    for (const M& reply : replies) answers.push_back(Copy(reply));
    answers_.insert_or_assign(method, std::move(answers));
  }
  // The same with failures among the answers.
  template <std::derived_from<google::protobuf::Message> M>
  void SetAnswers(const std::string& method, const std::vector<Result<M>>& answers) {
    const std::lock_guard lock(mutex_);
    CannedAnswers canned;
    for (const Result<M>& answer : answers) canned.push_back(answer ? Copy(*answer) : Canned(Fail(answer.error())));
    answers_.insert_or_assign(method, std::move(canned));
  }
  // The failure of `method` from now on: its code, else UNKNOWN, and text.
  void SetError(const std::string& method, const Error& err) {
    const std::lock_guard lock(mutex_);
    handlers_.erase(method);
    answers_.insert_or_assign(method, CannedAnswers{Canned(Fail(err))});
  }

  // Answers each call of `method` by what `handler` makes of its request,
  // from now on; the handler runs on gRPC's threads, one call at a time.
  using Handler = std::function<Result<std::shared_ptr<google::protobuf::Message>>(const google::protobuf::Message&)>;
  void SetHandler(const std::string& method, Handler handler) {
    const std::lock_guard lock(mutex_);
    answers_.erase(method);
    handlers_.insert_or_assign(method, std::move(handler));
  }

  std::vector<RecordedCall> Calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // A copy of the request of the last call of `method`; an empty message
  // (and the test failed) when there was none.
  template <std::derived_from<google::protobuf::Message> M>
  M LastRequest(std::string_view method) const {
    const std::vector<RecordedCall> calls = CallsOf(method);
    if (calls.empty()) {
      ADD_FAILURE() << "no call of " << method;
      return M();
    }
    return calls.back().Request<M>();
  }
  // The calls of `method` (its full path), in order.
  std::vector<RecordedCall> CallsOf(std::string_view method) const {
    const std::lock_guard lock(mutex_);
    std::vector<RecordedCall> calls;
    std::ranges::copy_if(calls_, std::back_inserter(calls),
                         [&](const RecordedCall& call) { return call.method == method; });
    return calls;
  }

 private:
  using Canned = Result<std::shared_ptr<google::protobuf::Message>>;
  using CannedAnswers = std::deque<Canned>;

  // The answer as the operation serves it.
  template <typename Reply>
  static Result<Reply> Served(Result<Reply> answer) {
    return answer;
  }
  static Result<PartitionListing> Served(const Result<yorngrpc::ListPartitionsReply>& answer) {
    if (!answer) return Fail(answer.error());
    return ListingOf(*answer);
  }

  static Canned Copy(const google::protobuf::Message& reply) {
    std::shared_ptr<google::protobuf::Message> copy(reply.New());
    copy->CopyFrom(reply);
    return copy;
  }

  template <typename Reply>
  Result<Reply> Answer(const std::string& method, const google::protobuf::Message& request) {
    const std::lock_guard lock(mutex_);
    if (const auto handler = handlers_.find(method); handler != handlers_.end()) {
      Canned handled = handler->second(request);
      if (!handled) return Fail(handled.error());
      Reply reply;
      reply.CopyFrom(**handled);
      return reply;
    }
    const auto answers = answers_.find(method);
    if (answers == answers_.end() || answers->second.empty()) {
      return Fail(Error("method " + method + " not implemented").WithCode(grpc::StatusCode::UNIMPLEMENTED));
    }
    const Canned answer = answers->second.front();
    if (answers->second.size() > 1) answers->second.pop_front();
    if (!answer) return Fail(answer.error());
    Reply reply;
    reply.CopyFrom(**answer);
    return reply;
  }

  void Record(const google::protobuf::Message& request, const CallInfo& info) {
    std::shared_ptr<google::protobuf::Message> copy(request.New());
    copy->CopyFrom(request);
    const std::lock_guard lock(mutex_);
    calls_.push_back({std::string(info.method), info.metadata, std::move(copy)});
  }

  FakeControllerOptions options_;
  VersionServer version_;
  CallDispatch dispatch_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::optional<UnixSocketAddress> socket_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, CannedAnswers> answers_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedCall> calls_;
  // Last: stopped before what it serves goes.
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace qavo::test
