// The announcement an agent sends to make itself known to the controller's
// autodiscovery: one UDP datagram to the multicast group 239.81.67.85, port
// 19269, whose payload names the agent's gRPC port as
// {"ListeningPort":"50051"}. The simulator sends it on request, for tests
// that run in a network namespace of their own; a test of the receiver can
// replace the payload with any text, to send an announcement it cannot read.
//
// Thread-safety: SendAnnouncement may be called from any thread; its socket
// is made in the calling thread's network namespace.
#pragma once

#include <optional>
#include <string>

#include "base/error/error.h"

namespace qavo::yornsim {

struct Announcement {
  // The port announced.
  int listening_port = 0;
  std::string group = "239.81.67.85";
  int group_port = 19269;
  // The interface to send on; empty for the system's choice.
  std::string interface;
  // The local address to send from, which the receiver takes as the agent's
  // address; empty for any.
  std::string source;
  // Sent in place of the announcement's payload when set.
  std::optional<std::string> payload;
};

std::string AnnouncementPayload(int listening_port);

Result<void> SendAnnouncement(const Announcement& announcement);

}  // namespace qavo::yornsim
