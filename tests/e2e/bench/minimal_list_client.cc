// The least a client can do for a listing of partitions: dial the
// controller's socket, ask its version and list the caller's partitions
// with the caller's metadata, and print how many there are. The yardstick
// of the partition listing benchmark.
//
//   qavo_minimal_list_client SOCKET USER_ID
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <cstdio>
#include <string>

#include "qavouser.grpc.pb.h"
#include "version.grpc.pb.h"

namespace {

void AddCaller(grpc::ClientContext& context, const std::string& user_id) {
  context.AddMetadata("user_id", user_id);
  context.AddMetadata("access_key", "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOCKET USER_ID\n", argv[0]);
    return 2;
  }
  gpr_set_log_function([](gpr_log_func_args*) {});
  const std::string user_id = argv[2];
  const auto channel = grpc::CreateChannel(std::string("unix:") + argv[1], grpc::InsecureChannelCredentials());

  grpc::ClientContext version_context;
  AddCaller(version_context, user_id);
  yorngrpc::VersionReply version;
  if (!yorngrpc::VersionService::NewStub(channel)->GetVersion(&version_context, {}, &version).ok()) return 1;

  grpc::ClientContext list_context;
  AddCaller(list_context, user_id);
  yorngrpc::ListPartitionsReply partitions;
  if (!yorngrpc::UserService::NewStub(channel)->ListPartitions(&list_context, {}, &partitions).ok()) return 1;
  std::printf("%d partitions\n", partitions.partitions_size());
  return 0;
}
