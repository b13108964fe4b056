// The two topologies of a cluster's cabling: how the gateways of its
// QCU-link domains are cabled to each other, and how the QCUs inside one
// domain are cabled chip to chip. Each value has a name, its entry in the
// name table that the command-line tools list in their help texts.
//
// Thread-safety: plain values and immutable tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qavo::fabric {

enum class GatewayLinkDomainTopology : std::int32_t {
  LINE = 0,
  LOOPED = 1,
  SWITCHED = 2,
};

enum class QcuLinkDomainTopology : std::int32_t {
  UNDEFINED = 0,
  MESH = 1,
  TORUS = 2,
};

// Names indexed by value.
inline constexpr std::array<std::string_view, 3> GatewayLinkDomainTopologyStr = {"LINE", "LOOPED", "SWITCHED"};
inline constexpr std::array<std::string_view, 3> QcuLinkDomainTopologyStr = {"UNDEFINED", "MESH", "TORUS"};

// The table's name of a listed value; "?" for any other.
std::string_view String(GatewayLinkDomainTopology topology);
std::string_view String(QcuLinkDomainTopology topology);

}  // namespace qavo::fabric
