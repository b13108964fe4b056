// The allocation methods: the candidates and creation of allocations,
// chosen by the partition controller, the stored allocations, and those a
// user's own record names.
#include "server/handlers/allocation_user_handlers.h"

#include <utility>
#include <vector>

#include "base/error/kind_message.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "server/authorization/call_metadata.h"
#include "server/handlers/listing_order.h"

namespace qavo {
namespace {

// One Allocation per record but the one of the empty identifier, sorted.
void AppendListedAllocations(const AllocationStates& stored,
                             google::protobuf::RepeatedPtrField<yorngrpc::Allocation>& listed) {
  // Records are copied in whatever order the map yields, and the sort after the loop fixes the
  // order. With al2, the empty identifier and al1 stored, the listing holds al1, al2.
  for (const auto& [id, state] : stored) {
    if (id.IsUnspecified()) continue;
    yorngrpc::Allocation& allocation = *listed.Add();
    allocation.set_id(id.String());
    // mutable_spec() creates the message when it is called, so it is reached only for a record
    // that has a spec. A record without one is listed with its identifier alone and its spec stays
    // unset.
    if (state.spec) *allocation.mutable_spec() = *state.spec;
  }
  SortByID(listed);
}

}  // namespace

AllocationUserHandlers::AllocationUserHandlers(Storage& storage, Controller& controller, CallerReach& callers,
                                               bool secure, UserCertificates* certificates, LoggerPtr log)
    : storage_(storage),
      controller_(controller),
      callers_(callers),
      secure_mode_(secure),
      certificates_(certificates),
      log_(std::move(log)) {}

// The candidates keep the controller's order, unlike the stored allocations, which are sorted by
// identifier. Nothing is read from or written to the storage here.
Result<yorngrpc::FindAllocationsReply> AllocationUserHandlers::FindAllocations(
    const Context&, const yorngrpc::FindAllocationsRequest& request) {
  Result<std::vector<yorngrpc::AllocationSpec>> found = controller_.FindAllocations(request);
  if (!found) return Fail(found.error());
  yorngrpc::FindAllocationsReply reply;
  // Protobuf counts repeated fields in int, hence the cast from the vector's size.
  reply.mutable_allocations()->Reserve(static_cast<int>(found->size()));
  for (yorngrpc::AllocationSpec& spec : *found) *reply.add_allocations() = std::move(spec);
  return reply;
}

// The identifier comes from the request, but the stored spec comes from the controller, also when
// the request carries an explicit allocation. Requirements with id al4 and size 4, for example,
// end up as the record al4 holding whatever spec the controller returned.
Result<yorngrpc::CreateAllocationReply> AllocationUserHandlers::CreateAllocation(
    const Context&, const yorngrpc::CreateAllocationRequest& request) {
  AllocationID id;
  // Both alternatives carry their own identifier, so it is taken from the one that is set. A
  // request with neither is refused before any identifier is looked at.
  switch (request.method_case()) {
    case yorngrpc::CreateAllocationRequest::kAllocation:
      id = AllocationID(request.allocation().id());
      break;
    case yorngrpc::CreateAllocationRequest::kRequirements:
      id = AllocationID(request.requirements().id());
      break;
    case yorngrpc::CreateAllocationRequest::METHOD_NOT_SET:
      // The placeholder takes the text of the error kind, which gives "create allocation is not
      // implemented".
      return Fail(KindMessage(ErrNotImplemented, "create allocation {0}"));
  }
  // This check precedes the controller call, so a request without an identifier never makes the
  // controller choose agents.
  if (id.IsUnspecified()) return Fail(ErrAllocationNameIsInvalid(id));
  Result<yorngrpc::AllocationSpec> chosen = controller_.CreateAllocation(request);
  if (!chosen) return Fail(chosen.error());
  AllocationState allocation;
  allocation.spec = std::move(*chosen);
  // An identifier that is already taken is found out only here, by the storage, after the
  // controller has chosen. The chosen spec is then dropped and the storage's error is returned.
  if (auto inserted = storage_.InsertAllocation(id, allocation); !inserted) return Fail(inserted.error());
  return yorngrpc::CreateAllocationReply();
}

// The handler makes no checks of its own. Whether the allocation exists and is free of users and
// partitions is decided by the storage, whose error is passed on unchanged.
Result<yorngrpc::RemoveAllocationReply> AllocationUserHandlers::RemoveAllocation(
    const Context& ctx, const yorngrpc::RemoveAllocationRequest& request) {
  logger(ctx).Debug("remove_alloc", "allocation", request.allocation_id());
  if (auto deleted = storage_.DeleteAllocation(AllocationID(request.allocation_id())); !deleted) {
    return Fail(deleted.error());
  }
  return yorngrpc::RemoveAllocationReply();
}

Result<yorngrpc::ListAllocationsReply> AllocationUserHandlers::ListAllocations(
    const Context&, const yorngrpc::ListAllocationsRequest&) {
  const Result<AllocationStates> stored = storage_.ListAllocations();
  if (!stored) return Fail(stored.error());
  yorngrpc::ListAllocationsReply reply;
  AppendListedAllocations(*stored, *reply.mutable_allocations());
  return reply;
}

// The caller is identified by the call's metadata, since the request names no user. A caller
// without a stored record gets an error, while one whose record names no allocation gets an empty
// list.
Result<yorngrpc::ListAllocationsReply> AllocationUserHandlers::ListUserAllocations(
    const Context& ctx, const yorngrpc::ListAllocationsRequest&) {
  const Result<UserID> caller = GetUserIDFromMetadata(ctx, secure_mode_);
  if (!caller) return Fail(caller.error());
  const Result<AllocationStates> stored = storage_.ListUserAllocations(*caller);
  if (!stored) return Fail(stored.error());
  yorngrpc::ListAllocationsReply reply;
  AppendListedAllocations(*stored, *reply.mutable_allocations());
  return reply;
}

// The lookup goes through callers_ with the call's context instead of straight to storage_, so the
// outcome can depend on who is asking.
Result<yorngrpc::GetAllocationReply> AllocationUserHandlers::GetAllocation(
    const Context& ctx, const yorngrpc::GetAllocationRequest& request) {
  const AllocationID id(request.allocation_id());
  const Result<AllocationState> stored = callers_.LookupAllocation(ctx, id);
  if (!stored) return Fail(stored.error());
  // A record can exist without a spec. It is refused as invalid rather than unknown, and the check
  // also guards the dereference of the spec below.
  if (!stored->spec) return Fail(ErrAllocationNameIsInvalid(id));
  yorngrpc::GetAllocationReply reply;
  reply.mutable_allocation()->set_id(request.allocation_id());
  *reply.mutable_allocation()->mutable_spec() = *stored->spec;
  return reply;
}

}  // namespace qavo
