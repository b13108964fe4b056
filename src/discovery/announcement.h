// The announcement by which a yorn agent makes itself known: one UDP
// datagram to the multicast group 239.81.67.85, port 19269, sent from the
// agent's address, whose payload is a compact JSON object naming the agent's
// gRPC port inside a JSON string: {"ListeningPort":"50051"} (25 bytes for a
// five-digit port).
//
// The datagram is outside input from any host of the network: only its
// first 25 bytes are read, and whatever is not an announcement is refused.
//
// Thread-safety: constants and a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qavo::discovery {

inline constexpr std::string_view kAnnouncementGroup = "239.81.67.85:19269";
// Bytes of a datagram that are read; a longer one is cut to these.
inline constexpr std::size_t kAnnouncementBytes = 25;

// The port that `payload` announces: the member "ListeningPort" (its name
// in any letter case; other members are ignored) holding a decimal integer
// in a JSON string; 0 when the member is missing. Nothing for a payload that
// is not a JSON object, a value that is not such a string (a bare number
// among them), or a port outside 0..65535.
std::optional<std::uint16_t> ParseAnnouncement(std::string_view payload);

}  // namespace qavo::discovery
