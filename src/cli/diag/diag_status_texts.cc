/*
 * Turns the numbers and messages that agents report into the short texts of table cells. Plain
 * enumerations go through one lookup helper with a fallback for unknown numbers, and the larger
 * texts are put together from such pieces, as when the native sync groups use the direction
 * letters. Nothing is kept between calls. Two functions do more than return a text: the sync mode
 * may also write to the caller's stream, and the port state can fail.
 */
#include "cli/diag/diag_status_texts.h"

#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "schema/enum_text.h"
#include "schema/message_text.h"
#include "yorn.pb.h"

namespace qavo::cli {

namespace {

using GroupMessage = yorngrpc::GatewaySyncKepNative::GatewayKepNativeSyncGroup;

// The text that `texts` gives `value`, or `fallback`.
std::string_view TextOf(int value, std::initializer_list<std::pair<int, std::string_view>> texts,
                        std::string_view fallback) {
  // The result is a view of the matching text or of the fallback, not a copy. The callers here
  // pass string literals, which outlive the list; a text built on the fly would leave the view
  // dangling.
  for (const auto& [known, text] : texts) {
    if (known == value) return text;
  }
  return fallback;
}

std::string_view Bit(bool set) { return set ? "1" : "0"; }

std::string_view Flag(bool set, std::string_view letter) { return set ? letter : "-"; }

// Presence is passed separately because reading an unset message field yields a default message,
// which would look like a group with no directions. A master id that is set to QCU 0 gives M0,
// while a missing one gives M_.
std::string SyncGroupText(bool present, const GroupMessage& group) {
  if (!present) return "[_]";
  return fmt::format("[N{}|S{}|E{}|W{}|M{}]", SyncDirectionLetter(group.north()), SyncDirectionLetter(group.south()),
                     SyncDirectionLetter(group.east()), SyncDirectionLetter(group.west()),
                     group.has_sync_master_id() ? std::to_string(group.sync_master_id().qcu()) : "_");
}

}  // namespace

std::string_view QcuAttachStateText(int state) {
  return TextOf(state, {{1, "detached"}, {2, "attached"}, {3, "error_attach"}}, "unknown");
}

std::string_view QcuConfigureStateText(int state) {
  return TextOf(state, {{1, "started"}, {2, "configured"}, {3, "link_training"}, {4, "ready"}, {5, "unconfigured"}},
                "unknown");
}

// Returns an owned string because the fallback carries the number: 4 is not among the known modes
// and gives "undefined (4)".
std::string GwLinkConfigModeText(int mode) {
  const std::string_view text = TextOf(mode, {{1, "none"}, {2, "disabled"}, {3, "enabled"}, {5, "configured"}}, "");
  return text.empty() ? fmt::format("undefined ({})", mode) : std::string(text);
}

std::string_view GwLinkReadyStateText(int state) { return TextOf(state, {{1, "down"}, {2, "up"}}, "undefined"); }

std::string_view SpbWiredText(int wired) { return TextOf(wired, {{1, "no"}, {2, "yes"}}, "undefined"); }

// 0 is a known value with its own sign "_"; "?" is left for numbers outside the three, such as 3.
std::string_view SyncDirectionLetter(int direction) { return TextOf(direction, {{0, "_"}, {1, "I"}, {2, "O"}}, "?"); }

std::string QcuLinkCellText(const yorngrpc::QCUStatus_QCULinkStatus& link) {
  const std::string_view ready = link.state() == yorngrpc::QCUStatus::LINK_STATE_READY ? "y" : "n";
  // Both must be zero for the blanks: lanes 4 without a speed still gives "n g0x4". The five
  // blanks make the cell 6 wide, the same as "y g4x8".
  if (link.speed() == 0 && link.lanes() == 0) return fmt::format("{}     ", ready);
  return fmt::format("{} g{}x{}", ready, static_cast<int>(link.speed()), link.lanes());
}

std::string MacAddressText(std::uint32_t upper, std::uint32_t lower) {
  // Widening to 64 bits comes before the shift, since shifting a 32-bit value by 32 is undefined.
  // The width 12 is a minimum: an upper half above 0xFFFF gives more digits, up to the 16 compared
  // next. So 0xFFFF with 0xFFFFFFFF is still printed as an address.
  std::string digits = fmt::format("{:012X}", (std::uint64_t{upper} << 32) | lower);
  if (digits == "FFFFFFFFFFFFFFFF") return "unconfigured";
  std::string text;
  for (std::size_t at = 0; at < digits.size(); at += 2) {
    if (at > 0) text += ':';
    text += digits.substr(at, 2);
  }
  return text;
}

std::string HardwareAddressText(std::string_view bytes) {
  std::string text;
  for (const char byte : bytes) {
    if (!text.empty()) text += ':';
    // Without the cast, a byte such as 0xAC would be negative where char is signed.
    text += fmt::format("{:02x}", static_cast<unsigned char>(byte));
  }
  return text;
}

std::string SyncStatusModeText(const yorngrpc::GatewaySyncStatus& sync, std::ostream& out) {
  switch (sync.mode()) {
    case yorngrpc::Y2_NSEW: {
      const auto& y2 = sync.y2nsew();
      // Unset flags keep their place as "-", so the position tells the flag: internal, out_south
      // and out_west give Y2[I-S-W].
      return fmt::format("Y2[{}{}{}{}{}]", Flag(y2.internal(), "I"), Flag(y2.in_north(), "N"),
                         Flag(y2.out_south(), "S"), Flag(y2.in_east(), "E"), Flag(y2.out_west(), "W"));
    }
    case yorngrpc::KEP_NATIVE_DEFAULT: {
      const auto& native = sync.kep_native();
      out << MessageText(native) << "\n";
      return fmt::format("KN_DEFAULT: GS1{} GS2{} GS3{} GS4{}", SyncGroupText(native.has_gs1(), native.gs1()),
                         SyncGroupText(native.has_gs2(), native.gs2()), SyncGroupText(native.has_gs3(), native.gs3()),
                         SyncGroupText(native.has_gs4(), native.gs4()));
    }
    default:
      return EnumText(sync.mode());
  }
}

Result<std::string> SyncPortStateText(const yorngrpc::GatewaySyncStatus& sync, const std::string& port,
                                      std::string_view direction) {
  // The direction is checked before the port, so a wrong one fails even for a port that is not
  // listed.
  if (direction != "in" && direction != "out") {
    return Fail(Error("Unknown direction given to function. Accepted directions are 'in' and 'out'"));
  }
  const auto found = sync.ports().find(port);
  if (found == sync.ports().end()) return std::string();
  // The leading blank lines " in:" up with "out:". Parts that are missing read as 00.
  if (direction == "in")
    return fmt::format(" in: {}{}", Bit(found->second.in().bit1()), Bit(found->second.in().bit0()));
  return fmt::format("out: {}{}", Bit(found->second.out().bit1()), Bit(found->second.out().bit0()));
}

}  // namespace qavo::cli
