// VersionServer serves the version service: it answers GetVersion with the
// version text it was made with, the build version of the program.
//
// Thread-safety: immutable; takes no lock.
#pragma once

#include <string>
#include <utility>

#include "rpc/version_service_server.h"

namespace qavo {

class VersionServer final : public VersionServiceServer {
 public:
  explicit VersionServer(std::string version) : version_(std::move(version)) {}

  Result<yorngrpc::VersionReply> GetVersion(const Context& ctx, const yorngrpc::VersionRequest& req) override;

 private:
  const std::string version_;
};

}  // namespace qavo
