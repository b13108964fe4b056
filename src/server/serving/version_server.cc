/*
 * Answers each GetVersion call with the stored version text, ignoring both context and request.
 */
#include "server/serving/version_server.h"

#include "version.pb.h"

namespace qavo {

Result<yorngrpc::VersionReply> VersionServer::GetVersion(const Context&, const yorngrpc::VersionRequest&) {
  yorngrpc::VersionReply reply;
  reply.set_version(version_);
  return reply;
}

}  // namespace qavo
