/*
 * Looks up agent protocol methods in the protobuf descriptors compiled into the program, so names
 * and reply types follow the schema without a hand-kept list. Listing walks the protocol's files,
 * while both lookups by name go through FindAgentMethod, which accepts several spellings and gives
 * null for an unknown one.
 */
#include "yorn-sim/services/agent_methods.h"

#include <google/protobuf/descriptor.h>

#include "version.pb.h"
#include "yorn.pb.h"

namespace qavo::yornsim {
namespace {

constexpr std::string_view kPackagePrefix = "yorngrpc.";

// One message type from each schema file is enough to reach the file's descriptor and, through it,
// its services.
std::vector<const google::protobuf::FileDescriptor*> AgentProtocolFiles() {
  return {yorngrpc::InfoRequest::descriptor()->file(), yorngrpc::VersionRequest::descriptor()->file()};
}

}  // namespace

std::vector<std::string> AgentMethodNames() {
  std::vector<std::string> names;
  for (const auto* file : AgentProtocolFiles()) {
    for (int s = 0; s < file->service_count(); ++s) {
      const auto* service = file->service(s);
      for (int m = 0; m < service->method_count(); ++m) {
        names.push_back(service->name() + "/" + service->method(m)->name());
      }
    }
  }
  return names;
}

namespace {

// The method named "Service/Method" (the package prefixes taken off), if
// the agent protocol has it.
const google::protobuf::MethodDescriptor* FindAgentMethod(std::string_view name) {
  // The leading slash has to go first, or the package prefix would not match:
  // `/yorngrpc.QcuService/Attach` becomes `yorngrpc.QcuService/Attach`, then `QcuService/Attach`.
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.starts_with(kPackagePrefix)) name.remove_prefix(kPackagePrefix.size());
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return nullptr;
  std::string service_name = std::string(kPackagePrefix) + std::string(name.substr(0, slash));
  const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(service_name);
  if (service == nullptr) return nullptr;
  // The generated pool holds every schema linked into the program, so a service found there counts
  // only if one of the protocol's own files declares it.
  bool in_agent_protocol = false;
  for (const auto* file : AgentProtocolFiles()) in_agent_protocol |= service->file() == file;
  if (!in_agent_protocol) return nullptr;
  return service->FindMethodByName(std::string(name.substr(slash + 1)));
}

}  // namespace

std::optional<std::string> CanonicalMethodName(std::string_view name) {
  const auto* method = FindAgentMethod(name);
  if (method == nullptr) return std::nullopt;
  // Built from the descriptors and not from the input, so every accepted spelling yields the same
  // string.
  return method->service()->name() + "/" + method->name();
}

const google::protobuf::Descriptor* ReplyTypeOf(std::string_view method) {
  const auto* found = FindAgentMethod(method);
  return found == nullptr ? nullptr : found->output_type();
}

}  // namespace qavo::yornsim
