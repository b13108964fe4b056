/*
 * Authorizes each unary call before its handler runs: the call's path becomes a lower-case method
 * name, that name decides whether the caller must be an administrator, and a refusal is logged and
 * returned as a gRPC error without calling the handler.
 */
#include "server/authorization_interceptor.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "server/error_mapping.h"

namespace qavo {

std::string AuthorizationMethodName(std::string_view full_method) {
  std::string method(full_method);
  std::ranges::transform(method, method.begin(), [](unsigned char c) { return std::tolower(c); });
  // Compared after lower-casing, so "/yorngrpc.UserService/ListPartitions" becomes
  // "userservice/listpartitions"; a path without this prefix keeps its leading slash.
  constexpr std::string_view kPackagePrefix = "/yorngrpc.";
  if (method.starts_with(kPackagePrefix)) method.erase(0, kPackagePrefix.size());
  return method;
}

bool CallNeedsAdmin(std::string_view method) {
  // Expects the lower-case, stripped name; a name that matches neither form, such as one from
  // another package, needs an administrator.
  return !method.starts_with("userservice/") && method != "versionservice/getversion";
}

GrpcServerAuthInterceptor::GrpcServerAuthInterceptor(ServiceObject& server, LoggerPtr logger)
    : server_(&server), logger_(std::move(logger)) {}

Result<void> GrpcServerAuthInterceptor::operator()(const Context& ctx, const google::protobuf::Message&,
                                                   const CallInfo& info, const UnaryNext& next) const {
  const std::string method = AuthorizationMethodName(info.method);
  const bool needs_admin = CallNeedsAdmin(method);
  const Result<Context> authorized = server_->AuthorizeCall(ctx, needs_admin);
  if (!authorized) {
    logger_->Notice("rpc_authorization_failed", "method", method, "is_admin_call", needs_admin, "reason",
                    authorized.error());
    return Fail(ToGrpcError(authorized.error()));
  }
  logger_->Notice("rpc_authorization_success", "method", method);
  // The handler gets the context AuthorizeCall returned, not the incoming one.
  return next(*authorized);
}

}  // namespace qavo
