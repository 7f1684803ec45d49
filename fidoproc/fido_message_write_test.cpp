/*
 * Writes whole messages through WriteFidoMessage and compares the resulting file byte by byte,
 * with the header and body checked apart. The fixture fixes the clock and our own address, SetMail
 * fills the record, and Write puts the text in file 1, runs the code and returns the file's bytes.
 * The MSGID serial has a random part, so Body replaces it before bodies are compared. The last
 * tests replace the host's open call to plant a symbolic link at the moment of opening.
 */
#include "tarn/fidoproc/fido_message_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tarn/fidoproc/fido_header_text.h"
#include "tarn/fidoproc/fido_test_fixture.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace {

namespace smh = stored_message_header;

// Returns an assertion result instead of a bool, so that a failure prints the text with its
// control bytes escaped.
testing::AssertionResult StartsWith(const std::string& text, const std::string& start) {
  if (text.compare(0, start.size(), start) == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << testing::PrintToString(text);
}

class WriteFidoMessageTest : public FidoTestFixture {
 protected:
  void SetUp() override {
    FidoTestFixture::SetUp();
    // The date field of the header is made from this time, which is why WritesTheHeader can expect
    // "07 Jan 93  14:05:09".
    platform::SetClockForTesting(platform::LocalTime{1993, 1, 7, 14, 5, 9, 0.25});
    Shared.Fido.OwnFidoAddress = "1:100/200";
    Shared.NetworkNumber = 3;
    SetField(Shared.MainConfigRecord, main_config_record::kSystemName, "Test BBS");
    // A default netmail, so tests that care only about the text can call Write at once.
    SetMail("EMAIL", "Joe Sender", "Sysop", "1:100/300", "Hello", "");
  }
  void TearDown() override {
    // Takes the fixed clock away again, so that later tests do not run on it.
    platform::SetClockForTesting(std::nullopt);
    FidoTestFixture::TearDown();
  }

  void SetMail(const std::string& kind, const std::string& from, const std::string& to,
               const std::string& address, const std::string& subject,
               const std::string& attached) {
    MailRecordBuffer& m = Shared.MailRecord;
    // Cleared first because loops call this once per case, and nothing of the previous mail may
    // remain. The text length is cleared too; Write sets it afterwards, so SetMail has to come
    // first.
    m.Clear();
    SetField(m, mail_record::kMailKind, kind);
    SetField(m, mail_record::kFrom, from);
    SetField(m, mail_record::kTo, to);
    SetField(m, mail_record::kFidoAddress, address);
    SetField(m, mail_record::kSubject, subject);
    SetField(m, mail_record::kAttachedFileName, attached);
    SetField(m, mail_record::kAttachedFilePath, attached.empty() ? "" : "C:\\FILES\\" + attached);
    SetField(m, mail_record::kTimesRead, int16_t{3});
  }

  void AddArea(const std::string& short_name, const std::string& tag) {
    FidoData& f = Shared.Fido;
    // Areas count from 1, so an empty table first gets an unused entry 0.
    if (f.AreaTable.empty()) f.AreaTable.resize(1);
    AreaEntry e;
    // Padded to 8 characters because the code compares the short name with the mail kind as it
    // stands in the record, blanks included.
    e.AreaShortName = (short_name + "        ").substr(0, 8);
    e.AreaTag = (tag + std::string(80, ' ')).substr(0, 80);
    e.AreaFlag = "N";
    f.AreaTable.push_back(e);
    f.AreaCount = static_cast<int16_t>(f.AreaTable.size() - 1);
  }

  // Writes the message with `text` in file 1 behind a prefix the caller has
  // already read; returns the message file's bytes.
  std::string Write(const std::string& text, int32_t length = -1) {
    // WriteFidoMessage leaves file 1 open, so a second Write has to close it before opening the
    // new text.
    platform::CloseFile(1);
    WriteFile(Root + "/text.bin", "PREFIX" + text + "AFTER");
    platform::OpenFile(Root + "/text.bin", platform::FileMode::kBinary, platform::FileAccess::kRead,
                       1, 0);
    // Positions count from 1, so 7 is the first byte after the six of "PREFIX". Starting there
    // shows that the text is taken from where the caller left the file, and "AFTER" shows where
    // reading stops.
    platform::SeekFile(1, 7);
    // A negative length means the text's real size; a test passes a larger one to let the record
    // claim more than the file holds.
    SetField(Shared.MailRecord, mail_record::kTextLength,
             length < 0 ? static_cast<int32_t>(text.size()) : length);
    WriteFidoMessage();
    const std::string name = Netmail(std::to_string(Shared.Fido.LastMessageNumber) + ".msg");
    EXPECT_TRUE(Exists(name));
    return ReadFile(name);
  }

  // The body with the MSGID serial replaced by "SERIAL".
  static std::string Body(const std::string& message) {
    std::string body = message.substr(smh::kLength);
    const size_t at = body.find("\x01MSGID: ");
    if (at != std::string::npos) {
      // The marker is 8 bytes long, so the search starts at our own address and the serial follows
      // the next blank. With an empty address that blank is found at once.
      const size_t serial = body.find(' ', at + 8) + 1;
      // Serials run from 10000000 to 101093bf, so the first two digits are fixed.
      EXPECT_EQ(body.substr(serial, 2), "10");
      body.replace(serial, 8, "SERIAL");
    }
    return body;
  }

  // Decodes from the file's bytes rather than from the shared header, so the test sees what was
  // really written.
  static int16_t Word(const std::string& message, Int16Field field) {
    return coding::DecodeFixed16(reinterpret_cast<const uint8_t*>(message.data()) + field.Offset);
  }
};

TEST_F(WriteFidoMessageTest, WritesTheHeader) {
  SetMail("EMAIL", "Joe Sender", "Sysop", "2:300/400.5", "Hello there", "");
  const std::string m = Write("Hi\r");
  // Stops here when the file is too short, because substr throws when it starts past the end.
  ASSERT_GE(m.size(), 190u);
  const struct {
    size_t Offset, Width;
    std::string Bytes;
  } texts[] = {
      {0, 36, "Joe Sender" + std::string(26, '\0')},
      {36, 36, "Sysop" + std::string(31, '\0')},
      {72, 72, "Hello there" + std::string(61, '\0')},
      {144, 20, std::string("07 Jan 93  14:05:09\0", 20)},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(m.substr(t.Offset, t.Width), t.Bytes) << "at " << t.Offset;
  }
  const struct {
    const char* Name;
    Int16Field Field;
    int16_t Value;
  } words[] = {
      {"TimesRead", smh::kTimesRead, 3},
      {"DestinationZone", smh::kDestinationZone, 2},
      {"DestinationNet", smh::kDestinationNet, 300},
      {"DestinationNode", smh::kDestinationNode, 400},
      {"DestinationPoint", smh::kDestinationPoint, 5},
      {"OriginZone", smh::kOriginZone, 1},
      {"OriginNet", smh::kOriginNet, 100},
      {"OriginNode", smh::kOriginNode, 200},
      {"OriginPoint", smh::kOriginPoint, 0},
      {"Cost", smh::kCost, 0},
      {"ReplyTo", smh::kReplyTo, 0},
      {"NextReply", smh::kNextReply, 0},
      {"Attribute", smh::kAttribute, 0x0181},
  };
  for (const auto& w : words) {
    EXPECT_EQ(Word(m, w.Field), w.Value) << w.Name;
  }
  // The header stays in the shared data after the write and must equal the first 190 bytes of the
  // file.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Shared.Fido.StoredMessageHeader.data()), 190),
            m.substr(0, 190));
}

TEST_F(WriteFidoMessageTest, FullNamesHaveNoNul) {
  // The sender gets 38 characters for a 36-byte header field: the surplus is cut and no NUL is
  // added.
  const std::string name36(36, 'N'), subject64(64, 'S');
  SetMail("EMAIL", name36 + "XX", name36, "1:100/300", subject64, "");
  const std::string m = Write("");
  EXPECT_EQ(m.substr(0, 36), name36);
  EXPECT_EQ(m.substr(36, 36), name36);
  // The mail record's subject has 64 characters; the rest of the field is NUL.
  EXPECT_EQ(m.substr(72, 72), subject64 + std::string(8, '\0'));
}

TEST_F(WriteFidoMessageTest, StripsColourCodesFromNamesInHeaderAndRecord) {
  // The literals are split after each introducer because a hex escape takes every hex digit that
  // follows: "\x031" would be one character, not a code and a digit.
  SetMail("EMAIL",
          std::string("\x03"
                      "1Joe\x04"
                      "A Sender"),
          "Sysop", "1:100/300",
          std::string("Sub\x03"
                      "2ject"),
          "");
  const std::string m = Write("");
  EXPECT_EQ(HeaderTextToNul(Shared.Fido.StoredMessageHeader, smh::kFromName), "Joe Sender");
  EXPECT_EQ(HeaderTextToNul(Shared.Fido.StoredMessageHeader, smh::kSubject), "Subject");
  // The record field is 40 wide: 10 characters of name and 30 blanks, with both codes gone from
  // the record as well as from the header.
  EXPECT_EQ(GetField(Shared.MailRecord, mail_record::kFrom), "Joe Sender" + std::string(30, ' '));
  EXPECT_EQ(GetField(Shared.MailRecord, mail_record::kSubject), "Subject" + std::string(57, ' '));
}

struct AttributeCase {
  const char* Kind;
  const char* To;
  const char* Attached;
  int16_t Attribute;
  const char* ToName;
};

// Names the case in test listings, instead of its raw bytes.
void PrintTo(const AttributeCase& c, std::ostream* os) {
  *os << c.Kind << " to '" << c.To << "' attached '" << c.Attached << "'";
}

// Combines the message fixture with a parameter, so each row below runs as a test of its own with
// a fresh SetUp.
class WriteFidoMessageAttributeTest : public WriteFidoMessageTest,
                                      public testing::WithParamInterface<AttributeCase> {};

TEST_P(WriteFidoMessageAttributeTest, SetsTheAttributeByKind) {
  const AttributeCase& c = GetParam();
  SetMail(c.Kind, "Joe", c.To, "1:100/300", "Subj", c.Attached);
  const std::string m = Write("text\r");
  EXPECT_EQ(static_cast<uint16_t>(Word(m, smh::kAttribute)), static_cast<uint16_t>(c.Attribute));
  EXPECT_EQ(HeaderTextToNul(Shared.Fido.StoredMessageHeader, smh::kToName), c.ToName);
}

// Plain netmail is 0x0181. The switch /c adds 0x0002, /f adds 0x0800 and an attached file 0x0010,
// so both switches give 0x0983. The switches work in either letter case and order but only for
// "EMAIL". The lower-case "email" is treated as an area name and gets the echomail word.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WriteFidoMessageAttributeTest,
    testing::Values(AttributeCase{"EMAIL", "Sysop", "", 0x0181, "Sysop"},
                    AttributeCase{"EMAIL", "Sysop /c", "", 0x0183, "Sysop"},
                    AttributeCase{"EMAIL", "Sysop /f", "", 0x0981, "Sysop"},
                    AttributeCase{"EMAIL", "Sysop /C /F", "", 0x0983, "Sysop"},
                    AttributeCase{"EMAIL", "Sysop /f /c", "", 0x0983, "Sysop"},
                    AttributeCase{"EMAIL", "Sysop", "FILE.ZIP", 0x0191, "Sysop"},
                    AttributeCase{"EMAIL", "Sysop /c", "FILE.ZIP", 0x0193, "Sysop"},
                    AttributeCase{"ONELINE", "Sysop /c", "", 0x2181, "Sysop /c"},
                    AttributeCase{"ARCMAIL", "Sysop", "", 0x0191, "Sysop"},
                    AttributeCase{"GENERAL", "All", "", 0x0080, "All"},
                    AttributeCase{"email", "Sysop", "", 0x0080, "Sysop"}));

TEST_F(WriteFidoMessageTest, EmailSwitchesLeaveTheRecipientField) {
  SetMail("EMAIL", "Joe", "Sysop /C /F", "1:100/300", "Subj", "");
  Write("");
  EXPECT_EQ(GetField(Shared.MailRecord, mail_record::kTo), "Sysop" + std::string(35, ' '));
}

// The body each kind of mail gets: kludges first, then the text, the tear and origin lines where
// the kind has them, and the stored message's end.
TEST_F(WriteFidoMessageTest, BodyOfEachKind) {
  // The explicit length keeps the NUL, which would otherwise end the string.
  const std::string kEnd("\r\n\r\n\0", 5);
  const std::string kKludges = "\x01MSGID: 1:100/200 SERIAL\r\x01PID: TPURG 5.60.00\r";
  struct Case {
    const char* Name;
    const char* Kind;
    const char* Subject;
    const char* Attach;
    const char* Text;
    std::string Body;  // the whole body, or its start when `Prefix` is set
    bool Prefix;
  } cases[] = {
      {"netmail", "EMAIL", "Subj", "", "Line one\rLine two\r",
       kKludges + "Line one\rLine two\r\r--- TPURG 5.60.00\r * Origin: Test BBS (1:100/200)\r" +
           kEnd,
       false},
      {"file attach starts with the subject", "EMAIL", "Here it is", "FILE.ZIP", "text\r",
       "Here it is\r==========\r\r\x01MSGID", true},
      {"return receipt says it was read", "ONELINE", "Subj", "", "",
       kKludges + "Has read the this message.\r\r--- ", true},
      {"arcmail has flags and no tear or origin", "ARCMAIL", "C:\\OUT\\BUNDLE.MO0", "", "bundle",
       kKludges +
           "\x01"
           "FLAGS TFS\rbundle\r" +
           kEnd,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetMail(c.Kind, "Joe", "Sysop", "1:100/300", c.Subject, c.Attach);
    const std::string body = Body(Write(c.Text));
    if (c.Prefix) {
      EXPECT_TRUE(StartsWith(body, c.Body)) << body;
    } else {
      EXPECT_EQ(body, c.Body);
    }
    // The header's subject carries the path of the attached file, while the subject that was typed
    // appears only at the top of the body.
    if (*c.Attach != '\0') {
      EXPECT_EQ(HeaderTextToNul(Shared.Fido.StoredMessageHeader, smh::kSubject),
                std::string("C:\\FILES\\") + c.Attach);
    }
  }
}

TEST_F(WriteFidoMessageTest, AddressKludges) {
  // Points above 0 give TOPT and FMPT, and differing zones give INTL. The empty destination still
  // differs from zone 1, hence an INTL line with two blanks; with both addresses empty the zones
  // agree and nothing is added.
  struct Case {
    const char* Own;
    const char* Destination;
    const char* Kludges;  // after PID
  } cases[] = {
      {"1:100/200", "1:100/300", ""},
      {"1:100/200", "1:100/300.7", "\x01TOPT 7\r"},
      {"1:100/200.5", "1:100/300",
       "\x01"
       "FMPT 5\r"},
      {"1:100/200.5", "2:300/400.6 ",
       "\x01TOPT 6\r\x01"
       "FMPT 5\r\x01INTL 2:300/400.6 1:100/200.5\r"},
      {"1:100/200", "", "\x01INTL  1:100/200\r"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    Shared.Fido.OwnFidoAddress = c.Own;
    SetMail("EMAIL", "Joe", "Sysop", c.Destination, "Subj", "");
    const std::string body = Body(Write(""));
    // The PID line is 20 bytes long, its leading control byte and its CR included. With an empty
    // text, what lies between it and the tear line is just the address kludges.
    const size_t pid = body.find("\x01PID: TPURG 5.60.00\r") + 20;
    EXPECT_EQ(body.substr(pid, body.find("\r--- ") - pid), c.Kludges)
        << c.Own << " " << c.Destination;
  }
}

TEST_F(WriteFidoMessageTest, EchomailBody) {
  AddArea("GENERAL", "SOME.ECHO");
  // The number before "=" selects the network. The fixture sets NetworkNumber to 3, so the link
  // 9:9/9 of network 1 must not appear in SEEN-BY.
  WriteFile(Mail("GENERAL.NET"), "1=OTHER 9:9/9\r\n3=SOME.ECHO 1:100/300\r\n");
  SetMail("GENERAL", "Joe", "All", "", "Subj", "");
  Shared.Fido.OwnFidoAddress = "1:100/200";
  // The text has no CR at its end, so two follow it in the body: one to finish the line and one
  // for the empty line before the tear line.
  const std::string m = Write("Hello echo");
  EXPECT_EQ(Word(m, smh::kAttribute), 0x0080);
  EXPECT_EQ(
      Body(m),
      "AREA:SOME.ECHO\r\x01MSGID: 1:100/200 SERIAL\r\x01PID: TPURG 5.60.00\r"
      "\x01INTL  1:100/200\rHello echo\r\r--- TPURG 5.60.00\r * Origin: Test BBS (1:100/200)\r"
      "SEEN-BY: 100/200 100/300\r\x01PATH: 100/200\r" +
          std::string("\r\n\r\n\0", 5));
}

TEST_F(WriteFidoMessageTest, EchomailFromAPointHasNoPathAndSkipsItselfInSeenBy) {
  AddArea("GENERAL", "SOME.ECHO");
  WriteFile(Mail("GENERAL.NET"), "3=SOME.ECHO 1:100/300 1:100/301.2\r\n");
  // Our own address has a point, and so has the second link; both stay out of SEEN-BY, which
  // leaves 100/300 alone.
  Shared.Fido.OwnFidoAddress = "1:100/200.5";
  SetMail("GENERAL", "Joe", "All", "1:100/200", "Subj", "");
  const std::string body = Body(Write("x\r"));
  EXPECT_NE(body.find("\x01"
                      "FMPT 5\r"),
            std::string::npos);
  // The end of the message follows SEEN-BY directly, so there is no room for a PATH line.
  EXPECT_NE(body.find(")\rSEEN-BY: 100/300\r\r\n\r\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("PATH"), std::string::npos);
}

// The opening names one area, the last that matches, while the closing adds a SEEN-BY and PATH
// pair for each of the two matches.
TEST_F(WriteFidoMessageTest, TwoAreasWithOneShortName) {
  AddArea("GENERAL", "FIRST.ECHO");
  AddArea("OTHER", "OTHER.ECHO");
  AddArea("GENERAL", "SECOND.ECHO");
  WriteFile(Mail("GENERAL.NET"), "3=X 1:100/300\r\n");
  SetMail("GENERAL", "Joe", "All", "1:100/1", "Subj", "");
  const std::string body = Body(Write("x\r"));
  EXPECT_TRUE(StartsWith(body, "AREA:SECOND.ECHO\r\x01"));
  EXPECT_EQ(body.find("AREA:FIRST"), std::string::npos);
  EXPECT_NE(body.find("SEEN-BY: 100/200 100/300\r\x01PATH: 100/200\r"
                      "SEEN-BY: 100/200 100/300\r\x01PATH: 100/200\r\r\n"),
            std::string::npos);
}

// A kind that matches neither a fixed name nor an area is still treated as echomail, so it keeps
// the origin line but gets no area, SEEN-BY or PATH line.
TEST_F(WriteFidoMessageTest, UnknownAreaIsPlainMessage) {
  AddArea("GENERAL", "SOME.ECHO");
  SetMail("NOSUCH", "Joe", "All", "1:100/1", "Subj", "");
  const std::string body = Body(Write("x\r"));
  EXPECT_EQ(body.find("AREA:"), std::string::npos);
  EXPECT_EQ(body.find("SEEN-BY"), std::string::npos);
  EXPECT_EQ(body.find("PATH"), std::string::npos);
  EXPECT_NE(body.find(" * Origin: "), std::string::npos);
}

// The text part of a netmail body: between the opening kludges and the tear line.
std::string TextOf(const std::string& body) {
  // Works only for mail without address kludges, since those follow the PID line and would count
  // as text. The result includes the CR that the closing text adds to an unfinished line, so "no
  // end" comes back as "no end\r".
  const size_t start = body.find("\x01PID: TPURG 5.60.00\r") + 20;
  return body.substr(start, body.rfind("\r--- ") - start);
}

TEST_F(WriteFidoMessageTest, CopiesAndCleansTheText) {
  // Line feeds are dropped, which joins lines that had no CR, and a NUL turns into a blank. A
  // colour code vanishes with its second byte, but an introducer at the very end, with nothing
  // after it, becomes a blank.
  struct Case {
    std::string Text;
    std::string Written;
  } cases[] = {
      {"", ""},
      {"no end", "no end\r"},
      {"ends\r", "ends\r"},
      {"dos\r\nlines\r\n", "dos\rlines\r"},
      {"unix\nlines\n", "unixlines\r"},
      {std::string("nul\0here\r", 9), "nul here\r"},
      {std::string("col\x03"
                   "1our\x04"
                   "Z\r"),
       "colour\r"},
      {std::string("last\x03"), "last \r"},
      {std::string("last\x04"), "last \r"},
      {"\n", "\r"},
      {std::string("\x03"
                   "A"),
       "\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextOf(Body(Write(c.Text))), c.Written) << c.Text;
  }
}

TEST_F(WriteFidoMessageTest, KeepsColourCodesWholeAcrossBlocks) {
  for (char introducer : {'\x03', '\x04'}) {
    // 2047 letters and the introducer fill the first block of 2048 exactly, so the code's second
    // byte has to be fetched from beyond the block. If it were not, the "1" would show up in the
    // text.
    std::string text(2047, 'a');
    text += introducer;
    text += "1bc\r";
    EXPECT_EQ(TextOf(Body(Write(text))), std::string(2047, 'a') + "bc\r");
  }
  // A code right after the boundary is a code too.
  std::string text(2048, 'a');
  text +=
      "\x03"
      "1b\r";
  EXPECT_EQ(TextOf(Body(Write(text))), std::string(2048, 'a') + "b\r");
}

TEST_F(WriteFidoMessageTest, CopiesLongTextsWhole) {
  std::string text;
  // Gives 28890 bytes, which is 14 full blocks and a last one of 218, so lost or doubled bytes at
  // a boundary would show.
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r";
  EXPECT_EQ(TextOf(Body(Write(text))), text);
}

TEST_F(WriteFidoMessageTest, LastBlockThatCameOutEmptyGetsACr) {
  // The closing text looks at the last block written, not at the text as a
  // whole: a block left empty by cleaning does not end with a CR.
  std::string text(2047, 'a');
  // The letters and the CR fill the first block. Cleaning leaves nothing of the second, so the
  // last byte counts as 0 and a second CR is added.
  text += "\r\n";  // the LF alone is the second block
  EXPECT_EQ(TextOf(Body(Write(text))), std::string(2047, 'a') + "\r\r");
  platform::CloseFile(1);
  std::string coded(2047, 'b');
  coded +=
      "\r\x03"
      "1";  // the second block is only a colour code
  EXPECT_EQ(TextOf(Body(Write(coded))), std::string(2047, 'b') + "\r\r");
}

TEST_F(WriteFidoMessageTest, LeavesFileOneAfterTheTextAndStopsAtItsEnd) {
  Write("abc\r");
  // Six bytes of prefix and four of text have been read, so the next position is 11.
  EXPECT_EQ(platform::FilePosition(1), 11);
  EXPECT_TRUE(platform::IsFileOpen(1));
  platform::CloseFile(1);
  // The record claims more than the file holds: only what is there is written.
  EXPECT_EQ(TextOf(Body(Write("abc\r", 100000))), "abc\rAFTER\r");
}

TEST_F(WriteFidoMessageTest, EachMessageGetsTheNextNumber) {
  Write("one");
  platform::CloseFile(1);
  Write("two");
  EXPECT_EQ(Shared.Fido.LastMessageNumber, 2);
  EXPECT_TRUE(Exists(Netmail("1.msg")));
  EXPECT_TRUE(Exists(Netmail("2.msg")));
}

TEST(MessageSerial, IsEightHexDigitsInItsRange) {
  for (int round = 0; round < 3; ++round) {
    const std::string s = MessageSerial();
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    const unsigned long v = std::stoul(s, nullptr, 16);
    EXPECT_GE(v, 0x10000000ul);
    EXPECT_LE(v, 0x101093BFul);
  }
  // These two times are the ends of the day. 86399.9 seconds can round up to 86400, which with the
  // highest random part of 999999 gives exactly 0x101093BF; at midnight the lower limit is
  // 0x10000000 itself.
  platform::SetClockForTesting(platform::LocalTime{1993, 1, 7, 23, 59, 59, 0.9});
  EXPECT_LE(std::stoul(MessageSerial(), nullptr, 16), 0x101093BFul);
  platform::SetClockForTesting(platform::LocalTime{1993, 1, 7, 0, 0, 0, 0.0});
  EXPECT_GE(std::stoul(MessageSerial(), nullptr, 16), 0x10000000ul);
  platform::SetClockForTesting(std::nullopt);
}

// ---- Links in the netmail directory --------------------------------------

// A link under a message number leads to someone else's file: that number is
// taken, and the file it leads to stays as it was.
TEST_F(WriteFidoMessageTest, ALinkUnderAMessageNumberIsNeverWrittenThrough) {
  WriteFile(Root + "/elsewhere", "not a message");
  std::filesystem::create_symlink(Root + "/elsewhere", Netmail("1.msg"));
  Write("Hi\r");
  // The link leads to a file with content, so number 1 counts as taken and the message goes to
  // number 2.
  EXPECT_EQ(Shared.Fido.LastMessageNumber, 2);
  EXPECT_EQ(ReadFile(Root + "/elsewhere"), "not a message");
  EXPECT_TRUE(std::filesystem::is_symlink(Netmail("1.msg")));
}

// Kept outside the function because PlantingOpen has the signature of the host's open call and no
// other way to receive them.
std::string plant_link_at;  // the host path whose writing open finds a link planted
std::string plant_link_to;

int PlantingOpen(const char* path, int flags, mode_t mode) {
  // Opens for reading pass through untouched, so probing for a free number still finds nothing
  // there. The first open for writing on that path finds the link just created.
  if ((flags & O_ACCMODE) != O_RDONLY && plant_link_at == path) {
    std::filesystem::create_symlink(plant_link_to, path);
    // Cleared so that the link is planted once; creating it a second time would throw.
    plant_link_at.clear();
  }
  return platform::RealHostCalls().open(path, flags, mode);
}

// The number is free when it is chosen; a link planted before the message is
// opened ends the run instead of being written through.
TEST_F(WriteFidoMessageTest, ALinkPlantedAfterTheNumberWasChosenEndsTheRun) {
  WriteFile(Root + "/elsewhere", "not a message");
  plant_link_at = Netmail("1.msg");
  plant_link_to = Root + "/elsewhere";
  // The statement runs in a child process, so the replaced open call never reaches this one. What
  // the child did can be seen only in the files it leaves, which is why the screen output and the
  // link's target are read back below.
  EXPECT_EXIT(
      {
        CaptureScreen();
        platform::Host.open = PlantingOpen;
        Write("Hi\r");
      },
      testing::ExitedWithCode(2), "");
  EXPECT_NE(
      ReadFile(ScreenFile()).find("tpurg: File is a symbolic link: " + Root + "/netmail\\1.MSG\n"),
      std::string::npos)
      << ReadFile(ScreenFile());
  EXPECT_EQ(ReadFile(Root + "/elsewhere"), "not a message");
}

}  // namespace

}  // namespace tarn
