// The Fido procedures against an independent FTS-0001 implementation: the
// tosser crashmail (Debian package crashmail) reads the stored messages and
// packets written here, and writes the messages read here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "tarn/fidoproc/fido_address_resolve.h"
#include "tarn/fidoproc/fido_header_text.h"
#include "tarn/fidoproc/fido_import.h"
#include "tarn/fidoproc/fido_message_write.h"
#include "tarn/fidoproc/fido_packed.h"
#include "tarn/fidoproc/fido_packet.h"
#include "tarn/fidoproc/fido_test_fixture.h"
#include "tarn/platform/clock.h"
#include "tarn/records/coding.h"

namespace tarn {

namespace {

namespace smh = stored_message_header;

// Returns the first PATH directory that holds an executable `crashmail`, not the path of the
// program, because RunPeer appends either crashmail or crashwrite to it. An unset PATH falls back
// to two standard directories. An empty result means the peer was not found, and SetUp then skips
// the test.
std::string FindPeer() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path == nullptr ? "/usr/bin:/bin" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/crashmail";
    if (access(candidate.c_str(), X_OK) == 0) return dir;
  }
  return "";
}

// Wraps a word in single quotes so that the shell keeps blanks and special characters as they are.
// The text must not contain a single quote, which would end the quoting early.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// One message of a packet, as the packet holds it.
struct PacketMessage {
  // The order follows the packed message's header, since ReadPacket fills these numbers by
  // position from offsets 2, 4, 6, 8 and 10. Reordering them here would swap values without a
  // compile error.
  int16_t OriginNode, DestinationNode, OriginNet, DestinationNet, Attribute;
  std::string To, From, Subject, Text;
};

// Reads a type 2 packet by the FTS-0001 layout, independently of the
// procedures under test.
std::vector<PacketMessage> ReadPacket(const std::string& bytes) {
  std::vector<PacketMessage> messages;
  // Messages start right behind the 58-byte packet header, which is skipped unread.
  size_t at = 58;
  const auto word = [&bytes](size_t p) {
    return coding::DecodeFixed16(reinterpret_cast<const uint8_t*>(bytes.data()) + p);
  };
  // Takes one NUL-ended string and moves `at` behind its NUL, so that successive calls walk the
  // strings in packet order. Each string must have its NUL.
  const auto text = [&bytes, &at]() {
    const size_t end = bytes.find('\0', at);
    std::string s = bytes.substr(at, end - at);
    at = end + 1;
    return s;
  };
  // Each message opens with the word 2, and the zero word that ends a packet stops the loop. The
  // length is tested first so that no word is fetched past the last byte.
  while (at + 2 <= bytes.size() && word(at) == 2) {
    PacketMessage m{
        word(at + 2), word(at + 4), word(at + 6), word(at + 8), word(at + 10), "", "", "", ""};
    // 34 bytes are seven words (14 bytes) and the 20-byte date; the strings follow at once.
    at += 34;
    // The packet holds the to-name before the from-name, so the order of these four calls is part
    // of the format.
    m.To = text();
    m.From = text();
    m.Subject = text();
    m.Text = text();
    messages.push_back(m);
  }
  return messages;
}

// An FTS-0001 packet header from one node to another, without password.
std::string PacketHeader(int16_t from_zone, int16_t from_net, int16_t from_node, int16_t to_zone,
                         int16_t to_net, int16_t to_node) {
  // Whatever is not set below stays zero, the password field included.
  std::string h(58, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(h.data());
  // These fill offsets 0 to 23. The month counts from 0, so the date is 7 January 1993, 14:05:09,
  // the same moment as the fixed clock in SetUp. The 2 in tenth place, at offset 18, is the packet
  // type.
  const int16_t words[] = {from_node, to_node, 1993, 0, 7, 14, 5, 9, 0, 2, from_net, to_net};
  for (int i = 0; i < 12; ++i) coding::EncodeFixed16(b + 2 * i, words[i]);
  // The zones lie apart from the run of twelve words, at offsets 34 and 36.
  coding::EncodeFixed16(b + 34, from_zone);
  coding::EncodeFixed16(b + 36, to_zone);
  return h;
}

// Runs the real peer as a child process. The procedures under test and the peer exchange data
// through files below Root, and a test judges the outcome by the peer's log, its packets and its
// stored messages.
class FidoPeerTest : public FidoTestFixture {
 protected:
  void SetUp() override {
    FidoTestFixture::SetUp();
    PeerBin = FindPeer();
    // GTEST_SKIP returns from SetUp, so the settings below are not made and the test body does not
    // run. TearDown runs all the same.
    if (PeerBin.empty()) {
      GTEST_SKIP() << "the FTS-0001 peer crashmail is not installed (Debian package crashmail)";
    }
    // A fixed moment makes the date in a packet header predictable: the packet writer test looks
    // for "07-Jan-93 14:05:09" in the peer's log.
    platform::SetClockForTesting(platform::LocalTime{1993, 1, 7, 14, 5, 9, 0.5});
    // The expected strings of the tests repeat these values: the address in the MSGID, SEEN-BY and
    // origin lines, and "Test BBS" in the origin line. The GENERAL.NET lines start with the
    // network number 3.
    Shared.Fido.OwnFidoAddress = "1:100/200";
    Shared.NetworkNumber = 3;
    SetField(Shared.MainConfigRecord, main_config_record::kSystemName, "Test BBS");
  }
  void TearDown() override {
    // Drops the fixed time so that it does not outlast the test.
    platform::SetClockForTesting(std::nullopt);
    FidoTestFixture::TearDown();
  }

  // A peer system in `name`: its own directories, its address and one linked
  // node (whose packets must carry `password`, when there is one), a netmail
  // area in `netmail` and the echo area SOME.ECHO.
  std::string Peer(const std::string& name, const std::string& aka, const std::string& node,
                   const std::string& netmail, const std::string& password = "") {
    const std::string dir = Root + "/" + name;
    // The empty entry stands for the peer's own directory. `netmail` is not created here, so a
    // test that depends on it has to provide it.
    for (const char* sub : {"", "/in", "/out", "/tmp", "/pkt", "/echo", "/bad"}) {
      std::filesystem::create_directories(dir + sub);
    }
    // The ROUTE line sends netmail for any address to the one linked node, so even mail for
    // another zone ends up in that node's packet. Packets come in through /in and leave through
    // /out. IMPORTSEENBY keeps the SEEN-BY lines in tossed messages, where the echomail test looks
    // for them. LOGFILE names the file that RunPeer returns.
    WriteFile(dir + "/crashmail.prefs", "SYSOP \"Peer Sysop\"\nLOGFILE \"" + dir +
                                            "/crashmail.log\"\nLOGLEVEL 6\n"
                                            "DUPEFILE \"" +
                                            dir + "/dupes\" 200\nDUPEMODE BAD\nSTATSFILE \"" + dir +
                                            "/stats\"\n"
                                            "DEFAULTZONE 1\nINBOUND \"" +
                                            dir + "/in\"\nOUTBOUND \"" + dir +
                                            "/out\"\n"
                                            "TEMPDIR \"" +
                                            dir + "/tmp\"\nCREATEPKTDIR \"" + dir +
                                            "/pkt\"\n"
                                            "PACKETDIR \"" +
                                            dir +
                                            "/out\"\nIMPORTSEENBY\nFORCEINTL\n"
                                            "AKA " +
                                            aka + "\nNODE " + node + " \"\" \"" + password +
                                            "\"\n"
                                            "ROUTE \"*:*/*.*\" \"" +
                                            node + "\" " + aka +
                                            "\n"
                                            "NETMAIL \"NETMAIL\" " +
                                            aka + " MSG \"" + netmail +
                                            "\"\n"
                                            "AREA \"BAD\" " +
                                            aka + " MSG \"" + dir +
                                            "/bad\"\n"
                                            "AREA \"SOME.ECHO\" " +
                                            aka + " MSG \"" + dir + "/echo\"\nEXPORT " + node +
                                            "\n");
    return dir;
  }

  // Runs the peer with `arguments`; returns what it logged.
  std::string RunPeer(const std::string& dir, const std::string& program,
                      const std::string& arguments) {
    // Input from /dev/null keeps the peer from waiting at a prompt. Screen output goes to a file
    // of its own, apart from the log.
    const std::string command = Quoted(PeerBin + "/" + program) + " " + arguments + " >" +
                                Quoted(dir + "/screen.txt") + " 2>&1 </dev/null";
    // A failed run is recorded with EXPECT, so the log is still returned and the caller can print
    // it.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFile(dir + "/crashmail.log");
  }
  // SETTINGS points crashmail to the preferences written by Peer. Tests start crashwrite through
  // RunPeer directly, as it is given other arguments.
  std::string RunCrashmail(const std::string& dir, const std::string& arguments) {
    return RunPeer(dir, "crashmail",
                   "SETTINGS " + Quoted(dir + "/crashmail.prefs") + " " + arguments);
  }

  // `kind` is "EMAIL" for netmail, which carries an address, or an area's short name for echomail,
  // which is written with an empty one. `to` may end in a switch such as " /c" or " /f". The text
  // length is left to WriteMessage, so SetMail comes first.
  void SetMail(const std::string& kind, const std::string& to, const std::string& address,
               const std::string& subject, const std::string& attached = "") {
    MailRecordBuffer& m = Shared.MailRecord;
    // The record is shared, and some tests write several mails through it; clearing it removes
    // what the mail before left behind.
    m.Clear();
    SetField(m, mail_record::kMailKind, kind);
    SetField(m, mail_record::kFrom, "Joe Sender");
    SetField(m, mail_record::kTo, to);
    SetField(m, mail_record::kFidoAddress, address);
    SetField(m, mail_record::kSubject, subject);
    // Name and path go to separate fields: an attached Root/report.zip gives "report.zip" here and
    // the whole path below. Without an attachment both stay empty.
    SetField(m, mail_record::kAttachedFileName,
             std::filesystem::path(attached).filename().string());
    SetField(m, mail_record::kAttachedFilePath, attached);
  }

  // Writes the mail in MailRecord with `text`; returns the message file's name.
  std::string WriteMessage(const std::string& text) {
    // File 1 carries the text to WriteFidoMessage, so the number is freed before it is opened
    // anew.
    platform::CloseFile(1);
    WriteFile(Root + "/text.bin", text);
    platform::OpenFile(Root + "/text.bin", platform::FileMode::kBinary, platform::FileAccess::kRead,
                       1, 0);
    // The length must equal the bytes in text.bin, and it has to be set after SetMail, which
    // clears the record.
    SetField(Shared.MailRecord, mail_record::kTextLength, static_cast<int32_t>(text.size()));
    WriteFidoMessage();
    platform::CloseFile(1);
    // Read after the write, when LastMessageNumber is the number of the new message. With 0 before
    // the call and 1.msg present, the result is 2.msg.
    return Netmail(std::to_string(Shared.Fido.LastMessageNumber) + ".msg");
  }

  // Opens a stored message as file 2 standing on its text, its header read.
  int32_t OpenStoredMessage(const std::string& name) {
    // File 2 stays open on return, because packing and address resolving go on from it; the next
    // call closes it.
    platform::CloseFile(2);
    platform::OpenFile(name, platform::FileMode::kBinary, platform::FileAccess::kRead, 2, 0);
    // Positions count from 1, so after this read the file stands at kLength + 1, the first byte of
    // the text. The header lands in the shared buffer, where a test can still change it before the
    // message is packed.
    platform::GetBytes(2, 1, Shared.Fido.StoredMessageHeader.data(), smh::kLength);
    // The length of the text alone, without the header.
    return static_cast<int32_t>(platform::FileLength(2) - smh::kLength);
  }

  // The directory of the peer's programs, as FindPeer returned it.
  std::string PeerBin;
};

// The message the peer's own header holds for the area message `n` of a
// *.msg area, as its from, to and subject texts.
struct StoredNames {
  std::string From, To, Subject;
  int16_t Attribute;
  std::string Text;
};

// `bytes` must hold at least one whole header, since copy_n does not check. Everything behind the
// header becomes Text, control lines included.
StoredNames ReadStored(const std::string& bytes) {
  StoredMessageHeaderBuffer h;
  std::copy_n(bytes.begin(), smh::kLength, h.Bytes.begin());
  return StoredNames{HeaderTextToNul(h, smh::kFromName), HeaderTextToNul(h, smh::kToName),
                     HeaderTextToNul(h, smh::kSubject), GetField(h, smh::kAttribute),
                     bytes.substr(smh::kLength)};
}

// The peer acts as this system's own tosser: its address is 1:100/200, and it scans the directory
// where WriteFidoMessage stores netmail. Each case follows one mail from the mail record through
// the stored message into an outbound packet, which ReadPacket takes apart.
TEST_F(FidoPeerTest, PeerExportsNetmailFromTheNetmailDirectory) {
  struct Case {
    const char* Name;
    const char* Own;
    const char* To;
    const char* Address;
    bool Attach;
    const char* Logged;   // the peer's "Exporting message" line, from "to" on
    // The extension shows the kind of delivery: "out" for normal mail, "cut" for crash mail, "dut"
    // for the file attach.
    const char* Flavour;  // the outbound packet's extension
    // The FMPT row splits its literal in two because the F would otherwise be read as one more hex
    // digit of \x01.
    const char* Kludges;  // lines the peer's packet must carry
    // Compared under the mask 0x0013: private 0x0001, crash 0x0002 and file attached 0x0010. Crash
    // mail thus gives 0x0003 and an attach 0x0011. The file request bit, 0x0800, lies outside the
    // mask, so that row expects plain 0x0001.
    int16_t Attribute;    // bits of the packed attribute the peer kept
  } cases[] = {
      {"plain", "1:100/200", "Sysop", "1:100/300", false, "to \"Sysop\" at 1:100/300", "out",
       "\x01INTL 1:100/300 1:100/200\r", 0x0001},
      {"crash", "1:100/200", "Sysop /c", "1:100/300", false, "to \"Sysop\" at 1:100/300", "cut",
       "\x01INTL 1:100/300 1:100/200\r", 0x0003},
      {"zone", "1:100/200", "Sysop", "2:300/400", false, "to \"Sysop\" at 2:300/400", "out",
       "\x01INTL 2:300/400 1:100/200\r", 0x0001},
      {"to a point", "1:100/200", "Sysop", "1:100/300.7", false, "to \"Sysop\" at 1:100/300.7",
       "out", "\x01TOPT 7\r", 0x0001},
      {"from a point", "1:100/200.5", "Sysop", "1:100/300", false, "to \"Sysop\" at 1:100/300",
       "out",
       "\x01"
       "FMPT 5\r",
       0x0001},
      {"file request", "1:100/200", "Sysop /f", "1:100/300", false, "to \"Sysop\" at 1:100/300",
       "out", "\x01INTL 1:100/300 1:100/200\r", 0x0001},
      {"file attach", "1:100/200", "Sysop", "1:100/300", true, "to \"Sysop\" at 1:100/300", "dut",
       "\x01INTL 1:100/300 1:100/200\r", 0x0011},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts with an empty netmail directory and a new peer, so the message is 2.msg
    // again, and no log line or packet from the case before can satisfy a check.
    std::filesystem::remove_all(Netmail(""));
    std::filesystem::create_directory(Netmail(""));
    std::filesystem::remove_all(Root + "/peer");
    const std::string peer = Peer("peer", "1:100/200", "1:100/300", Root + "/netmail");
    // The peer keeps its high-water mark in 1.msg and never exports it.
    WriteFile(Netmail("1.msg"), std::string(smh::kLength, '\0'));
    // Without this reset the number would carry over from the case before, and the name expected
    // below would not hold.
    Shared.Fido.LastMessageNumber = 0;
    Shared.Fido.OwnFidoAddress = c.Own;
    const std::string attached = Root + "/report.zip";
    WriteFile(attached, "attached data");
    SetMail("EMAIL", c.To, c.Address, "Hello", c.Attach ? attached : "");
    const std::string message = WriteMessage("Hello there\r\nSecond line\r\n");
    ASSERT_EQ(message, Netmail("2.msg"));

    const std::string log = RunCrashmail(peer, "SCAN");
    EXPECT_NE(log.find("Exporting message #2 from \"Joe Sender\" " + std::string(c.Logged)),
              std::string::npos)
        << log;
    // The peer marks what it exported as sent.
    EXPECT_EQ(ReadStored(ReadFile(message)).Attribute & 0x0008, 0x0008);

    // The name is the linked node in hex: net 100 is 0064 and node 300 is 012c. The case for
    // 2:300/400 lands here too, because of the ROUTE line.
    const std::string packet_name = peer + "/out/0064012c." + c.Flavour;
    ASSERT_TRUE(Exists(packet_name)) << log;
    const std::vector<PacketMessage> packed = ReadPacket(ReadFile(packet_name));
    ASSERT_EQ(packed.size(), 1u);
    const PacketMessage& m = packed[0];
    EXPECT_EQ(m.From, "Joe Sender");
    EXPECT_EQ(m.To, "Sysop");
    // With an attachment the subject carries the file name; the subject that was typed moves into
    // the text, which the last check of the loop looks for.
    EXPECT_EQ(m.Subject, c.Attach ? "report.zip" : "Hello");
    // The own address 1:100/200.5 gives the same net and node, as these words have no room for a
    // point; the FMPT line carries the 5.
    EXPECT_EQ(m.OriginNet, 100);
    EXPECT_EQ(m.OriginNode, 200);
    // Other bits are masked out, so a case says nothing about them.
    EXPECT_EQ(m.Attribute & 0x0013, c.Attribute);
    EXPECT_NE(m.Text.find(c.Kludges), std::string::npos) << m.Text;
    // The MSGID holds the own address in full, so the point case expects 1:100/200.5 here and in
    // the origin line.
    EXPECT_NE(m.Text.find("\x01MSGID: " + std::string(c.Own) + " 10"), std::string::npos);
    // Each CR LF pair of the text arrives as a single CR, and an empty line separates the text
    // from the tear line.
    EXPECT_NE(m.Text.find("Hello there\rSecond line\r\r--- TPURG 5.60.00\r * Origin: Test BBS (" +
                          std::string(c.Own) + ")\r"),
              std::string::npos)
        << m.Text;
    if (c.Attach) {
      // The file itself is listed beside the packet, under the same hex name with the extension
      // dlo.
      EXPECT_NE(ReadFile(peer + "/out/0064012c.dlo").find("report.zip"), std::string::npos);
      // The typed subject opens the text, underlined with one "=" per character: five for "Hello".
      // The MSGID follows after an empty line.
      EXPECT_NE(m.Text.find("Hello\r=====\r\r\x01MSGID"), std::string::npos) << m.Text;
    }
  }
}

// Here the peer is the other system, 1:100/300, and receives what 1:100/200 packs. The test writes
// the packet header and end marker by hand, so that only the packing of the messages comes from
// the procedures under test.
TEST_F(FidoPeerTest, PeerTossesEchomailPackedIntoAPacket) {
  const std::string peer = Peer("peer", "1:100/300", "1:100/200", Root + "/peer-netmail");
  std::filesystem::create_directory(Root + "/peer-netmail");
  // Slot 0 is not used, so one area needs two slots. The texts are padded as LoadAreas leaves
  // them: the tag to 80 characters (9 + 71), the short name to 8.
  Shared.Fido.AreaTable.resize(2);
  Shared.Fido.AreaTable[1] = AreaEntry{"SOME.ECHO" + std::string(71, ' '), "GENERAL ", "N"};
  Shared.Fido.AreaCount = 1;
  WriteFile(Mail("GENERAL.NET"), "3=SOME.ECHO 1:100/300\r\n");

  SetMail("GENERAL", "All", "", "Echo subject");
  const std::string first = WriteMessage("Hello echo\r\nSecond line\r\n");
  // 36 characters are one more than the peer accepts for a name, as
  // PeerRejectsAPacketWithAFullLengthName shows.
  SetMail("GENERAL", std::string(36, 'T'), "", "Long names");
  const std::string second = WriteMessage("Long names follow.\r");

  // The packet: its header, the two messages, the end marker.
  const std::string packet = peer + "/in/0000abcd.pkt";
  WriteFile(packet, PacketHeader(1, 100, 200, 1, 100, 300));
  // The header is already in the file; file 3 is opened for reading and writing so that the
  // messages can be added behind it.
  platform::OpenFile(packet, platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 3, 0);
  platform::OpenFile(Root + "/attach.lst", platform::FileMode::kOutput,
                     platform::FileAccess::kWrite, 4, 0);
  OpenStoredMessage(first);
  AppendPackedMessage();
  OpenStoredMessage(second);
  // A 72-character subject, as another program may have stored it.
  std::memset(Shared.Fido.StoredMessageHeader.data() + smh::kSubject.Offset, 'S', 72);
  AppendPackedMessage();
  // Positions count from 1, so length + 1 appends the zero word that ends the packet.
  platform::PutBytes(3, platform::FileLength(3) + 1, reinterpret_cast<const uint8_t*>("\0\0"), 2);
  platform::CloseFile(2);
  // The packet must be closed before the peer, a separate process, reads it.
  platform::CloseFile(3);
  platform::CloseFile(4);

  const std::string log = RunCrashmail(peer, "TOSS");
  EXPECT_NE(log.find("Area SOME.ECHO -- 2 messages"), std::string::npos) << log;
  // The peer renames a packet it refuses to .bad, so neither the log nor the directory may show
  // that.
  EXPECT_EQ(log.find("Renaming"), std::string::npos) << log;
  EXPECT_FALSE(Exists(packet + ".bad"));

  std::vector<StoredNames> tossed;
  // Looks at three numbers so that the test does not depend on whether the peer starts at 1.msg or
  // 2.msg; exactly two messages must be there.
  for (int n = 1; n <= 3; ++n) {
    const std::string name = peer + "/echo/" + std::to_string(n) + ".msg";
    if (Exists(name)) tossed.push_back(ReadStored(ReadFile(name)));
  }
  ASSERT_EQ(tossed.size(), 2u);
  EXPECT_EQ(tossed[0].From, "Joe Sender");
  EXPECT_EQ(tossed[0].To, "All");
  EXPECT_EQ(tossed[0].Subject, "Echo subject");
  const std::string& text = tossed[0].Text;
  EXPECT_NE(text.find("\x01MSGID: 1:100/200 10"), std::string::npos) << text;
  EXPECT_NE(text.find("Hello echo\rSecond line\r\r--- TPURG 5.60.00\r * Origin: Test BBS "
                      "(1:100/200)\r"),
            std::string::npos)
      << text;
  // The peer read our SEEN-BY and PATH and added itself to them.
  EXPECT_NE(text.find("SEEN-BY: 100/200 300\r"), std::string::npos) << text;
  EXPECT_NE(text.find("\x01PATH: 100/200 300\r"), std::string::npos) << text;
  // Both texts arrive one character short of their full fields: 36 become 35, and 72 become 71.
  EXPECT_EQ(tossed[1].To, std::string(35, 'T'));
  EXPECT_EQ(tossed[1].Subject, std::string(71, 'S'));
}

// A packet framed by OpenPacket and ClosePacket is tossed whole: the header
// names this node to the peer, with the session password where the peer
// wants one; a wrong password makes the peer refuse the packet.
TEST_F(FidoPeerTest, PeerTossesAPacketOpenedAndClosedByThePacketWriter) {
  struct Case {
    const char* Name;
    const char* Wanted;  // by the peer
    const char* Given;   // in the packet
    bool Tossed;
  } cases[] = {
      {"no password", "", "", true},
      {"the agreed password", "SECRET", "SECRET", true},
      {"a wrong password", "SECRET", "GUESS", false},
  };
  // The two messages are written once and packed again for each case, so they carry the same
  // MSGIDs every time.
  Shared.Fido.AreaTable.resize(2);
  Shared.Fido.AreaTable[1] = AreaEntry{"SOME.ECHO" + std::string(71, ' '), "GENERAL ", "N"};
  Shared.Fido.AreaCount = 1;
  WriteFile(Mail("GENERAL.NET"), "3=SOME.ECHO 1:100/300\r\n");
  SetMail("GENERAL", "All", "", "First");
  const std::string first = WriteMessage("Hello echo\r\n");
  SetMail("GENERAL", "All", "", "Second");
  const std::string second = WriteMessage("Second echo\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new peer also means a new duplicate file; otherwise the second case would offer messages
    // that the peer had already seen.
    std::filesystem::remove_all(Root + "/peer");
    const std::string peer =
        Peer("peer", "1:100/300", "1:100/200", Root + "/peer-netmail", c.Wanted);
    std::filesystem::create_directories(Root + "/peer-netmail");
    const std::string packet = peer + "/in/0000abcd.pkt";
    // OpenPacket and ClosePacket take the place of the handmade header and end marker in the test
    // before. The messages have to be appended between the two calls.
    OpenPacket(packet, "1:100/300", c.Given);
    platform::OpenFile(Root + "/attach.lst", platform::FileMode::kOutput,
                       platform::FileAccess::kWrite, 4, 0);
    for (const std::string& message : {first, second}) {
      OpenStoredMessage(message);
      AppendPackedMessage();
      platform::CloseFile(2);
    }
    // Comes before the peer is started, which needs the finished packet.
    ClosePacket();
    platform::CloseFile(4);

    const std::string log = RunCrashmail(peer, "TOSS");
    // The peer read the header's origin and its date and time.
    EXPECT_NE(log.find("Tossing 0000abcd.pkt (1K) from 1:100/200.0 (07-Jan-93 14:05:09)"),
              std::string::npos)
        << log;
    if (c.Tossed) {
      EXPECT_NE(log.find("Area SOME.ECHO -- 2 messages"), std::string::npos) << log;
      EXPECT_FALSE(Exists(packet + ".bad")) << log;
      // With two messages tossed, 2.msg exists whether the peer numbers them from 1 or from 2.
      EXPECT_TRUE(Exists(peer + "/echo/2.msg")) << log;
    } else {
      // After a wrong password nothing may reach the area, not even the first message.
      EXPECT_EQ(log.find("Area SOME.ECHO"), std::string::npos) << log;
      EXPECT_NE(log.find("Wrong password"), std::string::npos) << log;
      EXPECT_FALSE(Exists(peer + "/echo/2.msg")) << log;
    }
  }
}

TEST_F(FidoPeerTest, PeerRejectsAPacketWithAFullLengthName) {
  // Why the packed names stop one short of their fields: the same message
  // with a 36-character to-name makes the peer refuse the whole packet.
  const std::string peer = Peer("peer", "1:100/300", "1:100/200", Root + "/peer-netmail");
  // Built by hand, because AppendPackedMessage would shorten the name. 34 bytes hold the seven
  // words and the date; the words left at zero do not matter here.
  std::string message(34, '\0');
  coding::EncodeFixed16(reinterpret_cast<uint8_t*>(message.data()), 2);
  // The explicit length of 20 keeps the NUL behind the 19 characters of the date.
  message.replace(14, 20, std::string("07 Jan 93  14:05:09\0", 20));
  message += std::string(36, 'T') + '\0' + "Joe" + '\0' + "Subject" + '\0' +
             "AREA:SOME.ECHO\rText\r" + '\0';
  const std::string packet = peer + "/in/0000abce.pkt";
  WriteFile(packet, PacketHeader(1, 100, 200, 1, 100, 300) + message + std::string(2, '\0'));
  const std::string log = RunCrashmail(peer, "TOSS");
  EXPECT_NE(log.find("Header strings too long"), std::string::npos) << log;
  EXPECT_TRUE(Exists(packet + ".bad"));
}

// Covers the opposite direction: crashwrite creates packets as 2:300/400, crashmail tosses them as
// 1:100/200, and the procedures under test read the stored results.
TEST_F(FidoPeerTest, MessagesWrittenByThePeerAreResolvedImportedAndPacked) {
  // The peer is this system's tosser: it writes what it tosses into the
  // netmail directory and the echo area.
  const std::string peer = Peer("peer", "1:100/200", "2:300/400", Root + "/netmail");
  WriteFile(Root + "/text.txt", "Hello from the peer.\nSecond line of text.\n");
  // Both messages share this part: the packets go to the peer's inbound directory, and the text is
  // the same.
  const std::string write = "DIR " + Quoted(peer + "/in") + " TEXT " + Quoted(Root + "/text.txt");
  RunPeer(peer, "crashwrite",
          write +
              " FROMNAME 'Peer Sysop' FROMADDR 2:300/400.7 TONAME 'Joe Sender' TOADDR 1:100/200 "
              "SUBJECT Greetings");
  // Echomail gets no TOADDR, which is why its case below expects zeroes for the whole destination.
  RunPeer(peer, "crashwrite",
          write +
              " FROMNAME 'Peer Sysop' FROMADDR 2:300/400.0 TONAME All SUBJECT 'Echo hello' AREA "
              "SOME.ECHO ORIGIN 'Peer BBS'");
  const std::string log = RunCrashmail(peer, "TOSS NOSECURITY");
  ASSERT_NE(log.find("Area NETMAIL -- 1 messages"), std::string::npos) << log;
  ASSERT_NE(log.find("Area SOME.ECHO -- 1 messages"), std::string::npos) << log;
  // The first message tossed becomes 2.msg in both directories.
  const std::string netmail = Netmail("2.msg");
  const std::string echomail = peer + "/echo/2.msg";
  ASSERT_TRUE(Exists(netmail));
  ASSERT_TRUE(Exists(echomail));

  struct Case {
    const char* Name;
    std::string File;
    int16_t ToZone, ToNet, ToNode, ToPoint, FromZone, FromNet, FromNode, FromPoint;
    // The start of the imported text, not all of it: in the echomail, more follows on the "---
    // CrashWrite" line.
    const char* Lines;
  } cases[] = {
      {"netmail", netmail, 1, 100, 200, 0, 2, 300, 400, 7,
       "Hello from the peer.\r\nSecond line of text.\r\n"},
      {"echomail", echomail, 0, 0, 0, 0, 2, 300, 400, 0,
       "Hello from the peer.\r\nSecond line of text.\r\n--- CrashWrite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t length = OpenStoredMessage(c.File);
    // Start from zeroes so that only what the text says fills the numbers in.
    StoredMessageHeaderBuffer& h = Shared.Fido.StoredMessageHeader;
    for (Int16Field f :
         {smh::kDestinationZone, smh::kOriginZone, smh::kDestinationPoint, smh::kOriginPoint}) {
      SetField(h, f, int16_t{0});
    }
    ResolveMessageAddresses(length);
    // Resolving searches the text but has to leave the file at the start of the text again.
    EXPECT_EQ(platform::FilePosition(2), smh::kLength + 1);
    EXPECT_EQ(GetField(h, smh::kDestinationZone), c.ToZone);
    EXPECT_EQ(GetField(h, smh::kDestinationNet), c.ToNet);
    EXPECT_EQ(GetField(h, smh::kDestinationNode), c.ToNode);
    EXPECT_EQ(GetField(h, smh::kDestinationPoint), c.ToPoint);
    EXPECT_EQ(GetField(h, smh::kOriginZone), c.FromZone);
    EXPECT_EQ(GetField(h, smh::kOriginNet), c.FromNet);
    EXPECT_EQ(GetField(h, smh::kOriginNode), c.FromNode);
    EXPECT_EQ(GetField(h, smh::kOriginPoint), c.FromPoint);

    WriteFile(Mail("base.bin"), "");
    platform::OpenFile(Mail("base.bin"), platform::FileMode::kBinary,
                       platform::FileAccess::kReadWrite, 5, 0);
    // Measuring and importing get the same start and length, so the two results can be compared.
    const int32_t measured = MeasureMessageText(smh::kLength + 1, length);
    ImportMessageText(int16_t{5}, smh::kLength + 1, length);
    platform::CloseFile(5);
    // The import leaves room for one mail record at the front of the file; the text starts behind
    // it.
    const std::string lines = ReadFile(Mail("base.bin")).substr(mail_record::kLength);
    EXPECT_EQ(lines.size(), static_cast<size_t>(measured));
    // Position 0 means that the text begins with these lines: no control line stands before them,
    // and each line now ends in CR LF.
    EXPECT_EQ(lines.find(c.Lines), 0u) << lines;
    EXPECT_EQ(lines.find('\x01'), std::string::npos) << lines;
    EXPECT_EQ(lines.find("SEEN-BY"), std::string::npos) << lines;
  }

  // The peer leaves other bytes behind the NUL of each name; packed, the
  // names end at the NUL.
  const std::string packet = Root + "/out.pkt";
  WriteFile(packet, PacketHeader(1, 100, 200, 2, 300, 400));
  platform::OpenFile(packet, platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 3, 0);
  OpenStoredMessage(netmail);
  AppendPackedMessage();
  platform::CloseFile(3);
  // No end marker was written to this file, so one is added for ReadPacket.
  const std::vector<PacketMessage> packed = ReadPacket(ReadFile(packet) + std::string(2, '\0'));
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0].From, "Peer Sysop");
  EXPECT_EQ(packed[0].To, "Joe Sender");
  EXPECT_EQ(packed[0].Subject, "Greetings");
  EXPECT_NE(packed[0].Text.find("Hello from the peer.\r"), std::string::npos);
}

}  // namespace

}  // namespace tarn
