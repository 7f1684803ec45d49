// The compiled example of a calling program, run in a BBS tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "records/coding.h"
#include "records/fido_records.h"
#include "tests/support/bbs_fixture.h"

namespace tarn {

namespace {

namespace smh = stored_message_header;

std::string ExampleBinary() {
  return std::string(TPURG_BINARY_DIR) + "/example_fido_example";
}

BbsTree FidoTree() {
  BbsTree tree;
  tree.system_name = "Example BBS";
  tree.networks = {
      {2, "LocalNet", ""},
      {4, "FidoNet",
       "systemid=1:100/200\r\nnetdir=C:\\TARN\\NET\\FIDO\\\r\narchive=zip\r\nunarchive=ARJ\r\n"
       "frontend=FrontDoor 2.0\r\n"},
  };
  return tree;
}

TEST(FidoExample, WritesResolvesPacksAndImportsAMessage) {
  ASSERT_EQ(access(ExampleBinary().c_str(), X_OK), 0)
      << "build the example_fido_example target first";
  BbsFixture bbs(FidoTree());
  WriteWholeFile(bbs.data + "/net.1", "systemid=9:9/9\r\n");
  std::filesystem::create_directories(bbs.main + "/Net/Fido");

  ProgramOptions options;
  options.directory = bbs.main;
  options.env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  const ProgramRun run = RunProgram(ExampleBinary(), {"NETWORKID=2"}, options);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("To 2:300/400, route entry 0, own alias N"), std::string::npos)
      << run.output;

  const std::string stored = ReadWholeFile(bbs.main + "/Net/Fido/1.msg");
  ASSERT_GT(stored.size(), 190u);
  EXPECT_EQ(stored.substr(0, 6), std::string("Sysop\0", 6));
  EXPECT_EQ(stored.substr(36, 13), std::string("Remote Sysop\0", 13));
  EXPECT_EQ(stored.substr(144, 20), std::string("22 Dec 26  12:00:00\0", 20));
  const uint8_t* header = reinterpret_cast<const uint8_t*>(stored.data());
  EXPECT_EQ(coding::DecodeFixed16(header + smh::kAttribute.Offset), 0x0183);
  EXPECT_EQ(coding::DecodeFixed16(header + smh::kDestinationZone.Offset), 2);
  EXPECT_NE(stored.find("\x01INTL 2:300/400 1:100/200\r"), std::string::npos);
  EXPECT_NE(stored.find(" * Origin: Example BBS (1:100/200)\r"), std::string::npos);

  const std::string packet = ReadWholeFile(bbs.main + "/example.pkt");
  ASSERT_GT(packet.size(), 58u + 34u);
  EXPECT_EQ(packet.substr(58 + 34, 23), std::string("Remote Sysop\0Sysop\0Gree", 23));
  EXPECT_EQ(packet.substr(packet.size() - 3), std::string(3, '\0'));

  const std::string imported = ReadWholeFile(bbs.main + "/imported.dat");
  ASSERT_GT(imported.size(), 582u);
  EXPECT_EQ(imported.substr(582, 41), "Hello from the example.\r\nA second line.\r\n");
  // The trace log is gone after a normal end.
  for (const auto& entry : std::filesystem::directory_iterator(bbs.main)) {
    EXPECT_NE(entry.path().extension(), ".LOG") << entry.path();
  }
}

// A link under a message number, planted by whoever can write the netmail
// directory, is never written through: one that leads to a file makes the
// number taken, one that leads nowhere ends the run, and nothing is created
// or changed where either leads.
TEST(FidoExample, AStoredMessageIsNeverWrittenThroughALink) {
  ASSERT_EQ(access(ExampleBinary().c_str(), X_OK), 0)
      << "build the example_fido_example target first";
  for (const bool leads_nowhere : {false, true}) {
    SCOPED_TRACE(leads_nowhere ? "leading nowhere" : "leading to a file");
    BbsFixture bbs(FidoTree());
    WriteWholeFile(bbs.data + "/net.1", "systemid=9:9/9\r\n");
    std::filesystem::create_directories(bbs.main + "/Net/Fido");
    const std::string victim = bbs.root + "/victim";
    WriteWholeFile(victim, "someone else's file\n");
    const std::string target = leads_nowhere ? bbs.root + "/nothing" : victim;
    std::filesystem::create_symlink(target, bbs.main + "/Net/Fido/1.msg");

    ProgramOptions options;
    options.directory = bbs.main;
    options.env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
    const ProgramRun run = RunProgram(ExampleBinary(), {"NETWORKID=2"}, options);
    if (leads_nowhere) {
      EXPECT_EQ(run.exit_status, 2) << run.output;
      EXPECT_NE(run.output.find("File is a symbolic link: C:\\TARN\\NET\\FIDO\\1.MSG\n"),
                std::string::npos)
          << run.output;
    } else {
      EXPECT_EQ(run.exit_status, 0) << run.output;
      EXPECT_NE(run.output.find("Wrote C:\\TARN\\NET\\FIDO\\2.MSG"), std::string::npos)
          << run.output;
      EXPECT_GT(ReadWholeFile(bbs.main + "/Net/Fido/2.msg").size(), 190u);
    }
    EXPECT_EQ(ReadWholeFile(victim), "someone else's file\n");
    EXPECT_FALSE(PathExists(bbs.root + "/nothing"));
    EXPECT_TRUE(std::filesystem::is_symlink(bbs.main + "/Net/Fido/1.msg"));
  }
}

}  // namespace

}  // namespace tarn
