// What a sysop is told when a run cannot go on: the message names the right
// thing, and nothing is left behind or changed on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kBatch = BatchArgs();
const std::string kNotMain = "*** Fatal Error - Not being run from main TARN directory ***\n";

BbsTree SmallTree() {
  BbsTree tree;
  tree.Users = {{"Gone Long", 10, DaysAgo(900)},
                {"Called Today", 10, DaysAgo(0)},
                {"Gone Too", 10, DaysAgo(400)}};
  tree.Mail = {{1, 0, "a"}, {2, 0, "b"}, {3, 0, "c"}};
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// syspaths.cfg: nine paths of 40 characters, blank-padded.
std::string PathsRecord(const std::vector<std::string>& paths) {
  std::string record;
  for (size_t i = 0; i < 9; ++i) {
    std::string path = i < paths.size() ? paths[i] : "";
    path.resize(40, ' ');
    record += path;
  }
  return record;
}

std::vector<std::string> NativePaths(const BbsFixture& bbs, const std::string& main) {
  std::vector<std::string> paths = {main, "", bbs.Data, "", "", "", "", bbs.Mail};
  for (const std::string& p : paths) EXPECT_LE(p.size(), 40u) << "a native path too long: " << p;
  return paths;
}

ProgramRun RunIn(const std::string& directory, const std::vector<std::string>& args) {
  ProgramOptions options;
  options.Directory = directory;
  options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  return RunProgram(TpurgBinary(), args, options);
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A copy of the main directory names the real one in syspaths.cfg. Run in
// the copy, the purge must not touch the real BBS's users.
TEST(StartedElsewhere, CopyOfTheMainDirectoryStopsBeforeAnythingChanges) {
  BbsFixture bbs(SmallTree());
  WriteWholeFile(bbs.Main + "/syspaths.cfg", PathsRecord(NativePaths(bbs, bbs.Main)));
  const std::string copy = bbs.Root + "/Copy";
  fs::create_directory(copy);
  fs::copy_file(bbs.Main + "/syspaths.cfg", copy + "/syspaths.cfg");
  fs::copy_file(bbs.Main + "/main.cfg", copy + "/main.cfg");
  const std::string users = ReadWholeFile(bbs.UserFile());
  const std::string mail = ReadWholeFile(bbs.MailFile());
  const std::vector<std::string> data_before = Entries(bbs.Data);
  const std::vector<std::string> main_before = Entries(bbs.Main);

  const ProgramRun run = RunIn(copy, kBatch);
  EXPECT_EQ(run.ExitStatus, 1) << run.Output;
  EXPECT_NE(run.Output.find(kNotMain), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("tpurg: "), std::string::npos) << "no file error after it";
  EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
  EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
  EXPECT_EQ(Entries(bbs.Data), data_before) << "no net.0, xgate.net or define.net made";
  EXPECT_EQ(Entries(bbs.Main), main_before) << "no report, no trace log in the real main directory";
  EXPECT_FALSE(PathExists(copy + "/tpurg.txt"));

  // Run in the real main directory, the same paths purge as usual.
  const ProgramRun real = RunIn(bbs.Main, kBatch);
  EXPECT_EQ(real.ExitStatus, 0) << real.Output;
  EXPECT_NE(real.Output.find("removed: 2"), std::string::npos) << real.Output;
}

// The same directory however it is spelt: letter case, "..", a symbolic link.
TEST(StartedElsewhere, TheMainDirectorySpeltAnotherWayIsTheSameDirectory) {
  struct Case {
    std::string What;
    std::string Main;  // relative to the drive root
    int Status;
  };
  const std::vector<Case> cases = {
      {"as it is", "/Tarn", 0},
      {"other letter case", "/TARN", 0},
      {"through ..", "/Tarn/../Tarn", 0},
      {"through a link", "/Link", 0},
      {"its parent", "", 1},
      {"its data directory", "/Tarn/Data", 1},
      {"a directory that is not there", "/Tarn/Gone", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BbsFixture bbs(SmallTree());
    fs::create_directory_symlink(bbs.Main, bbs.Root + "/Link");
    const std::string main = c.Main.empty() ? bbs.Root : bbs.Root + c.Main;
    WriteWholeFile(bbs.Main + "/syspaths.cfg", PathsRecord(NativePaths(bbs, main)));
    const std::string users = ReadWholeFile(bbs.UserFile());
    const ProgramRun run = bbs.Run(kBatch);
    EXPECT_EQ(run.ExitStatus, c.Status) << run.Output;
    if (c.Status == 0) {
      EXPECT_NE(run.Output.find("removed: 2"), std::string::npos) << run.Output;
      EXPECT_TRUE(bbs.TraceLogs().empty());
    } else {
      EXPECT_NE(run.Output.find(kNotMain), std::string::npos) << run.Output;
      EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
      EXPECT_FALSE(PathExists(bbs.Report()));
    }
  }

  // A DOS main directory whose drive the current directory cannot give.
  BbsTree tree = SmallTree();
  tree.DosPaths[0] = "C:\\TARN\\ELSEWHERE";
  BbsFixture bbs(tree);
  const ProgramRun run = bbs.Run(kBatch);
  EXPECT_EQ(run.ExitStatus, 1) << run.Output;
  EXPECT_NE(run.Output.find(kNotMain), std::string::npos) << run.Output;
}

TEST(Messages, MissingDataDirectoryIsNamedOnceAndLeavesNoFilesInTheMainDirectory) {
  BbsFixture bbs(SmallTree());
  fs::rename(bbs.Data, bbs.Root + "/Tarn/Moved");
  const std::vector<std::string> main_before = Entries(bbs.Main);
  const ProgramRun run = bbs.Run(kBatch);
  EXPECT_EQ(run.ExitStatus, 2) << run.Output;
  EXPECT_EQ(Count(run.Output, "Invalid directory"), 1u) << run.Output;
  EXPECT_NE(run.Output.find("Invalid directory: C:\\TARN\\DATA\n"), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("tpurg: Path not found: C:\\TARN\\DATA\n"), std::string::npos)
      << run.Output;
  std::vector<std::string> main_after = Entries(bbs.Main);
  // Only the trace log and the run lock are new, as after any stop.
  const std::vector<std::string> logs = bbs.TraceLogs();
  ASSERT_EQ(logs.size(), 1u);
  std::erase(main_after, logs[0]);
  std::erase(main_after, "tpurg.lck");
  EXPECT_EQ(main_after, main_before) << "no empty net.0, xgate.net or define.net";
}

TEST(Messages, DirectoryWhereAFileShouldBeIsSaidToBeADirectory) {
  for (const char* file : {"main.cfg", "Data/net.0"}) {
    SCOPED_TRACE(file);
    BbsFixture bbs(SmallTree());
    const std::string path = bbs.Main + "/" + file;
    fs::remove(path);
    fs::create_directory(path);
    const ProgramRun run = bbs.Run(kBatch);
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    EXPECT_NE(run.Output.find("tpurg: Is a directory: "), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("Permission denied"), std::string::npos) << run.Output;
  }
}

// A name in net.0 that decodes to a Ctrl-Z ends the temporary list early.
TEST(Messages, DamagedNetworkDefinitionsNameNet0AndLeaveNoTemporaryList) {
  BbsTree tree = SmallTree();
  tree.Networks = {{4, "BAD\x1aNAME", ""}, {4, "FIDONET", ""}};
  BbsFixture bbs(tree);
  const std::string users = ReadWholeFile(bbs.UserFile());
  const ProgramRun run = bbs.Run(kBatch);
  EXPECT_EQ(run.ExitStatus, 2) << run.Output;
  EXPECT_NE(run.Output.find("tpurg: Input past end of file: C:\\TARN\\DATA\\net.0\n"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Output.find("xgate.net"), std::string::npos) << run.Output;
  EXPECT_FALSE(PathExists(bbs.Data + "/xgate.net"));
  EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
}

// Standard output on a full disk: the purge is done, but whoever reads the
// output must learn that it is not all there.
TEST(Messages, OutputThatCannotBeWrittenIsReportedAtTheEnd) {
  if (!PathExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    std::vector<std::string> Args;
    int Status;
  };
  const std::vector<Case> cases = {
      {kBatch, 2},
      {{"NETWORKID=1", "/LIST", "/NOTCALLED=365", "/MAXSECURITY=20"}, 2},
      // A fatal end keeps its own status.
      {{"NETWORKID=1", "/NOTCALLED=365", "/MAXSECURITY=20"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[1]);
    BbsFixture bbs(SmallTree());
    std::string line = "exec '" + TpurgBinary() + "'";
    for (const std::string& a : c.Args) line += " '" + a + "'";
    ProgramOptions options;
    options.Directory = bbs.Main;
    options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
    const ProgramRun run = RunProgram("/bin/sh", {"-c", line + " >/dev/full"}, options);
    EXPECT_EQ(run.ExitStatus, c.Status) << run.Output;
    EXPECT_EQ(run.Output, "tpurg: Disk full: standard output (No space left on device)\n");
    if (c.Args == kBatch) {
      const std::string report = ReadWholeFile(bbs.Report());
      EXPECT_NE(report.find("Gone Long"), std::string::npos) << "the purge itself ran through";
    }
  }
}

namespace {

// Runs tpurg with standard input the master side of a pseudo-terminal whose
// other side wrote `typed` and closed: once what was typed is read, every
// read fails with EIO, as for a terminal that went away.
ProgramRun RunWithFailingInput(const BbsFixture& bbs, const std::vector<std::string>& args,
                               const std::string& typed) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0 || write(slave, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    return {};
  }
  close(slave);
  std::vector<std::string> wrapped = {"20", TpurgBinary()};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  StartedProgram program =
      StartProgram("/usr/bin/timeout", wrapped, bbs.Main, [master] { dup2(master, 0); });
  close(master);
  return FinishProgram(program);
}

}  // namespace

// Keys that cannot be read are no answer at all, least of all N to every
// user left: the run stops there, as after a file error, and removes nobody
// more. What was answered before stands.
TEST(Messages, AFailingKeyboardStopsAnInteractiveRun) {
  BbsFixture bbs(SmallTree());
  const std::string users = ReadWholeFile(bbs.UserFile());
  const ProgramRun run = RunWithFailingInput(
      bbs, {"NETWORKID=1", "/INTERACTIVE", "/NOTCALLED=365", "/MAXSECURITY=20"}, "y");
  EXPECT_EQ(run.ExitStatus, 2) << run.Output;
  EXPECT_EQ(Count(run.Output, "tpurg: "), 1u) << run.Output;
  EXPECT_NE(run.Output.find("\ntpurg: Device I/O error: standard input\n"), std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Output.find("Users visited"), std::string::npos) << run.Output;
  const std::string after = ReadWholeFile(bbs.UserFile());
  EXPECT_NE(after.substr(0, 1048), users.substr(0, 1048)) << "the user answered Y is removed";
  EXPECT_EQ(after.substr(1048), users.substr(1048)) << "nobody after the failed read";
  const std::string report = ReadWholeFile(bbs.Report());
  EXPECT_NE(report.find("Gone Long"), std::string::npos);
  EXPECT_EQ(report.find("Gone Too"), std::string::npos);
}
