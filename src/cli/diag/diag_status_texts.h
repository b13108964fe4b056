// The short texts with which the diagnostic status tables show what the
// agents report: QCU and link states, gateway link and packet bridge
// states, MAC addresses, and the gateway's sync mode and sync port bits.
// Numbers outside an enumeration's known values get the table's fallback
// text rather than failing.
//
// Thread-safety: pure functions; the messages must not change meanwhile.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace yorngrpc {
class GatewaySyncStatus;
class QCUStatus_QCULinkStatus;
}  // namespace yorngrpc

namespace qavo::cli {

std::string_view QcuAttachStateText(int state);
std::string_view QcuConfigureStateText(int state);
// gwGwLinkConfigModeToString: "undefined (%d)" for an unknown mode.
std::string GwLinkConfigModeText(int mode);
std::string_view GwLinkReadyStateText(int state);
std::string_view SpbWiredText(int wired);
// "_", "I", "O", or "?" for an unknown direction.
std::string_view SyncDirectionLetter(int direction);

// A QCU-link cell: "y" or "n" for ready or not, a blank, and "g<speed>x<lanes>"
// or four blanks when both are zero.
std::string QcuLinkCellText(const yorngrpc::QCUStatus_QCULinkStatus& link);

// getMacString: the 48-bit address of the two halves as upper-case hex
// pairs joined by ":", or "unconfigured" when every bit of both halves is
// set.
std::string MacAddressText(std::uint32_t upper, std::uint32_t lower);

// The usual hardware address form of raw bytes: two lower-case hex digits
// per byte, joined by ":".
std::string HardwareAddressText(std::string_view bytes);

// syncStatusModeToStr. For the native default mode the native sync
// configuration is written to `out` first, on one line.
std::string SyncStatusModeText(const yorngrpc::GatewaySyncStatus& sync, std::ostream& out);

// syncPortStateToStr: the two bits of `port` in `direction` ("in" or
// "out"), empty for a port that the status does not list.
Result<std::string> SyncPortStateText(const yorngrpc::GatewaySyncStatus& sync, const std::string& port,
                                      std::string_view direction);

}  // namespace qavo::cli
