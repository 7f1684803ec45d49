/*
 * Checks line speeds against the emulated UART at 2F8h and the emulated extended driver. The tests
 * set up the port through Shared.Line, call the speed procedures, then look at the registers or at
 * what the driver recorded, so both the way out and the way back are covered.
 */
#include "tarn/line/line_speed.h"

#include "tarn/line/line_test_fixture.h"
#include "tarn/pc/extended_serial.h"

namespace tarn {

namespace {

class LineSpeedTest : public LineTest {};

TEST_F(LineSpeedTest, UartDivisorRoundTrip) {
  WireCallerLine();
  // The divisor is 115200 / 2400 = 48, which fits in the low byte alone.
  SetLineSpeed(2400);
  const pc::UartRegisters& uart = *pc::UartAt(0x2F8);
  EXPECT_EQ(uart.DivisorLow, 48);
  EXPECT_EQ(uart.DivisorHigh, 0);
  EXPECT_EQ(uart.LineControl, 0x03);
  int32_t speed = 0;
  ReadLineSpeed(speed);
  EXPECT_EQ(speed, 2400);
  // Bit 80h opens the divisor latch. It must be off again after the read, or the data register's
  // address would still reach the divisor.
  EXPECT_EQ(uart.LineControl & 0x80, 0);

  // 115200 / 300 = 384 = 1 * 256 + 128, so this speed needs both latch bytes.
  SetLineSpeed(300);
  EXPECT_EQ(uart.DivisorLow, 128);
  EXPECT_EQ(uart.DivisorHigh, 1);
  ReadLineSpeed(speed);
  EXPECT_EQ(speed, 300);

  // Set by hand, so that the read is tested without SetLineSpeed: 115200 / 12 = 9600.
  pc::UartAt(0x2F8)->DivisorLow = 12;
  pc::UartAt(0x2F8)->DivisorHigh = 0;
  ReadLineSpeed(speed);
  EXPECT_EQ(speed, 9600);
}

// A speed of 0 or less changes nothing on any kind of port: no UART register
// is written and the extended driver is not called.
TEST_F(LineSpeedTest, NoSpeedChangesNothingOnEveryPortKind) {
  struct Case {
    int16_t PortKind;
    int32_t Speed;
  } cases[] = {{0, 0}, {0, -1}, {1, 0}, {1, -9600}, {2, 0}, {2, -1}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "PortKind " << c.PortKind << ", speed " << c.Speed);
    pc::ResetPc();
    WireCallerLine();
    pc::InstallEmulatedExtendedDriver(2);
    Shared.Line.PortKind = c.PortKind;
    // The extended driver numbers its ports from PortNumber - 8, so 9 is the emulated port 1
    // examined below.
    Shared.Line.PortNumber = 9;
    pc::UartRegisters& uart = *pc::UartAt(0x2F8);
    uart.DivisorLow = 12;
    uart.DivisorHigh = 0;
    // Differs from the 03h that setting a speed leaves, so a stray write would show.
    uart.LineControl = 0x1B;
    SetLineSpeed(c.Speed);
    EXPECT_EQ(uart.DivisorLow, 12);
    EXPECT_EQ(uart.DivisorHigh, 0);
    EXPECT_EQ(uart.LineControl, 0x1B);
    const pc::ExtendedPort& port = *pc::EmulatedExtendedPort(1);
    EXPECT_TRUE(port.Functions.empty());
    EXPECT_EQ(port.RateCode, -1);
  }
}

TEST_F(LineSpeedTest, ExtendedRateCodes) {
  struct Case {
    int32_t Speed, Code;
  } cases[] = {{1200, 4},  {2400, 5},   {4800, 6}, {9600, 7},   {19200, 8},
               {38400, 9}, {57600, 10}, {300, 2},  {115200, 2}, {14400, 2}};
  for (const Case& c : cases) {
    // No case expects -1, so a code that was not written would fail.
    int32_t code = -1;
    ExtendedRateCode(c.Speed, code);
    EXPECT_EQ(code, c.Code) << c.Speed;
  }
}

TEST_F(LineSpeedTest, ExtendedDriverSpeed) {
  pc::InstallEmulatedExtendedDriver(2);
  Shared.Line.PortKind = 2;
  Shared.Line.PortNumber = 9;
  SetLineSpeed(19200);
  const pc::ExtendedPort& port = *pc::EmulatedExtendedPort(1);
  EXPECT_EQ(port.RateCode, 8);
  EXPECT_EQ(port.LineFormat, 3);
  EXPECT_EQ(port.SpeedBx, 0);
}

}  // namespace

}  // namespace tarn
