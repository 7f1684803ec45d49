/*
 * Runs the built Fido example in a prepared BBS tree and compares the files it leaves with fixed
 * offsets and texts. The program's exit status is checked first, then the stored message, then the
 * packet, which is also handed to crashmail as an independent reader when that is installed. One
 * entry point builds its tree from FidoExampleTree, the other from the demo tree maker, and the
 * expected origin address differs accordingly. ASSERT guards the steps that later ones build on,
 * EXPECT the single findings.
 */
#include "tarn/tests/support/fido_example_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tarn/records/coding.h"
#include "tarn/records/fido_records.h"
#include "tarn/tests/support/crashmail_peer.h"

namespace {

// Hands the example's packet to crashmail as the system `to` that takes
// packets from `from`: the one netmail in it is tossed whole.
void ExpectPacketTossed(const std::string& packet, const std::string& from, const std::string& to,
                        const std::string& dir) {
  const std::string crashmail = FindCrashmail();
  if (crashmail.empty()) return;  // the peer tests say it is missing
  WriteCrashmailSystem(dir, to, from);
  // The name given here is the one looked for in the log and, with .bad added, in the inbound
  // directory afterwards.
  WriteWholeFile(dir + "/in/0000e001.pkt", ReadWholeFile(packet));
  const std::string log = TossWithCrashmail(crashmail, dir);
  EXPECT_NE(log.find("Tossing 0000e001.pkt"), std::string::npos) << log;
  EXPECT_NE(log.find("from " + from + ".0"), std::string::npos) << log;
  EXPECT_NE(log.find("Area NETMAIL -- 1 messages"), std::string::npos) << log;
  EXPECT_FALSE(PathExists(dir + "/in/0000e001.pkt.bad")) << log;
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/netmail")) {
    const std::string message = ReadWholeFile(entry.path().string());
    // A stored message has a 190-byte header, so a longer file has text and the offsets 0 and 36
    // below lie inside it. The text match picks the example's message out of whatever else is in
    // the folder.
    if (message.size() > 190 && message.find("Hello from the example.\r") != std::string::npos) {
      found = true;
      // The explicit length keeps the closing zero byte in the comparison: 5 letters and the zero
      // make 6, so a longer name that merely starts with "Sysop" fails.
      EXPECT_EQ(message.substr(0, 6), std::string("Sysop\0", 6));
      EXPECT_EQ(message.substr(36, 13), std::string("Remote Sysop\0", 13));
    }
  }
  EXPECT_TRUE(found) << log;
}

}  // namespace

BbsTree FidoExampleTree() {
  BbsTree tree;
  tree.SystemName = "Example BBS";
  tree.Networks = {
      {2, "LocalNet", ""},
      {4, "FidoNet",
       "systemid=1:100/200\r\nnetdir=C:\\TARN\\NET\\FIDO\\\r\narchive=zip\r\nunarchive=ARJ\r\n"
       "frontend=FrontDoor 2.0\r\n"},
  };
  return tree;
}

void ExpectFidoExampleWorks(const std::string& binary) {
  namespace smh = tarn::stored_message_header;
  ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary << " was not built";
  BbsFixture bbs(FidoExampleTree());
  // The checks below expect 1:100/200 as the origin, so a program that took this address instead
  // would fail them.
  WriteWholeFile(bbs.Data + "/net.1", "systemid=9:9/9\r\n");
  // The host directory is in mixed case while the network's netdir is in capitals. The message
  // reported as 1.MSG is read back from here as 1.msg, so the run depends on names matching
  // whatever their case.
  std::filesystem::create_directories(bbs.Main + "/Net/Fido");

  ProgramOptions options;
  options.Directory = bbs.Main;
  // The dates checked below, 22 December 2026 at 12:00:00 in the message and the same day in the
  // packet, rest on this fixed time.
  options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  const ProgramRun run = RunProgram(binary, {"NETWORKID=2"}, options);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("Wrote C:\\TARN\\NET\\FIDO\\1.MSG"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("To 2:300/400, route entry 0, own alias N"), std::string::npos)
      << run.Output;

  const std::string stored = ReadWholeFile(bbs.Main + "/Net/Fido/1.msg");
  // This has to stop the test on a short file, because the header fields below are read through a
  // raw pointer that knows no length.
  ASSERT_GT(stored.size(), 190u);
  EXPECT_EQ(stored.substr(0, 6), std::string("Sysop\0", 6));
  EXPECT_EQ(stored.substr(36, 13), std::string("Remote Sysop\0", 13));
  EXPECT_EQ(stored.substr(144, 20), std::string("22 Dec 26  12:00:00\0", 20));
  const uint8_t* header = reinterpret_cast<const uint8_t*>(stored.data());
  EXPECT_EQ(tarn::coding::DecodeFixed16(header + smh::kAttribute.Offset), 0x0183);
  EXPECT_EQ(tarn::coding::DecodeFixed16(header + smh::kDestinationZone.Offset), 2);
  EXPECT_NE(stored.find("\x01INTL 2:300/400 1:100/200\r"), std::string::npos);
  EXPECT_NE(stored.find(" * Origin: Example BBS (1:100/200)\r"), std::string::npos);

  const std::string packet = ReadWholeFile(bbs.Main + "/example.pkt");
  // 58 bytes of packet header and 34 of fixed message header come first, so the names start at
  // offset 92.
  ASSERT_GT(packet.size(), 58u + 34u);
  namespace ph = tarn::packet_header;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(packet.data());
  const auto word = [p](tarn::Int16Field f) { return tarn::coding::DecodeFixed16(p + f.Offset); };
  EXPECT_EQ(word(ph::kPacketType), 2);
  EXPECT_EQ(word(ph::kOriginZone), 1);
  EXPECT_EQ(word(ph::kOriginNet), 100);
  EXPECT_EQ(word(ph::kOriginNode), 200);
  EXPECT_EQ(word(ph::kDestinationZone), 2);
  EXPECT_EQ(word(ph::kDestinationNet), 300);
  EXPECT_EQ(word(ph::kDestinationNode), 400);
  EXPECT_EQ(word(ph::kYear), 2026);
  EXPECT_EQ(word(ph::kMonth), 11) << "December, counted from 0";
  EXPECT_EQ(word(ph::kDay), 22);
  // The strings follow one another without padding: 13 bytes for the recipient and its zero, 6 for
  // the sender and its zero, and the first 4 of the subject make 23.
  EXPECT_EQ(packet.substr(58 + 34, 23), std::string("Remote Sysop\0Sysop\0Gree", 23));
  // One zero ends the message text and two more end the packet.
  EXPECT_EQ(packet.substr(packet.size() - 3), std::string(3, '\0'));
  EXPECT_NE(run.Output.find("Packed into example.pkt for 2:300/400, " +
                            std::to_string(packet.size()) + " bytes"),
            std::string::npos)
      << run.Output;
  ExpectPacketTossed(bbs.Main + "/example.pkt", "1:100/200", "2:300/400", bbs.Root + "/peer");

  const std::string imported = ReadWholeFile(bbs.Main + "/imported.dat");
  ASSERT_GT(imported.size(), 582u);
  // The 41 bytes are two lines with their CR LF, 25 and 16 bytes long.
  EXPECT_EQ(imported.substr(582, 41), "Hello from the example.\r\nA second line.\r\n");
  EXPECT_TRUE(bbs.TraceLogs().empty()) << "the trace log goes at a normal end";
  for (const auto& entry : std::filesystem::directory_iterator(bbs.Main)) {
    EXPECT_NE(entry.path().extension(), ".LOG") << entry.path();
  }
}

void ExpectFidoExampleRunsOnTheDemoTree(const std::string& binary) {
  ASSERT_EQ(::access(binary.c_str(), X_OK), 0) << binary << " was not built";
  TempDir dir;
  MakeDemoBbs(dir.path());
  // A failed ASSERT in MakeDemoBbs returns only from that function, so without this check the
  // example would run with no tree laid out.
  if (::testing::Test::HasFatalFailure()) return;
  ProgramOptions options;
  options.Directory = dir.Path("demo/Tarn");
  options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  const ProgramRun run = RunProgram(binary, {"NETWORKID=1"}, options);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(run.Output.find("Fatal"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Wrote C:\\TARN\\NET\\FIDO\\1.MSG"), std::string::npos) << run.Output;
  const std::string stored = ReadWholeFile(dir.Path("demo/Tarn/Net/Fido/1.msg"));
  ASSERT_GT(stored.size(), 190u);
  EXPECT_NE(stored.find(" * Origin: Demo BBS (2:250/1)\r"), std::string::npos);
  EXPECT_NE(run.Output.find("Packed into example.pkt for 2:300/400"), std::string::npos)
      << run.Output;
  ExpectPacketTossed(dir.Path("demo/Tarn/example.pkt"), "2:250/1", "2:300/400", dir.Path("peer"));
}

void MakeDemoBbs(const std::string& directory, const std::string& maker) {
  ProgramOptions options;
  options.Directory = directory;
  const ProgramRun made = RunProgram(
      maker.empty() ? std::string(TPURG_BINARY_DIR) + "/make_demo_bbs" : maker, {"demo"}, options);
  ASSERT_EQ(made.ExitStatus, 0) << made.Output;
}
