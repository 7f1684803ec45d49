// The compiled example of a calling program, run in a BBS tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/fido_example_check.h"

namespace tarn {

namespace {

std::string ExampleBinary() {
  return std::string(TPURG_BINARY_DIR) + "/example_fido_example";
}

TEST(FidoExample, WritesResolvesPacksAndImportsAMessage) {
  ExpectFidoExampleWorks(ExampleBinary());
}

// The demo BBS has a Fido network the procedures take as it stands.
TEST(FidoExample, RunsOnTheDemoTreeAsItStands) {
  ExpectFidoExampleRunsOnTheDemoTree(ExampleBinary());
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
    BbsFixture bbs(FidoExampleTree());
    WriteWholeFile(bbs.Data + "/net.1", "systemid=9:9/9\r\n");
    std::filesystem::create_directories(bbs.Main + "/Net/Fido");
    const std::string victim = bbs.Root + "/victim";
    WriteWholeFile(victim, "someone else's file\n");
    const std::string target = leads_nowhere ? bbs.Root + "/nothing" : victim;
    std::filesystem::create_symlink(target, bbs.Main + "/Net/Fido/1.msg");

    ProgramOptions options;
    options.Directory = bbs.Main;
    options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
    const ProgramRun run = RunProgram(ExampleBinary(), {"NETWORKID=2"}, options);
    if (leads_nowhere) {
      EXPECT_EQ(run.ExitStatus, 2) << run.Output;
      EXPECT_NE(run.Output.find("File is a symbolic link: C:\\TARN\\NET\\FIDO\\1.MSG\n"),
                std::string::npos)
          << run.Output;
    } else {
      EXPECT_EQ(run.ExitStatus, 0) << run.Output;
      EXPECT_NE(run.Output.find("Wrote C:\\TARN\\NET\\FIDO\\2.MSG"), std::string::npos)
          << run.Output;
      EXPECT_GT(ReadWholeFile(bbs.Main + "/Net/Fido/2.msg").size(), 190u);
    }
    EXPECT_EQ(ReadWholeFile(victim), "someone else's file\n");
    EXPECT_FALSE(PathExists(bbs.Root + "/nothing"));
    EXPECT_TRUE(std::filesystem::is_symlink(bbs.Main + "/Net/Fido/1.msg"));
  }
}

}  // namespace

}  // namespace tarn
