// What the cable carries between the PC and its far end: every DTR, RTS and
// speed change, from the UART's registers and from the extended driver's
// calls, and the bound on bytes for a caller who does not take them.
#include "tarn/pc/serial_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tarn/pc/cpu.h"
#include "tarn/pc/extended_serial.h"
#include "tarn/pc/io_ports.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/pty_peer.h"
#include "tarn/pc/uart.h"

namespace tarn {

namespace pc {
namespace {

class SerialPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPc(); }
  void TearDown() override { ResetPc(); }
};

TEST_F(SerialPeerTest, TheUartTellsItsPeerEveryLineAndSpeedChange) {
  SerialPeer peer;
  AttachUart(0x3F8, 4, &peer);
  EXPECT_EQ(peer.Speed, 9600) << "the power-on divisor";
  PortOut(0x3FC, 0x0B);
  EXPECT_TRUE(peer.Dtr);
  EXPECT_TRUE(peer.Rts);
  // A DTR pulse, as the answer to a lost carrier gives it: the drop is seen
  // however short it is.
  PortOut(0x3FC, 0x0A);
  PortOut(0x3FC, 0x0B);
  EXPECT_EQ(peer.DtrDrops, 1u);
  EXPECT_EQ(peer.ModemLineChanges, 3u);
  PortOut(0x3FC, 0x0B);
  EXPECT_EQ(peer.ModemLineChanges, 3u) << "no change, no news";
  // The speed is told when the divisor latch closes, not between its two bytes.
  PortOut(0x3FB, 0x80);
  PortOut(0x3F8, 0x03);
  EXPECT_EQ(peer.Speed, 9600);
  PortOut(0x3F9, 0x00);
  PortOut(0x3FB, 0x03);
  EXPECT_EQ(peer.Speed, 38400);
  PortOut(0x3FB, 0x80);
  PortOut(0x3F8, 0x08);
  PortOut(0x3FB, 0x03);
  EXPECT_EQ(peer.Speed, 14400);
  EXPECT_EQ(peer.SpeedChanges, 3u);
}

TEST_F(SerialPeerTest, TheExtendedDriverTellsDtrAndSpeed) {
  SerialPeer peer;
  InstallEmulatedExtendedDriver(1);
  EmulatedExtendedPort(0)->Peer = &peer;
  Registers r;
  r.AX = 0x1300;
  CallInterrupt(0x14, r);
  EXPECT_TRUE(peer.Dtr);
  EXPECT_TRUE(peer.Rts) << "the driver keeps RTS up";
  r = Registers{};
  r.AX = 0x0B00;
  CallInterrupt(0x14, r);
  EXPECT_FALSE(peer.Dtr);
  struct Case {
    uint8_t Code;
    int32_t Speed;
  };
  for (const Case c : {Case{2, 300}, Case{5, 2400}, Case{7, 9600}, Case{9, 38400}, Case{10, 57600},
                       Case{11, 115200}}) {
    r = Registers{};
    r.AX = 0x0400;
    r.CX = static_cast<uint16_t>(0x0300 | c.Code);
    CallInterrupt(0x14, r);
    EXPECT_EQ(peer.Speed, c.Speed) << int{c.Code};
  }
}

TEST_F(SerialPeerTest, BytesForATerminalThatDoesNotReadAreBoundedAndCounted) {
  SerialPeer peer;
  if (!OpenPtyPeer(peer)) GTEST_SKIP() << "the host has no pseudo-terminals";
  const int terminal = ::open(peer.PtyName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  PumpPeer(peer);
  ASSERT_TRUE(peer.Carrier);
  // A megabyte for a terminal that reads nothing: the PC goes on at once.
  for (int i = 0; i < (1 << 20); ++i) PeerDeliver(peer, 'z');
  PumpPeer(peer);
  EXPECT_LE(peer.Outgoing.size(), kPeerOutgoingBound);
  EXPECT_GT(peer.DroppedOutgoing, 0u);
  ::close(terminal);
  PumpPeer(peer);
  EXPECT_FALSE(peer.Carrier);
  EXPECT_EQ(peer.Outgoing, "") << "a terminal that went away loses what it did not take";
  ClosePeer(peer);
  EXPECT_EQ(peer.PtyMaster, -1);
}

}  // namespace
}  // namespace pc

}  // namespace tarn
