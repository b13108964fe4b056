/*
 * Turns status numbers and messages into short display texts. The mappings from a number give a
 * fallback word or mark for a value they don't list, so an unexpected value is shown rather than
 * refused. SyncStatusModeText builds its text from Flag and SyncGroupText, which in turn uses
 * SyncDirectionLetter, and it can also write to the stream it is given. SyncPortStateText is the
 * one function here that can return an error.
 */
#include "cli/diag_status_texts.h"

#include <cctype>

#include <fmt/format.h>

#include "schema/enum_text.h"
#include "schema/message_text.h"
#include "yorn.pb.h"

namespace qavo::cli {

namespace {

using GroupMessage = yorngrpc::GatewaySyncKepNative::GatewayKepNativeSyncGroup;

std::string_view Bit(bool set) { return set ? "1" : "0"; }

std::string_view Flag(bool set, std::string_view letter) { return set ? letter : "-"; }

// A present group with north 1, south 2, east and west 0 and no master id gives
// "[NI|SO|E_|W_|M_]". The separate flag is needed because reading an unset message field yields a
// default message, which would look like a group with all directions 0.
std::string SyncGroupText(bool present, const GroupMessage& group) {
  if (!present) return "[_]";
  return fmt::format("[N{}|S{}|E{}|W{}|M{}]", SyncDirectionLetter(group.north()), SyncDirectionLetter(group.south()),
                     SyncDirectionLetter(group.east()), SyncDirectionLetter(group.west()),
                     group.has_sync_master_id() ? std::to_string(group.sync_master_id().qcu()) : "_");
}

}  // namespace

std::string_view QcuAttachStateText(int state) {
  switch (state) {
    case 1:
      return "detached";
    case 2:
      return "attached";
    case 3:
      return "error_attach";
    default:
      return "unknown";
  }
}

std::string_view QcuConfigureStateText(int state) {
  switch (state) {
    case 1:
      return "started";
    case 2:
      return "configured";
    case 3:
      return "link_training";
    case 4:
      return "ready";
    case 5:
      return "unconfigured";
    default:
      return "unknown";
  }
}

// Value 4 has no word of its own and gives "undefined (4)". The number is formatted into the text,
// so this returns an owned string where the neighbouring mappings return views of literals.
std::string GwLinkConfigModeText(int mode) {
  switch (mode) {
    case 1:
      return "none";
    case 2:
      return "disabled";
    case 3:
      return "enabled";
    case 5:
      return "configured";
    default:
      return fmt::format("undefined ({})", mode);
  }
}

std::string_view GwLinkReadyStateText(int state) {
  switch (state) {
    case 1:
      return "down";
    case 2:
      return "up";
    default:
      return "undefined";
  }
}

std::string_view SpbWiredText(int wired) {
  switch (wired) {
    case 1:
      return "no";
    case 2:
      return "yes";
    default:
      return "undefined";
  }
}

std::string_view SyncDirectionLetter(int direction) {
  switch (direction) {
    case 0:
      return "_";
    case 1:
      return "I";
    case 2:
      return "O";
    default:
      return "?";
  }
}

std::string QcuLinkCellText(const yorngrpc::QCUStatus_QCULinkStatus& link) {
  const std::string_view ready = link.state() == yorngrpc::QCUStatus::LINK_STATE_READY ? "y" : "n";
  // The five spaces take the width of a text such as " g4x8", so cells line up while speed and
  // lanes have one digit each. Both values must be 0 for the blank form: speed 0 with 8 lanes
  // still shows "g0x8".
  if (link.speed() == 0 && link.lanes() == 0) return fmt::format("{}     ", ready);
  return fmt::format("{} g{}x{}", ready, static_cast<int>(link.speed()), link.lanes());
}

std::string MacAddressText(std::uint32_t upper, std::uint32_t lower) {
  // The upper word supplies the leading digits, and zeros pad the number to at least twelve. Upper
  // 0x2 and lower 0xC9123456 give "0002C9123456", which becomes "00:02:C9:12:34:56".
  std::string digits = fmt::format("{:012X}", (std::uint64_t{upper} << 32) | lower);
  // Sixteen digits appear only when the upper word uses its top four bits, so this matches just
  // the case of all 64 bits set.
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
    // Without the cast, a byte above 0x7f would be negative where char is signed and would not
    // print as two hex digits.
    text += fmt::format("{:02x}", static_cast<unsigned char>(byte));
  }
  return text;
}

std::string SyncStatusModeText(const yorngrpc::GatewaySyncStatus& sync, std::ostream& out) {
  switch (sync.mode()) {
    case yorngrpc::Y2_NSEW: {
      const auto& y2 = sync.y2nsew();
      return fmt::format("Y2[{}{}{}{}{}]", Flag(y2.internal(), "I"), Flag(y2.in_north(), "N"),
                         Flag(y2.out_south(), "S"), Flag(y2.in_east(), "E"), Flag(y2.out_west(), "W"));
    }
    case yorngrpc::KEP_NATIVE_DEFAULT: {
      const auto& native = sync.kep_native();
      // In this mode the full message goes to the stream as a side effect, ahead of whatever the
      // caller does with the returned one-line text.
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
  // The direction is checked before the port is looked up, so a wrong direction is an error even
  // for an unknown port.
  if (direction != "in" && direction != "out") {
    return Fail(Error("Unknown direction given to function. Accepted directions are 'in' and 'out'"));
  }
  const auto found = sync.ports().find(port);
  // An absent port is no error and gives an empty text.
  if (found == sync.ports().end()) return std::string();
  // The leading space makes " in:" as wide as "out:". The higher bit comes first, so bit1 set and
  // bit0 clear reads "10".
  if (direction == "in")
    return fmt::format(" in: {}{}", Bit(found->second.in().bit1()), Bit(found->second.in().bit0()));
  return fmt::format("out: {}{}", Bit(found->second.out().bit1()), Bit(found->second.out().bit0()));
}

}  // namespace qavo::cli
