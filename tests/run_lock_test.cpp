// One run at a time on a BBS: a run started while another works on the same
// BBS stops at once, before it opens anything but its lock, and says which
// run holds it. The lock goes with its holder, however that ends, never
// stands in the BBS's way, and never follows a link planted in its place.
// A second main directory that names the same data or mail directory is the
// same BBS, and the refusal names whoever really holds the lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"

namespace {

namespace fs = std::filesystem;

BbsTree Tree() {
  BbsTree tree;
  tree.Users = {{"Old Timer", 10, DaysAgo(800)},
                {"Still Here", 10, DaysAgo(5)},
                {"Gone Too", 10, DaysAgo(400)}};
  tree.Mail = {{1, 0, "a"}, {2, 0, "b"}, {3, 0, "c"}, {1, 0, "d"}};
  tree.Networks = {{4, "FIDO", ""}};
  return tree;
}

const std::vector<std::string> kSelection = SelectionArgs(10);

std::vector<std::string> With(const std::string& mode) {
  return ::With(kSelection, mode);
}

// An interactive run that stands at its first prompt, its answers to come.
struct WaitingRun {
  explicit WaitingRun(const BbsFixture& bbs) : WaitingRun(bbs.Main) {}
  explicit WaitingRun(const std::string& main) {
    const StartedProgram started = StartProgram(TpurgBinary(), With("/INTERACTIVE"), main);
    Pid = started.Pid;
    Input = started.Input;
    OutputFd = started.Output;
    // The first listed user's line, left open for the answer.
    while (Output.find("Old Timer") == std::string::npos && Read(30000)) {
    }
  }
  ~WaitingRun() {
    if (Input >= 0) close(Input);
    if (OutputFd >= 0) close(OutputFd);
    if (Pid > 0) waitpid(Pid, nullptr, 0);
  }
  bool Read(int timeout_ms) {
    pollfd p{OutputFd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(OutputFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    Output.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // Answers every prompt N and waits for the end.
  int Finish() {
    for (int i = 0; i < 3; ++i) {
      if (write(Input, "n", 1) != 1) break;
    }
    close(Input);
    Input = -1;
    while (Read(30000)) {
    }
    int status = 0;
    waitpid(Pid, &status, 0);
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t Pid = -1;
  int Input = -1, OutputFd = -1;
  std::string Output;
};

std::string LockedLine(pid_t holder) {
  return "*** Fatal Error - Another tpurg run (process " + std::to_string(holder) +
         ") is working on this BBS; tpurg.lck is locked ***\n";
}

// Runs the real binary under `timeout`, so that an open that blocks fails
// the test instead of holding it up.
ProgramRun RunBounded(const std::string& main, const std::vector<std::string>& args) {
  ProgramOptions options;
  options.Directory = main;
  options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  std::vector<std::string> wrapped = {"20", TpurgBinary()};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/timeout", wrapped, options);
}

// A second main directory, Tarn2 (C:\TARN2), whose syspaths.cfg names the
// first one's data or mail directory, or a link of its own to that data
// directory. Made before any run starts: it writes the shared files anew,
// with the same bytes.
enum class Sharing {
  kDataDirectory,
  kMailDirectory,
  kLinkToDataDirectory,
  kBindMountOfDataDirectory,  // Tarn2/Data, with the first one's mounted over it for its runs
};

std::string AddSecondMainDirectory(const BbsFixture& bbs, Sharing sharing) {
  BbsTree second = bbs.Tree;
  second.MainHost = "Tarn2";
  second.DosPaths[0] = "C:\\TARN2";
  if (sharing != Sharing::kDataDirectory) {
    second.DataHost = "Tarn2/Data";
    second.DosPaths[2] = "C:\\TARN2\\DATA\\";
  }
  if (sharing != Sharing::kMailDirectory) {
    second.MailHost = "Tarn2/mail";
    second.DosPaths[7] = "C:\\TARN2\\MAIL";
  }
  std::string error;
  EXPECT_TRUE(WriteBbsTree(second, bbs.Root, &error)) << error;
  if (sharing == Sharing::kLinkToDataDirectory) {
    fs::remove_all(bbs.Root + "/Tarn2/Data");
    fs::create_directory_symlink("../Tarn/Data", bbs.Root + "/Tarn2/Data");
  }
  return bbs.Root + "/Tarn2";
}

// Runs the second main directory's run: for a bind mount in a mount
// namespace of its own, with the first tree's data directory mounted over
// Tarn2/Data (unshare makes its mounts private: the host never sees it).
ProgramRun RunSecond(const std::string& second_main, Sharing sharing,
                     const std::vector<std::string>& args) {
  if (sharing != Sharing::kBindMountOfDataDirectory) return RunBounded(second_main, args);
  std::vector<std::string> wrapped = {"-m", "sh",
                                      "-c", "mount --bind ../Tarn/Data Data && exec \"$@\"",
                                      "sh", "/usr/bin/timeout",
                                      "20", TpurgBinary()};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  ProgramOptions options;
  options.Directory = second_main;
  options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  return RunProgram("/usr/bin/unshare", wrapped, options);
}

bool CanBindMount() {
  ProgramOptions options;
  return RunProgram("/usr/bin/unshare", {"-m", "sh", "-c", "mount --bind / /mnt"}, options)
             .ExitStatus == 0;
}

// The process started holds its lock once a lock of our own on `path` fails.
bool LockTakenSoon(const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) close(fd);
    if (taken) return true;
    usleep(10000);
  }
  return false;
}

std::string LastLine(const std::string& output) {
  const size_t end = output.size() > 0 && output.back() == '\n' ? output.size() - 1 : output.size();
  const size_t start = output.rfind('\n', end == 0 ? 0 : end - 1);
  return output.substr(start == std::string::npos ? 0 : start + 1);
}

}  // namespace

TEST(RunLock, ASecondRunStopsAtOnceNamingTheRunningOne) {
  BbsFixture bbs(Tree());
  WaitingRun first(bbs);
  ASSERT_NE(first.Output.find("Old Timer"), std::string::npos) << first.Output;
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
    EXPECT_EQ(second.ExitStatus, 1);
    EXPECT_EQ(second.Output, LockedLine(first.Pid)) << "one line, and nothing before it";
    // It opened nothing: no trace log of its own, the report as the first
    // run has it, no user or mail record changed.
    EXPECT_EQ(bbs.TraceLogs(), logs);
    EXPECT_EQ(ReadWholeFile(bbs.Report()), report);
    EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
    EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
  }
  EXPECT_EQ(first.Finish(), 0) << first.Output;
  // Free again once the first run has ended.
  const ProgramRun after = bbs.Run(With("/LIST"));
  EXPECT_EQ(after.ExitStatus, 0) << after.Output;
}

TEST(RunLock, TheLockGoesWithARunThatIsKilled) {
  BbsFixture bbs(Tree());
  WaitingRun first(bbs);
  ASSERT_NE(first.Output.find("Old Timer"), std::string::npos) << first.Output;
  ASSERT_EQ(kill(first.Pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(first.Pid, &status, 0), first.Pid);
  first.Pid = -1;
  const ProgramRun next = bbs.Run(With("/BATCH"));
  EXPECT_EQ(next.ExitStatus, 0) << next.Output;
  EXPECT_NE(next.Output.find("removed: 2"), std::string::npos) << next.Output;
}

// The BBS takes whatever locks it wants on its own files while a run holds
// its lock: the run locks none of them.
TEST(RunLock, TheBbsIsNeverHeldUpByTheLock) {
  BbsFixture bbs(Tree());
  WaitingRun first(bbs);
  ASSERT_NE(first.Output.find("Old Timer"), std::string::npos) << first.Output;
  for (const std::string& file : {bbs.UserFile(), bbs.MailFile(), bbs.Report(),
                                  bbs.Main + "/syspaths.cfg", bbs.Main + "/main.cfg"}) {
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
  EXPECT_EQ(first.Finish(), 0) << first.Output;
}

// The lock file is the program's own: a link planted in its place is never
// followed, a FIFO cannot hold the run up, and nothing but a regular file
// will do. Each stops the run before anything is opened.
TEST(RunLock, ALinkOrAnythingButAFileInItsPlaceStopsTheRun) {
  struct Case {
    const char* What;
    const char* Words;
  };
  for (const Case c :
       {Case{"a link to another file", "File is a symbolic link"},
        Case{"a link to nowhere", "File is a symbolic link"}, Case{"a FIFO", "Not a regular file"},
        Case{"a directory", "Is a directory"}}) {
    SCOPED_TRACE(c.What);
    BbsFixture bbs(Tree());
    const std::string lock = bbs.Main + "/tpurg.lck";
    const std::string victim = bbs.Root + "/victim.dat";
    const std::string what = c.What;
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
    const ProgramRun run = RunBounded(bbs.Main, With("/BATCH"));
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    EXPECT_EQ(run.Output, "tpurg: " + std::string(c.Words) + ": " + lock + "\n");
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

// Two main directories on one data or mail directory are one BBS: while a run
// works from the first, a run of any kind from the second stops at once,
// naming the directory and the run, before it has the report opened or
// changes anything; links and bind mounts lead to the same lock.
TEST(RunLock, ASecondMainDirectoryOnTheSameDataOrMailStopsAtOnce) {
  struct Case {
    const char* What;
    Sharing Shares;
    const char* Held;  // as the second main directory's syspaths.cfg names it
  };
  for (const Case c :
       {Case{"the same data directory", Sharing::kDataDirectory, "C:\\TARN\\DATA"},
        Case{"the same mail directory", Sharing::kMailDirectory, "C:\\TARN\\MAIL"},
        Case{"a link to the data directory", Sharing::kLinkToDataDirectory, "C:\\TARN2\\DATA"},
        Case{"a bind mount of the data directory", Sharing::kBindMountOfDataDirectory,
             "C:\\TARN2\\DATA"}}) {
    SCOPED_TRACE(c.What);
    if (c.Shares == Sharing::kBindMountOfDataDirectory && !CanBindMount()) {
      std::printf("  (no bind mount here: needs unshare -m and the right to mount)\n");
      continue;
    }
    BbsFixture bbs(Tree());
    const std::string second_main = AddSecondMainDirectory(bbs, c.Shares);
    WaitingRun first(bbs);
    ASSERT_NE(first.Output.find("Old Timer"), std::string::npos) << first.Output;
    const std::string users = ReadWholeFile(bbs.UserFile());
    const std::string mail = ReadWholeFile(bbs.MailFile());
    const std::vector<std::string> seconds[] = {
        With("/BATCH"), With("/LIST"), {"NETWORKID=1", "/RESTORE", "/BATCH"}};
    for (const std::vector<std::string>& args : seconds) {
      SCOPED_TRACE(args[1] + " " + args.back());
      const ProgramRun second = RunSecond(second_main, c.Shares, args);
      EXPECT_EQ(second.ExitStatus, 1) << second.Output;
      EXPECT_EQ(LastLine(second.Output),
                "*** Fatal Error - Another tpurg run (process " + std::to_string(first.Pid) +
                    ") is working on this BBS; " + c.Held + " is locked ***\n")
          << second.Output;
      EXPECT_EQ(second.Output.find("Purging Users"), std::string::npos) << second.Output;
      EXPECT_FALSE(PathExists(second_main + "/tpurg.txt")) << "the report was opened";
      EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
      EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
      // A fatal end leaves its trace log; the next run would wait for the
      // clock to give it a free name.
      for (const auto& entry : fs::directory_iterator(second_main)) {
        if (entry.path().extension() == ".log") fs::remove(entry.path());
      }
    }
    EXPECT_EQ(first.Finish(), 0) << first.Output;
    // Free again once the first run has ended.
    const ProgramRun after = RunSecond(second_main, c.Shares, With("/LIST"));
    EXPECT_EQ(after.ExitStatus, 0) << after.Output;
  }
}

// Whoever holds the lock is named, not the process id the last run wrote
// into tpurg.lck: here a sysop's flock(1), on tpurg.lck and on the data
// directory.
TEST(RunLock, TheRefusalNamesTheProcessThatReallyHoldsTheLock) {
  struct Case {
    const char* What;
    bool Directory;
  };
  for (const Case c : {Case{"tpurg.lck", false}, Case{"the data directory", true}}) {
    SCOPED_TRACE(c.What);
    BbsFixture bbs(Tree());
    WriteWholeFile(bbs.Main + "/tpurg.lck", "4711\n");
    const std::string held = c.Directory ? "../Tarn/Data" : "tpurg.lck";
    // In a process group of its own, so that the sleep it starts goes with it.
    StartedProgram holder =
        StartProgram("/usr/bin/flock", {held, "sleep", "60"}, bbs.Main, [] { setpgid(0, 0); });
    const pid_t holder_pid = holder.Pid;
    ASSERT_TRUE(LockTakenSoon(bbs.Main + "/" + held));
    const ProgramRun run = RunBounded(bbs.Main, With("/BATCH"));
    kill(-holder_pid, SIGKILL);
    FinishProgram(holder);
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    EXPECT_EQ(LastLine(run.Output),
              "*** Fatal Error - Another program (process " + std::to_string(holder_pid) +
                  ": /usr/bin/flock " + held + " sleep 60) is working on this BBS; " +
                  (c.Directory ? "C:\\TARN\\DATA" : "tpurg.lck") + " is locked ***\n")
        << run.Output;
  }
}

// Where the host's lock table cannot be read, the refusal says only that
// another process holds the lock: it never guesses from the file.
int OpenWithoutProc(const char* path, int flags, mode_t mode) {
  if (std::string(path).rfind("/proc/", 0) == 0) {
    errno = ENOENT;
    return -1;
  }
  return tarn::platform::RealHostCalls().open(path, flags, mode);
}

TEST(RunLock, WithoutTheHostsLockTableTheRefusalSaysAnotherProcess) {
  BbsFixture bbs(Tree());
  WriteWholeFile(bbs.Main + "/tpurg.lck", "4711\n");
  const int fd = open((bbs.Main + "/tpurg.lck").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  for (const bool with_proc : {true, false}) {
    SCOPED_TRACE(with_proc ? "with /proc" : "without /proc");
    ChildRunOptions options;
    options.Directory = bbs.Main;
    options.Args = With("/BATCH");
    if (!with_proc) options.InChild = [] { tarn::platform::Host.open = OpenWithoutProc; };
    const ChildRunResult run = RunEntryInChild(tarn::PurgeMain, options);
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    // With /proc, the test's own process is the holder: it is this program.
    EXPECT_EQ(run.Output,
              with_proc ? LockedLine(getpid())
                        : "*** Fatal Error - The lock is held by another process; tpurg.lck is "
                          "locked ***\n");
  }
  close(fd);
}

// A run never finds its own lock taken: one directory for the data and the
// mail, the main directory itself among them, or named once through a link.
TEST(RunLock, OneDirectoryNamedTwiceIsLockedOnce) {
  struct Case {
    const char* What;
    const char* Data;
    const char* Mail;
  };
  for (const Case c : {Case{"data and mail in the main directory", "C:\\TARN\\", "C:\\TARN"},
                       Case{"the mail in the data directory", "C:\\TARN\\DATA\\", "C:\\TARN\\DATA"},
                       Case{"the mail through a link to the data directory", "C:\\TARN\\DATA\\",
                            "C:\\TARN\\MAIL"}}) {
    SCOPED_TRACE(c.What);
    BbsTree tree = Tree();
    tree.DosPaths[2] = c.Data;
    tree.DosPaths[7] = c.Mail;
    const std::string what = c.What;
    if (what == "data and mail in the main directory") {
      tree.DataHost = tree.MailHost = "Tarn";
    } else if (what == "the mail in the data directory") {
      tree.MailHost = "Tarn/Data";
    }
    BbsFixture bbs(tree);
    if (what == "the mail through a link to the data directory") {
      fs::rename(bbs.MailFile(), bbs.Data + "/" + tree.MailFileName);
      fs::remove_all(bbs.Mail);
      fs::create_directory_symlink("Data", bbs.Mail);
    }
    const ProgramRun run = RunBounded(bbs.Main, With("/BATCH"));
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_NE(run.Output.find("removed: 2"), std::string::npos) << run.Output;
  }
}
