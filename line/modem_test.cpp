/*
 * Checks the connect line parser from a table, and the off-hook and time slice procedures by their
 * effects on the emulated PC. The peer shows DTR and the bytes sent, the captured console shows
 * the box, and the emulated BIOS counts released time slices.
 */
#include "tarn/line/modem.h"

#include "tarn/line/line_test_fixture.h"
#include "tarn/line/serial_port.h"
#include "tarn/pc/bios.h"

namespace tarn {

namespace {

class ModemTest : public LineTest {};

TEST_F(ModemTest, ParseConnectResult) {
  struct Case {
    const char* Line;
    int32_t CompareSpeed;
    const char* Connect;
    int32_t Speed;
  } cases[] = {
      {"CONNECT", 0, "300", 300},
      {"CONNECT 2400", 0, "2400", 2400},
      {"CONNECT 9600/HST", 0, "9600/HST", 14400},
      {"CONNECT 19200", 19200, "19200", 14400},
      {"CONNECT 19200", 38400, "19200", 19200},
      {"CONNECT 9600", 9600, "9600", 9600},
      {"CONNECT 14400/ARQ/V32", 0, "14400/ARQ/V32", 14400},
      {"NO CARRIER", 0, "ERROR", -1},
      {"connect 2400", 0, "ERROR", -1},
      {"CONNEC", 0, "ERROR", -1},
      {"", 0, "ERROR", -1},
  };
  // The compare speed is set anew for each case because ChannelRecord is shared and keeps the
  // previous one.
  for (const Case& c : cases) {
    SetField(Shared.Line.ChannelRecord, channel_record::kCompareSpeed, c.CompareSpeed);
    std::string connect = "unchanged";
    // The ERROR cases expect this -1 back, which proves that a rejected line leaves the speed
    // alone.
    int32_t speed = -1;
    ParseConnectResult(c.Line, connect, speed);
    EXPECT_EQ(connect, c.Connect) << c.Line;
    EXPECT_EQ(speed, c.Speed) << c.Line;
  }
}

TEST_F(ModemTest, OffHookWithTheSwitchOffOnlyRaisesDtr) {
  WireCallerLine();
  InstallSerialDriver(2, 0x2F8, 3, 0);
  // DTR is lowered first, so that finding it up afterwards can only come from TakeModemOffHook.
  SetDtr(0);
  TakeModemOffHook();
  EXPECT_TRUE(Peer.Dtr);
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "");
  EXPECT_EQ(Screen(), "");
}

TEST_F(ModemTest, OffHookWithTheSwitchOnShowsTheBoxAndSendsTheCommand) {
  pc::UseVirtualClock({2024, 3, 1, 10, 0, 0, 0.6});
  WireCallerLine();
  InstallSerialDriver(2, 0x2F8, 3, 0);
  SetField(Shared.MainConfigRecord, main_config_record::kModemOffHookSwitch, int16_t{1});
  TakeModemOffHook();
  // The closing "\r" is the EnterKeyText that the fixture sets.
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "ATH1M0\r");
  const std::string screen = Screen();
  // The code writes the frame as single code page 437 bytes, such as B3h; the captured console
  // holds them as Unicode characters.
  EXPECT_NE(screen.find("│ Modem Off-Hook │"), std::string::npos) << screen;
  EXPECT_NE(screen.find("┌────────────────┐"), std::string::npos) << screen;
  EXPECT_NE(screen.find("└────────────────┘"), std::string::npos) << screen;
}

TEST_F(ModemTest, LocalConsoleDoesNotGoOffHook) {
  // Channel 0 is the local console. The switch is on here, so the channel test alone has to stop
  // the command.
  WireCallerLine(0);
  SetField(Shared.MainConfigRecord, main_config_record::kModemOffHookSwitch, int16_t{1});
  TakeModemOffHook();
  EXPECT_EQ(Screen(), "");
  EXPECT_EQ(pc::PeerTakeReceived(Peer), "");
}

TEST_F(ModemTest, TimeSliceOnlyUnderAMultitasker) {
  // The fixture has cleared MainConfigRecord, so the multitasker switch is still off for this
  // first call.
  GiveUpTimeSlice();
  EXPECT_EQ(pc::TimeSliceReleaseCount(), 0u);
  SetField(Shared.MainConfigRecord, main_config_record::kMultitaskerSwitch, int16_t{1});
  GiveUpTimeSlice();
  EXPECT_EQ(pc::TimeSliceReleaseCount(), 1u);
}

}  // namespace

}  // namespace tarn
