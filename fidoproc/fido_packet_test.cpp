/*
 * Checks the packet's frame and then a whole packet. The first test fixes the clock and compares
 * header and end byte for byte for several addresses, dates and passwords. The second runs
 * OpenPacket, AppendPackedMessage twice and ClosePacket in the order a caller must keep, over an
 * older and longer file of the same name.
 */
#include "tarn/fidoproc/fido_packet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tarn/fidoproc/fido_packed.h"
#include "tarn/fidoproc/fido_test_fixture.h"
#include "tarn/platform/clock.h"

namespace tarn {

namespace {

namespace smh = stored_message_header;

// Two bytes of a 16-bit little-endian word.
std::string Word(int value) {
  // The braces build the string from two characters, so zero bytes are kept: 400 gives 90 01.
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

class PacketTest : public FidoTestFixture {
 protected:
  void SetUp() override {
    FidoTestFixture::SetUp();
    Shared.Fido.OwnFidoAddress = "1:100/200";
  }
  void TearDown() override {
    // Hands the real clock back, so that a fixed time doesn't leak into later tests.
    platform::SetClockForTesting(std::nullopt);
    FidoTestFixture::TearDown();
  }
  std::string Packet() const { return Root + "/out.pkt"; }
};

// The cases pin down the less obvious rules: months count from 0, a password is cut to eight
// characters or filled with NULs, and the point in "1:100/300.7" leaves no trace.
TEST_F(PacketTest, HeaderLaysOutBothNodesTheTimeAndThePassword) {
  struct Case {
    const char* Name;
    platform::LocalTime Now;
    std::string Destination, Password;
    std::string Expected;  // the 58 bytes, spelled out field by field
  } cases[] = {
      {"in January, with a password",
       {1993, 1, 7, 14, 5, 9, 0.5},
       "2:300/400",
       "secret",
       Word(200) + Word(400) + Word(1993) + Word(0) + Word(7) + Word(14) + Word(5) + Word(9) +
           Word(0) + Word(2) + Word(100) + Word(300) + "\xFE" + std::string(1, '\0') +
           std::string("secret\0\0", 8) + Word(1) + Word(2) + std::string(20, '\0')},
      {"in December, a password cut to eight",
       {2026, 12, 31, 23, 59, 58, 0.0},
       "1:100/300.7",
       "123456789",
       Word(200) + Word(300) + Word(2026) + Word(11) + Word(31) + Word(23) + Word(59) + Word(58) +
           Word(0) + Word(2) + Word(100) + Word(100) + "\xFE" + std::string(1, '\0') + "12345678" +
           Word(1) + Word(1) + std::string(20, '\0')},
      {"no password, large numbers",
       {2000, 2, 29, 0, 0, 0, 0.0},
       "3:32000/32767",
       "",
       Word(200) + Word(32767) + Word(2000) + Word(1) + Word(29) + Word(0) + Word(0) + Word(0) +
           Word(0) + Word(2) + Word(100) + Word(32000) + "\xFE" + std::string(1, '\0') +
           std::string(8, '\0') + Word(1) + Word(3) + std::string(20, '\0')},
  };
  // The cases share one file name, so each after the first also replaces a closed packet.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Guards the expectation itself: twelve words before the product code, two single bytes, eight
    // for the password, two zone words and 20 of fill make 58.
    ASSERT_EQ(c.Expected.size(), 58u);
    platform::SetClockForTesting(c.Now);
    OpenPacket(Packet(), c.Destination, c.Password);
    // Positions count from 1, so 59 is where the first message would start.
    EXPECT_EQ(platform::FilePosition(kPacketFileNumber), 59);
    ClosePacket();
    EXPECT_FALSE(platform::IsFileOpen(kPacketFileNumber));
    const std::string packet = ReadFile(Packet());
    EXPECT_EQ(packet, c.Expected + std::string(2, '\0'));
    // The shared header must still match after the packet is closed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Shared.Fido.PacketHeader.data()), 58),
              c.Expected);
  }
}

// Between the header and the end, the messages: the first one starts right
// after the header (its zero fill is no end marker), and an old packet of
// the same name leaves nothing behind.
TEST_F(PacketTest, MessagesLieBetweenTheHeaderAndTheEnd) {
  platform::SetClockForTesting(platform::LocalTime{1993, 1, 7, 14, 5, 9, 0.5});
  // 500 bytes are more than the new packet's 168, so leftovers would show at its end.
  WriteFile(Packet(), std::string(500, 'x'));
  StoredMessageHeaderBuffer& h = Shared.Fido.StoredMessageHeader;
  // Numbers and date stay zero, which is why 32 NULs follow the type word in the expected message.
  h.Clear();
  std::memcpy(h.data() + smh::kToName.Offset, "Sysop", 5);
  std::memcpy(h.data() + smh::kFromName.Offset, "Joe", 3);
  std::memcpy(h.data() + smh::kSubject.Offset, "Hi", 2);
  const std::string text("Hello\r\0", 7);
  WriteFile(Netmail("1.msg"), std::string(reinterpret_cast<const char*>(h.data()), 190) + text);

  OpenPacket(Packet(), "1:100/300", "");
  for (int i = 0; i < 2; ++i) {
    // Reopened for each round, because AppendPackedMessage reads file 2 to its end. The second
    // message follows the first without a gap, as one NUL at the end of the text is no end marker.
    platform::OpenFile(Netmail("1.msg"), platform::FileMode::kBinary, platform::FileAccess::kRead,
                       2, 0);
    platform::SeekFile(2, smh::kLength + 1);
    AppendPackedMessage();
    platform::CloseFile(2);
  }
  ClosePacket();

  const std::string packet = ReadFile(Packet());
  const std::string message =
      Word(2) + std::string(32, '\0') + std::string("Sysop\0Joe\0Hi\0", 13) + text;
  // A message takes 34 + 13 + 7 = 54 bytes, so the packet has 58 + 108 + 2 = 168.
  ASSERT_EQ(packet.size(), 58 + 2 * message.size() + 2);
  EXPECT_EQ(packet.substr(18, 2), Word(2)) << "the packet type";
  EXPECT_EQ(packet.substr(58, 2), Word(2)) << "the first message's type";
  EXPECT_EQ(packet.substr(58 + 34, 13), message.substr(34, 13));
  // The second message's names start at 58 + 54 + 34 = 146.
  EXPECT_EQ(packet.substr(58 + message.size() + 34, 13), message.substr(34, 13));
  EXPECT_EQ(packet.substr(packet.size() - 2), std::string(2, '\0'));
  EXPECT_EQ(packet.find('x'), std::string::npos) << "the old packet's bytes stayed";
}

}  // namespace

}  // namespace tarn
