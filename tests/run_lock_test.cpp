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
  explicit WaitingRun(const BbsFixture& bbs) : WaitingRun(bbs.main) {}
  explicit WaitingRun(const std::string& main) {
    const StartedProgram started = StartProgram(TpurgBinary(), With("/INTERACTIVE"), main);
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
ProgramRun RunBounded(const std::string& main, const std::vector<std::string>& args) {
  ProgramOptions options;
  options.directory = main;
  options.env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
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
  BbsTree second = bbs.tree;
  second.main_host = "Tarn2";
  second.dos_paths[0] = "C:\\TARN2";
  if (sharing != Sharing::kDataDirectory) {
    second.data_host = "Tarn2/Data";
    second.dos_paths[2] = "C:\\TARN2\\DATA\\";
  }
  if (sharing != Sharing::kMailDirectory) {
    second.mail_host = "Tarn2/mail";
    second.dos_paths[7] = "C:\\TARN2\\MAIL";
  }
  std::string error;
  EXPECT_TRUE(WriteBbsTree(second, bbs.root, &error)) << error;
  if (sharing == Sharing::kLinkToDataDirectory) {
    fs::remove_all(bbs.root + "/Tarn2/Data");
    fs::create_directory_symlink("../Tarn/Data", bbs.root + "/Tarn2/Data");
  }
  return bbs.root + "/Tarn2";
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
  options.directory = second_main;
  options.env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  return RunProgram("/usr/bin/unshare", wrapped, options);
}

bool CanBindMount() {
  ProgramOptions options;
  return RunProgram("/usr/bin/unshare", {"-m", "sh", "-c", "mount --bind / /mnt"}, options)
             .exit_status == 0;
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
    const ProgramRun run = RunBounded(bbs.main, With("/BATCH"));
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

// Two main directories on one data or mail directory are one BBS: while a run
// works from the first, a run of any kind from the second stops at once,
// naming the directory and the run, before it has the report opened or
// changes anything; links and bind mounts lead to the same lock.
TEST(RunLock, ASecondMainDirectoryOnTheSameDataOrMailStopsAtOnce) {
  struct Case {
    const char* what;
    Sharing sharing;
    const char* held;  // as the second main directory's syspaths.cfg names it
  };
  for (const Case c :
       {Case{"the same data directory", Sharing::kDataDirectory, "C:\\TARN\\DATA"},
        Case{"the same mail directory", Sharing::kMailDirectory, "C:\\TARN\\MAIL"},
        Case{"a link to the data directory", Sharing::kLinkToDataDirectory, "C:\\TARN2\\DATA"},
        Case{"a bind mount of the data directory", Sharing::kBindMountOfDataDirectory,
             "C:\\TARN2\\DATA"}}) {
    SCOPED_TRACE(c.what);
    if (c.sharing == Sharing::kBindMountOfDataDirectory && !CanBindMount()) {
      std::printf("  (no bind mount here: needs unshare -m and the right to mount)\n");
      continue;
    }
    BbsFixture bbs(Tree());
    const std::string second_main = AddSecondMainDirectory(bbs, c.sharing);
    WaitingRun first(bbs);
    ASSERT_NE(first.output.find("Old Timer"), std::string::npos) << first.output;
    const std::string users = ReadWholeFile(bbs.UserFile());
    const std::string mail = ReadWholeFile(bbs.MailFile());
    const std::vector<std::string> seconds[] = {
        With("/BATCH"), With("/LIST"), {"NETWORKID=1", "/RESTORE", "/BATCH"}};
    for (const std::vector<std::string>& args : seconds) {
      SCOPED_TRACE(args[1] + " " + args.back());
      const ProgramRun second = RunSecond(second_main, c.sharing, args);
      EXPECT_EQ(second.exit_status, 1) << second.output;
      EXPECT_EQ(LastLine(second.output),
                "*** Fatal Error - Another tpurg run (process " + std::to_string(first.pid) +
                    ") is working on this BBS; " + c.held + " is locked ***\n")
          << second.output;
      EXPECT_EQ(second.output.find("Purging Users"), std::string::npos) << second.output;
      EXPECT_FALSE(PathExists(second_main + "/tpurg.txt")) << "the report was opened";
      EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
      EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
      // A fatal end leaves its trace log; the next run would wait for the
      // clock to give it a free name.
      for (const auto& entry : fs::directory_iterator(second_main)) {
        if (entry.path().extension() == ".log") fs::remove(entry.path());
      }
    }
    EXPECT_EQ(first.Finish(), 0) << first.output;
    // Free again once the first run has ended.
    const ProgramRun after = RunSecond(second_main, c.sharing, With("/LIST"));
    EXPECT_EQ(after.exit_status, 0) << after.output;
  }
}

// Whoever holds the lock is named, not the process id the last run wrote
// into tpurg.lck: here a sysop's flock(1), on tpurg.lck and on the data
// directory.
TEST(RunLock, TheRefusalNamesTheProcessThatReallyHoldsTheLock) {
  struct Case {
    const char* what;
    bool directory;
  };
  for (const Case c : {Case{"tpurg.lck", false}, Case{"the data directory", true}}) {
    SCOPED_TRACE(c.what);
    BbsFixture bbs(Tree());
    WriteWholeFile(bbs.main + "/tpurg.lck", "4711\n");
    const std::string held = c.directory ? "../Tarn/Data" : "tpurg.lck";
    // In a process group of its own, so that the sleep it starts goes with it.
    StartedProgram holder =
        StartProgram("/usr/bin/flock", {held, "sleep", "60"}, bbs.main, [] { setpgid(0, 0); });
    const pid_t holder_pid = holder.pid;
    ASSERT_TRUE(LockTakenSoon(bbs.main + "/" + held));
    const ProgramRun run = RunBounded(bbs.main, With("/BATCH"));
    kill(-holder_pid, SIGKILL);
    FinishProgram(holder);
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_EQ(LastLine(run.output),
              "*** Fatal Error - Another program (process " + std::to_string(holder_pid) +
                  ": /usr/bin/flock " + held + " sleep 60) is working on this BBS; " +
                  (c.directory ? "C:\\TARN\\DATA" : "tpurg.lck") + " is locked ***\n")
        << run.output;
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
  WriteWholeFile(bbs.main + "/tpurg.lck", "4711\n");
  const int fd = open((bbs.main + "/tpurg.lck").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  for (const bool with_proc : {true, false}) {
    SCOPED_TRACE(with_proc ? "with /proc" : "without /proc");
    ChildRunOptions options;
    options.directory = bbs.main;
    options.args = With("/BATCH");
    if (!with_proc) options.in_child = [] { tarn::platform::Host.open = OpenWithoutProc; };
    const ChildRunResult run = RunEntryInChild(tarn::PurgeMain, options);
    EXPECT_EQ(run.exit_status, 1) << run.output;
    // With /proc, the test's own process is the holder: it is this program.
    EXPECT_EQ(run.output,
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
    const char* what;
    const char* data;
    const char* mail;
  };
  for (const Case c : {Case{"data and mail in the main directory", "C:\\TARN\\", "C:\\TARN"},
                       Case{"the mail in the data directory", "C:\\TARN\\DATA\\", "C:\\TARN\\DATA"},
                       Case{"the mail through a link to the data directory", "C:\\TARN\\DATA\\",
                            "C:\\TARN\\MAIL"}}) {
    SCOPED_TRACE(c.what);
    BbsTree tree = Tree();
    tree.dos_paths[2] = c.data;
    tree.dos_paths[7] = c.mail;
    const std::string what = c.what;
    if (what == "data and mail in the main directory") {
      tree.data_host = tree.mail_host = "Tarn";
    } else if (what == "the mail in the data directory") {
      tree.mail_host = "Tarn/Data";
    }
    BbsFixture bbs(tree);
    if (what == "the mail through a link to the data directory") {
      fs::rename(bbs.MailFile(), bbs.data + "/" + tree.mail_file_name);
      fs::remove_all(bbs.mail);
      fs::create_directory_symlink("Data", bbs.mail);
    }
    const ProgramRun run = RunBounded(bbs.main, With("/BATCH"));
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("removed: 2"), std::string::npos) << run.output;
  }
}
