/*
 * Decides whether a call may proceed, then either ends it with a mapped error or hands it to the
 * next step. What follows the decision is packed into `decided` beforehand, because two paths lead
 * to it: directly for calls served without the lock, or through InTurn, whose first callback
 * begins the authorisation and whose second finishes it.
 */
#include "server/authorization/authorization_interceptor.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include "server/pipeline/error_mapping.h"

namespace qavo {

// Lower-casing comes first so that the prefix matches in whatever case it was sent:
// "/yorngrpc.UserService/CreatePartition" becomes "userservice/createpartition". A path without
// the prefix keeps its leading slash. The lambda takes unsigned char because std::tolower is
// undefined for negative values.
std::string AuthorizationMethodName(std::string_view full_method) {
  std::string method(full_method);
  std::ranges::transform(method, method.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::string_view kPackagePrefix = "/yorngrpc.";
  if (method.starts_with(kPackagePrefix)) method.erase(0, kPackagePrefix.size());
  return method;
}

// Administrator is the default: a name that matches neither exemption, such as one that kept its
// leading slash, needs one.
bool CallNeedsAdmin(std::string_view method) {
  return !method.starts_with("userservice/") && method != "versionservice/getversion";
}

std::string CallPeerTurn(const CallInfo& info) { return info.certificate ? info.certificate->subject : std::string(); }

GrpcServerAuthInterceptor::GrpcServerAuthInterceptor(ThreadSafeServer& server, LoggerPtr logger)
    : server_(&server), logger_(std::move(logger)) {}

void GrpcServerAuthInterceptor::operator()(const Context& ctx, const google::protobuf::Message&, const CallInfo& info,
                                           UnaryNext next, UnaryDone done) const {
  std::string method = AuthorizationMethodName(info.method);
  const bool needs_admin = CallNeedsAdmin(method);
  std::string peer = CallPeerTurn(info);
  auto decided = [logger = logger_, method, needs_admin, next = std::move(next),
                  done = std::move(done)](Result<Context> authorized) {
    if (!authorized) {
      logger->Notice("rpc_authorization_failed", "method", method, "is_admin_call", needs_admin, "reason",
                     authorized.error());
      return done(Fail(ToGrpcError(authorized.error())));
    }
    logger->Notice("rpc_authorization_success", "method", method);
    // A copy: `decided` is called as const, through copies of itself.
    next(*authorized, done);
  };
  // The caller's record is read in a turn of the lock, but for the calls
  // served without it; the access key is compared after it.
  if (ThreadSafeServer::ServedWithoutLock(info.method)) {
    // The lock test above takes the path as received, not the lower-case `method`.
    return FinishAuthorizationThen(server_->BeginAuthorizationWithoutLock(ctx, needs_admin), std::move(peer),
                                   std::move(decided));
  }
  // Shared by both callbacks: the first fills it during the turn, the second reads it afterwards,
  // and only when `refused` is empty.
  auto begun = std::make_shared<std::optional<Result<PendingAuthorization>>>();
  server_->InTurn(
      ctx,
      [server = server_, ctx, needs_admin, begun] { begun->emplace(server->BeginAuthorization(ctx, needs_admin)); },
      [decided = std::move(decided), peer = std::move(peer), begun](std::optional<Error> refused) {
        if (refused) return decided(Fail(std::move(*refused)));
        // The lambda is const, so `peer` and `decided` are copied here; the pending decision can
        // still be moved out, as it sits behind the shared pointer.
        FinishAuthorizationThen(std::move(**begun), peer, decided);
      });
}

}  // namespace qavo
