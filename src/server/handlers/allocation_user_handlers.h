// AllocationUserHandlers serves the allocation and user methods: the
// candidates and creation of allocations, chosen by the partition
// controller, the stored allocations and those a user's own record names
// (allocation_handlers.cc); creating users with their access key (and, in
// secure mode, their client certificate), changing their role and
// allocations, listing and removing them (user_handlers.cc).
//
// Every collaborator is the caller's and must outlive the handlers.
//
// Thread-safety: none of its own; the service lock runs its methods one at
// a time.
#pragma once

#include "base/async/context.h"
#include "base/error/error.h"
#include "controller/controller.h"
#include "logging/logger.h"
#include "rpc/admin_service_server.h"
#include "rpc/user_service_server.h"
#include "server/authorization/caller_reach.h"
#include "server/pipeline/call_logger.h"
#include "storage/storage.h"

namespace qavo {

class UserCertificates;

class AllocationUserHandlers {
 public:
  // `certificates` (the credentials manager) is null outside secure mode;
  // `log` is the server's own logger.
  AllocationUserHandlers(Storage& storage, Controller& controller, CallerReach& callers, bool secure,
                         UserCertificates* certificates, LoggerPtr log);

  Result<yorngrpc::FindAllocationsReply> FindAllocations(const Context& ctx,
                                                         const yorngrpc::FindAllocationsRequest& request);
  Result<yorngrpc::CreateAllocationReply> CreateAllocation(const Context& ctx,
                                                           const yorngrpc::CreateAllocationRequest& request);
  Result<yorngrpc::RemoveAllocationReply> RemoveAllocation(const Context& ctx,
                                                           const yorngrpc::RemoveAllocationRequest& request);
  Result<yorngrpc::ListAllocationsReply> ListAllocations(const Context& ctx,
                                                         const yorngrpc::ListAllocationsRequest& request);
  Result<yorngrpc::GetAllocationReply> GetAllocation(const Context& ctx, const yorngrpc::GetAllocationRequest& request);
  // The allocations that the caller's own record names.
  Result<yorngrpc::ListAllocationsReply> ListUserAllocations(const Context& ctx,
                                                             const yorngrpc::ListAllocationsRequest& request);

  Result<yorngrpc::CreateUserReply> CreateUser(const Context& ctx, const yorngrpc::CreateUserRequest& request);
  Result<yorngrpc::RemoveUserReply> RemoveUser(const Context& ctx, const yorngrpc::RemoveUserRequest& request);
  Result<yorngrpc::ListUsersReply> ListUsers(const Context& ctx, const yorngrpc::ListUsersRequest& request);
  Result<yorngrpc::ChangeUserReply> ChangeUser(const Context& ctx, const yorngrpc::ChangeUserRequest& request);
  Result<yorngrpc::ChangeUserConfigReply> ChangeUserConfig(const Context& ctx,
                                                           const yorngrpc::ChangeUserConfigRequest& request);

 private:
  const Logger& logger(const Context& ctx) const { return CallLoggerOr(ctx, *log_); }

  Storage& storage_;
  Controller& controller_;
  CallerReach& callers_;
  const bool secure_mode_;
  UserCertificates* const certificates_;
  const LoggerPtr log_;
};

}  // namespace qavo
