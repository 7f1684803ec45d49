/*
 * Exercises AppendPackedMessage against real files and compares the packet byte for byte.
 * SetHeader fills the shared stored header, Pack lays out the message and packet files, opens them
 * on the numbers the function expects, calls it and returns the resulting packet. Expected packets
 * are built from kPacketHeader, Fixed for the 34 bytes of numbers and date, the NUL-ended names
 * and the text. A test that wants another header must change it before it calls Pack, because the
 * header is read from shared memory and not from the message file.
 */
#include "tarn/fidoproc/fido_packed.h"

#include <gtest/gtest.h>

#include "tarn/fidoproc/fido_header_text.h"
#include "tarn/fidoproc/fido_test_fixture.h"

namespace tarn {

namespace {

namespace smh = stored_message_header;

// Nonzero filler, so that a write into the packet header shows up and its bytes can't pass for an
// end marker.
const std::string kPacketHeader(58, 'P');
const std::string kEndMarker(4, '\0');
// The length is given because the date's own NUL belongs to the field: 19 characters and the NUL
// make 20 bytes.
const std::string kDate("07 Jan 93  14:05:09\0", 20);

class AppendPackedMessageTest : public FidoTestFixture {
 protected:
  void SetUp() override {
    FidoTestFixture::SetUp();
    SetHeader("Sysop", "Joe Sender", "Hello", 0x0181);
  }

  void SetHeader(const std::string& to, const std::string& from, const std::string& subject,
                 int16_t attribute) {
    StoredMessageHeaderBuffer& h = Shared.Fido.StoredMessageHeader;
    // Clearing first keeps bytes of an earlier, longer name from surviving behind a shorter one.
    h.Clear();
    SetHeaderText(h, smh::kToName, to);
    SetHeaderText(h, smh::kFromName, from);
    SetHeaderText(h, smh::kSubject, subject);
    SetHeaderText(h, smh::kDateTime, kDate);
    SetField(h, smh::kOriginNode, int16_t{200});
    SetField(h, smh::kDestinationNode, int16_t{300});
    SetField(h, smh::kOriginNet, int16_t{100});
    // A negative net shows that the 16 bits pass through unchanged: -2 must arrive as FE FF.
    SetField(h, smh::kDestinationNet, int16_t{-2});
    // Zone and point have no place in the packed header, so Fixed holds no trace of these two
    // values.
    SetField(h, smh::kOriginZone, int16_t{1});
    SetField(h, smh::kDestinationPoint, int16_t{5});
    SetField(h, smh::kAttribute, attribute);
  }

  // Packs a message with `text` into a packet holding `packet`; returns the
  // packet afterwards.
  std::string Pack(const std::string& text, const std::string& packet) {
    // Pack leaves file 2 open, so a second call in the same test must close it before reusing the
    // number. This closes file 9 as well, which is why it is opened again next.
    platform::CloseAllFiles();
    platform::OpenFile(Root + "/trace.log", platform::FileMode::kAppend,
                       platform::FileAccess::kWrite, 9, 0);
    // The header in the file is mere filler: an 'H' in the packet would mean that bytes were taken
    // from here and not from StoredMessageHeader.
    WriteFile(Netmail("1.msg"), std::string(smh::kLength, 'H') + text);
    WriteFile(Root + "/out.pkt", packet);
    platform::OpenFile(Netmail("1.msg"), platform::FileMode::kBinary, platform::FileAccess::kRead,
                       2, 0);
    // File positions count from 1, so this is the first text byte. With an empty text it lies one
    // past the end, and the copy loop doesn't run.
    platform::SeekFile(2, smh::kLength + 1);
    platform::OpenFile(Root + "/out.pkt", platform::FileMode::kBinary,
                       platform::FileAccess::kReadWrite, 3, 0);
    platform::OpenFile(Root + "/attach.lst", platform::FileMode::kAppend,
                       platform::FileAccess::kWrite, 4, 0);
    AppendPackedMessage();
    // The text must be read to its end, and the packet left where a further write would follow on.
    EXPECT_EQ(platform::FilePosition(2), platform::FileLength(2) + 1);
    EXPECT_EQ(platform::FilePosition(3), platform::FileLength(3) + 1);
    platform::CloseFile(3);
    platform::CloseFile(4);
    return ReadFile(Root + "/out.pkt");
  }

  // Seven words, low byte first, then the date: 14 + 20 = 34 bytes. For example, 300 becomes 2C
  // 01.
  static std::string Fixed(int16_t attribute) {
    std::string f;
    for (int16_t w : {int16_t{2}, int16_t{200}, int16_t{300}, int16_t{100}, int16_t{-2}, attribute,
                      int16_t{0}}) {
      f += static_cast<char>(w & 0xFF);
      f += static_cast<char>((w >> 8) & 0xFF);
    }
    return f + kDate;
  }
};

TEST_F(AppendPackedMessageTest, WritesOverTheEndMarker) {
  const std::string text = "Hello\r\r\n\r\n";
  const std::string packet = Pack(text + std::string(1, '\0'), kPacketHeader + kEndMarker);
  EXPECT_EQ(packet, kPacketHeader + Fixed(0x0181) + std::string("Sysop\0Joe Sender\0Hello\0", 23) +
                        text + std::string(1, '\0'));
  // The shared packed header keeps the same 34 bytes after the call.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Shared.Fido.PackedMessageHeader.data()), 34),
            Fixed(0x0181));
}

// The last four bytes are 't' and three NULs, one short of an end marker, so nothing may be
// overwritten.
TEST_F(AppendPackedMessageTest, AppendsWhenTheLastBytesAreNotAllNul) {
  const std::string previous =
      kPacketHeader + "text" + std::string(3, '\0');  // NUL, then 2 zero bytes
  const std::string packet = Pack("x", previous);
  EXPECT_EQ(packet.substr(0, previous.size()), previous);
  EXPECT_EQ(packet.substr(previous.size(), 34), Fixed(0x0181));
}

TEST_F(AppendPackedMessageTest, NeverWritesOverThePacketHeader) {
  // A packet of its header alone ends in zero fill; the message goes after it.
  const std::string header = std::string(38, 'P') + std::string(20, '\0');
  // 58 bytes are fewer than the 62 a header with an end marker needs, so the trailing zeros aren't
  // examined at all.
  const std::string packet = Pack("x", header);
  EXPECT_EQ(packet.substr(0, 58), header);
  EXPECT_EQ(packet.substr(58, 34), Fixed(0x0181));
  // Four NUL bytes right after the header are an end marker.
  EXPECT_EQ(Pack("x", header + kEndMarker).substr(58, 34), Fixed(0x0181));
  // The marker's four bytes are replaced, not kept, so both packets come out equally long.
  EXPECT_EQ(Pack("x", header + kEndMarker).size(), Pack("x", header).size());
}

TEST_F(AppendPackedMessageTest, EmptyTextGivesTheFixedPartAndNames) {
  EXPECT_EQ(Pack("", kPacketHeader + kEndMarker),
            kPacketHeader + Fixed(0x0181) + std::string("Sysop\0Joe Sender\0Hello\0", 23));
}

TEST_F(AppendPackedMessageTest, NamesStayWithinThePacketLimits) {
  // Each text is one character longer than the packet allows beside its NUL: 36 is cut to 35, and
  // 72 to 71.
  SetHeader(std::string(36, 'T'), std::string(36, 'F'), std::string(72, 'S'), 0x0181);
  const std::string packet = Pack("", kPacketHeader + kEndMarker);
  EXPECT_EQ(packet.substr(58 + 34), std::string(35, 'T') + '\0' + std::string(35, 'F') + '\0' +
                                        std::string(71, 'S') + '\0');
}

TEST_F(AppendPackedMessageTest, NamesEndAtTheirNulWithoutTrailingBlanks) {
  StoredMessageHeaderBuffer& h = Shared.Fido.StoredMessageHeader;
  SetHeader("Sysop   ", "Joe", "Subject", 0x0181);
  // The to-name takes offsets 0 to 7 and its NUL offset 8, so the junk starts just behind the NUL.
  std::memcpy(h.data() + smh::kToName.Offset + 9, "junk", 4);  // leftovers after the NUL
  std::memcpy(h.data() + smh::kFromName.Offset, std::string(34, 'F').c_str(), 34);
  std::memcpy(h.data() + smh::kFromName.Offset + 34, "  ", 2);  // cut at 35, then trimmed
  const std::string packet = Pack("", kPacketHeader + kEndMarker);
  EXPECT_EQ(packet.substr(58 + 34),
            std::string("Sysop\0", 6) + std::string(34, 'F') + '\0' + "Subject" + '\0');
}

TEST_F(AppendPackedMessageTest, CopiesLongTextsInBlocks) {
  std::string text;
  // The values run from 1 to 251 and repeat every 251 bytes, which doesn't divide 1024, so a
  // repeated or swapped block would show. 5000 bytes take four full blocks and one of 904.
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(i * 7 % 251 + 1);
  const std::string packet = Pack(text, kPacketHeader + kEndMarker);
  EXPECT_EQ(packet.substr(packet.size() - text.size()), text);
}

TEST_F(AppendPackedMessageTest, ListsAttachedFilesOfPrivateFileAttaches) {
  // Both the private bit (0x0001) and the attach bit (0x0010) are needed. 0x0181 lacks the second
  // and 0x0090 the first, while 0x0193 shows that further bits don't matter.
  struct Case {
    int16_t Attribute;
    bool Listed;
  } cases[] = {{0x0191, true}, {0x0193, true}, {0x0080, false}, {0x0181, false}, {0x0090, false}};
  for (const Case& c : cases) {
    // The list is opened for appending, so lines from the previous case would otherwise pile up.
    std::filesystem::remove(Root + "/attach.lst");
    SetHeader("Sysop", "Joe", "C:\\OUT\\BUNDLE.MO0", c.Attribute);
    Pack("x", kPacketHeader + kEndMarker);
    EXPECT_EQ(ReadFile(Root + "/attach.lst"), c.Listed ? "C:\\OUT\\BUNDLE.MO0\r\n" : "")
        << c.Attribute;
  }
}

// The 71-character limit holds for the packet only; the list gets the path with its 72nd
// character.
TEST_F(AppendPackedMessageTest, ListsAFullSubjectWhole) {
  SetHeader("Sysop", "Joe", std::string(72, 'p'), 0x0191);
  Pack("", kPacketHeader + kEndMarker);
  EXPECT_EQ(ReadFile(Root + "/attach.lst"), std::string(72, 'p') + "\r\n");
}

}  // namespace

}  // namespace tarn
