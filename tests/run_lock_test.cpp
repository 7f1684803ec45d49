// One run at a time on a BBS: a run started while another works on the same
// BBS stops at once, before it opens anything but its lock, and says which
// run holds it. The lock goes with its holder, however that ends, never
// stands in the BBS's way, and never follows a link planted in its place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"

namespace {

namespace fs = std::filesystem;

BbsTree Tree() {
  BbsTree tree;
  tree.users = {{"Old Timer", 10, DaysAgo(800)},
                {"Still Here", 10, DaysAgo(5)},
                {"Gone Too", 10, DaysAgo(400)}};
  tree.mail = {{1, 0, "a"}, {2, 0, "b"}, {3, 0, "c"}, {1, 0, "d"}};
  tree.networks = {{4, "FIDO", ""}};
  return tree;
}

const std::vector<std::string> kSelection = SelectionArgs(10);

std::vector<std::string> With(const std::string& mode) {
  return ::With(kSelection, mode);
}

// An interactive run that stands at its first prompt, its answers to come.
struct WaitingRun {
  explicit WaitingRun(const BbsFixture& bbs) {
    const StartedProgram started = StartProgram(TpurgBinary(), With("/INTERACTIVE"), bbs.main);
    pid = started.pid;
    input = started.input;
    output_fd = started.output;
    // The first listed user's line, left open for the answer.
    while (output.find("Old Timer") == std::string::npos && Read(30000)) {
    }
  }
  ~WaitingRun() {
    if (input >= 0) close(input);
    if (output_fd >= 0) close(output_fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  bool Read(int timeout_ms) {
    pollfd p{output_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(output_fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // Answers every prompt N and waits for the end.
  int Finish() {
    for (int i = 0; i < 3; ++i) {
      if (write(input, "n", 1) != 1) break;
    }
    close(input);
    input = -1;
    while (Read(30000)) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid = -1;
  int input = -1, output_fd = -1;
  std::string output;
};

std::string LockedLine(pid_t holder) {
  return "*** Fatal Error - Another tpurg run (process " + std::to_string(holder) +
         ") is working on this BBS; tpurg.lck is locked ***\n";
}

// Runs the real binary under `timeout`, so that an open that blocks fails
// the test instead of holding it up.
ProgramRun RunBounded(const BbsFixture& bbs, const std::vector<std::string>& args) {
  ProgramOptions options;
  options.directory = bbs.main;
  options.env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  std::vector<std::string> wrapped = {"20", TpurgBinary()};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/timeout", wrapped, options);
}

}  // namespace

TEST(RunLock, ASecondRunStopsAtOnceNamingTheRunningOne) {
  BbsFixture bbs(Tree());
  WaitingRun first(bbs);
  ASSERT_NE(first.output.find("Old Timer"), std::string::npos) << first.output;
  const std::string users = ReadWholeFile(bbs.UserFile());
  const std::string mail = ReadWholeFile(bbs.MailFile());
  const std::string report = ReadWholeFile(bbs.Report());
  const std::vector<std::string> logs = bbs.TraceLogs();
  ASSERT_EQ(logs.size(), 1u);
  const std::vector<std::string> seconds[] = {With("/BATCH"),
                                              With("/INTERACTIVE"),
                                              With("/LIST"),
                                              {"NETWORKID=1", "/RESTORE", "/BATCH"},
                                              {"NETWORKID=1", "/RESTORE", "/LIST"}};
  for (const std::vector<std::string>& args : seconds) {
    SCOPED_TRACE(args[1] + " " + args.back());
    const ProgramRun second = bbs.Run(args, "yyy");
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.output, LockedLine(first.pid)) << "one line, and nothing before it";
    // It opened nothing: no trace log of its own, the report as the first
    // run has it, no user or mail record changed.
    EXPECT_EQ(bbs.TraceLogs(), logs);
    EXPECT_EQ(ReadWholeFile(bbs.Report()), report);
    EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
    EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
  }
  EXPECT_EQ(first.Finish(), 0) << first.output;
  // Free again once the first run has ended.
  const ProgramRun after = bbs.Run(With("/LIST"));
  EXPECT_EQ(after.exit_status, 0) << after.output;
}

TEST(RunLock, TheLockGoesWithARunThatIsKilled) {
  BbsFixture bbs(Tree());
  WaitingRun first(bbs);
  ASSERT_NE(first.output.find("Old Timer"), std::string::npos) << first.output;
  ASSERT_EQ(kill(first.pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(first.pid, &status, 0), first.pid);
  first.pid = -1;
  const ProgramRun next = bbs.Run(With("/BATCH"));
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_NE(next.output.find("removed: 2"), std::string::npos) << next.output;
}

// The BBS takes whatever locks it wants on its own files while a run holds
// its lock: the run locks none of them.
TEST(RunLock, TheBbsIsNeverHeldUpByTheLock) {
  BbsFixture bbs(Tree());
  WaitingRun first(bbs);
  ASSERT_NE(first.output.find("Old Timer"), std::string::npos) << first.output;
  for (const std::string& file : {bbs.UserFile(), bbs.MailFile(), bbs.Report(),
                                  bbs.main + "/syspaths.cfg", bbs.main + "/main.cfg"}) {
    SCOPED_TRACE(file);
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd, F_SETLK, &whole), 0) << "a record lock over the whole file";
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "an flock of the whole file";
    close(fd);
  }
  EXPECT_EQ(first.Finish(), 0) << first.output;
}

// The lock file is the program's own: a link planted in its place is never
// followed, a FIFO cannot hold the run up, and nothing but a regular file
// will do. Each stops the run before anything is opened.
TEST(RunLock, ALinkOrAnythingButAFileInItsPlaceStopsTheRun) {
  struct Case {
    const char* what;
    const char* words;
  };
  for (const Case c :
       {Case{"a link to another file", "File is a symbolic link"},
        Case{"a link to nowhere", "File is a symbolic link"}, Case{"a FIFO", "Not a regular file"},
        Case{"a directory", "Is a directory"}}) {
    SCOPED_TRACE(c.what);
    BbsFixture bbs(Tree());
    const std::string lock = bbs.main + "/tpurg.lck";
    const std::string victim = bbs.root + "/victim.dat";
    const std::string what = c.what;
    if (what == "a link to another file") {
      WriteWholeFile(victim, "not the purge's");
      ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
    } else if (what == "a link to nowhere") {
      ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
    } else if (what == "a FIFO") {
      ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
    } else {
      fs::create_directory(lock);
    }
    const std::string users = ReadWholeFile(bbs.UserFile());
    const ProgramRun run = RunBounded(bbs, With("/BATCH"));
    EXPECT_EQ(run.exit_status, 2) << run.output;
    EXPECT_EQ(run.output, "tpurg: " + std::string(c.words) + ": " + lock + "\n");
    EXPECT_TRUE(bbs.TraceLogs().empty());
    EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
    if (what == "a link to another file") {
      EXPECT_EQ(ReadWholeFile(victim), "not the purge's");
    }
    if (what == "a link to nowhere") {
      EXPECT_FALSE(PathExists(victim)) << "created where the link leads";
    }
  }
}
