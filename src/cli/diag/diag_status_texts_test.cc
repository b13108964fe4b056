/*
 * Checks the cell texts one by one, without running a command. Inputs are plain numbers or
 * messages parsed from text format, and the expected strings are exact down to their blanks, since
 * the tables rely on them for alignment. The sync mode tests also look at the stream passed in,
 * because one mode writes to it and the others must not.
 */
#include "cli/diag/diag_status_texts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/model/proto_testing.h"
#include "yorn.pb.h"

namespace qavo::cli {
namespace {

using fabric_testing::ParseText;

// Each lookup is tried with a known number and, apart from the fallback, with one outside its
// list. For the link mode that includes 4, a gap between the known 3 and 5, as well as 0.
TEST(DiagStatusTextsTest, EnumerationsHaveShortTextsAndFallbacks) {
  EXPECT_EQ(QcuAttachStateText(3), "error_attach");
  EXPECT_EQ(QcuAttachStateText(0), "unknown");
  EXPECT_EQ(QcuConfigureStateText(3), "link_training");
  EXPECT_EQ(QcuConfigureStateText(6), "unknown");
  EXPECT_EQ(GwLinkConfigModeText(5), "configured");
  EXPECT_EQ(GwLinkConfigModeText(4), "undefined (4)");
  EXPECT_EQ(GwLinkConfigModeText(0), "undefined (0)");
  EXPECT_EQ(GwLinkReadyStateText(2), "up");
  EXPECT_EQ(GwLinkReadyStateText(7), "undefined");
  EXPECT_EQ(SpbWiredText(1), "no");
  EXPECT_EQ(SpbWiredText(0), "undefined");
  EXPECT_EQ(SyncDirectionLetter(0), "_");
  EXPECT_EQ(SyncDirectionLetter(2), "O");
  EXPECT_EQ(SyncDirectionLetter(3), "?");
}

TEST(DiagStatusTextsTest, LinkCellsShowReadinessSpeedAndLanes) {
  // Fields left out of the message text are zero, which gives the third case a speed of 0 beside 4
  // lanes, and the last case neither, so it ends in five blanks.
  const struct Case {
    std::string link;
    std::string cell;
  } cases[] = {
      {"state: LINK_STATE_READY speed: LINK_SPEED_GEN4 lanes: 8", "y g4x8"},
      {"state: LINK_STATE_READY speed: LINK_SPEED_GEN3 lanes: 16", "y g3x16"},
      {"state: LINK_STATE_TRAINING lanes: 4", "n g0x4"},
      {"state: LINK_STATE_DISABLED", "n     "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QcuLinkCellText(ParseText<yorngrpc::QCUStatus::QCULinkStatus>(c.link)), c.cell) << c.link;
  }
}

TEST(DiagStatusTextsTest, AddressesAsPairsOfHexDigits) {
  EXPECT_EQ(MacAddressText(0x1A2B, 0x3C4D5E6F), "1A:2B:3C:4D:5E:6F");
  EXPECT_EQ(MacAddressText(0, 0), "00:00:00:00:00:00");
  EXPECT_EQ(MacAddressText(0xFFFFFFFF, 0xFFFFFFFF), "unconfigured");
  // Past 48 bits the groups go on, the last one possibly a single digit.
  EXPECT_EQ(MacAddressText(0x1234567, 0x89ABCDEF), "12:34:56:78:9A:BC:DE:F");
  // The length 6 is needed because the data starts with a zero byte; without it the string would
  // end there and be empty.
  EXPECT_EQ(HardwareAddressText(std::string("\x00\x1b\xac\x0f\xff\x01", 6)), "00:1b:ac:0f:ff:01");
  EXPECT_EQ(HardwareAddressText(""), "");
}

TEST(DiagStatusTextsTest, SyncModesAndPortBits) {
  const auto sync = ParseText<yorngrpc::GatewaySyncStatus>(R"pb(
    mode: Y2_NSEW
    y2nsew { internal: true out_south: true out_west: true }
    ports {
      key: "N0"
      value {
        in { bit1: true }
        out { bit0: true }
      }
    }
  )pb");
  // The first four calls share this stream, and the check after them shows that none of these
  // modes wrote to it. Mode 12 has no name and comes out as its number.
  std::ostringstream out;
  EXPECT_EQ(SyncStatusModeText(sync, out), "Y2[I-S-W]");
  EXPECT_EQ(SyncStatusModeText(ParseText<yorngrpc::GatewaySyncStatus>("mode: Y2_NSEW"), out), "Y2[-----]");
  EXPECT_EQ(SyncStatusModeText(ParseText<yorngrpc::GatewaySyncStatus>("mode: DISABLED"), out), "DISABLED");
  EXPECT_EQ(SyncStatusModeText(ParseText<yorngrpc::GatewaySyncStatus>("mode: 12"), out), "12");
  EXPECT_EQ(out.str(), "");

  EXPECT_EQ(SyncPortStateText(sync, "N0", "in"), " in: 10");
  EXPECT_EQ(SyncPortStateText(sync, "N0", "out"), "out: 01");
  // A port that is not listed gives an empty text, unlike a listed port without bits, which gives
  // 00 below.
  EXPECT_EQ(SyncPortStateText(sync, "S1", "in"), "");
  // A port state without its parts reads as bits that are not set.
  const auto bare_port = ParseText<yorngrpc::GatewaySyncStatus>(R"pb(ports {
                                                                       key: "S0"
                                                                       value {}
                                                                     })pb");
  EXPECT_EQ(SyncPortStateText(bare_port, "S0", "in"), " in: 00");
  EXPECT_EQ(SyncPortStateText(bare_port, "S0", "out"), "out: 00");
  const Result<std::string> sideways = SyncPortStateText(sync, "N0", "up");
  // Stops the test here if the call succeeded, as the next line reads the error.
  ASSERT_FALSE(sideways);
  EXPECT_EQ(sideways.error().message(), "Unknown direction given to function. Accepted directions are 'in' and 'out'");
}

TEST(DiagStatusTextsTest, NativeDefaultModeShowsItsGroupsAndWritesItsConfiguration) {
  const auto sync = ParseText<yorngrpc::GatewaySyncStatus>(R"pb(
    mode: KEP_NATIVE_DEFAULT
    kep_native {
      gs1 {
        sync_master_id { qcu: 3 }
        north: SD_INPUT
        south: SD_OUTPUT
      }
      gs3 { west: SD_INPUT }
    }
  )pb");
  std::ostringstream out;
  // gs2 and gs4 are not set and shrink to [_], while gs3 has only a west direction and still shows
  // all five places, with M_ for the missing master.
  EXPECT_EQ(SyncStatusModeText(sync, out), "KN_DEFAULT: GS1[NI|SO|E_|W_|M3] GS2[_] GS3[N_|S_|E_|WI|M_] GS4[_]");
  // The configuration is one line ending in a newline and holds only the fields that are set.
  EXPECT_EQ(out.str(), "gs1 { sync_master_id { qcu: 3 } north: SD_INPUT south: SD_OUTPUT } gs3 { west: SD_INPUT }\n");
}

}  // namespace
}  // namespace qavo::cli
