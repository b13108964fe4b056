// The methods of the agent protocol: every method of the nine services of
// yorn.proto and of the version service. The simulator names a method by its
// path without the "/yorngrpc." prefix, for example "QcuService/Attach".
//
// Thread-safety: pure functions over the compiled-in schema.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace google::protobuf {
class Descriptor;
}

namespace qavo::yornsim {

// Every method, service by service in schema order.
std::vector<std::string> AgentMethodNames();

// The simulator's name of a method given as "Service/Method",
// "yorngrpc.Service/Method" or "/yorngrpc.Service/Method"; nothing when the
// protocol has no such method.
std::optional<std::string> CanonicalMethodName(std::string_view name);

// The reply type of a method named in the simulator's form; null when the
// protocol has no such method.
const google::protobuf::Descriptor* ReplyTypeOf(std::string_view method);

}  // namespace qavo::yornsim
