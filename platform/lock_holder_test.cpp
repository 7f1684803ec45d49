// The holder of a lock is read from the host's lock table as the kernel
// writes it: only a granted flock of the locked inode counts, never a process
// waiting for it nor a record lock, and a command line reaches the refusal
// as printable text only.
#include "tarn/platform/lock_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "tarn/platform/host_calls.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace {

// The /proc files the lookup reads, served from a temporary directory.
std::map<std::string, std::string> proc_files;  // /proc path -> its file under `proc`

int OpenFakeProc(const char* path, int flags, mode_t mode) {
  const auto found = proc_files.find(path);
  if (found != proc_files.end())
    return platform::RealHostCalls().open(found->second.c_str(), flags, mode);
  if (std::string(path).rfind("/proc/", 0) == 0) {
    errno = ENOENT;
    return -1;
  }
  return platform::RealHostCalls().open(path, flags, mode);
}

ssize_t NoLinks(const char*, char*, size_t) {
  errno = ENOENT;
  return -1;
}

class LockHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proc_files.clear();
    Dir.Write("locked", "");
    Fd = open(Dir.Path("locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(fstat(Fd, &Stat), 0);
    platform::Host.open = OpenFakeProc;
    platform::Host.readlink = NoLinks;
  }
  void TearDown() override {
    platform::Host = platform::RealHostCalls();
    close(Fd);
  }
  void Serve(const std::string& proc_path, const std::string& bytes) {
    const std::string name = "f" + std::to_string(proc_files.size());
    Dir.Write(name, bytes);
    proc_files[proc_path] = Dir.Path(name);
  }
  // A table line for the locked file, as the kernel prints it.
  std::string Line(int id, const std::string& kind, long pid, bool other_device = false,
                   const std::string& waiting = "") const {
    char place[64];
    std::snprintf(place, sizeof place, "%02x:%02x:%llu",
                  major(Stat.st_dev) + (other_device ? 1u : 0u), minor(Stat.st_dev),
                  static_cast<unsigned long long>(Stat.st_ino));
    return std::to_string(id) + ": " + waiting + kind + "  ADVISORY  WRITE " + std::to_string(pid) +
           " " + place + " 0 EOF\n";
  }

  TempDir Dir;
  int Fd = -1;
  struct stat Stat {};
};

TEST_F(LockHolderTest, TheGrantedFlockOfTheInodeNamesItsProcess) {
  Serve("/proc/locks", "1: POSIX  ADVISORY  WRITE 11 fe:01:99 0 EOF\n" + Line(2, "POSIX", 12) +
                           Line(3, "FLOCK", 13, false, "-> ") + Line(4, "FLOCK", 4711) +
                           "5: FLOCK  ADVISORY  WRITE 14 fe:01:1 0 EOF\n");
  const char arguments[] =
      "flock\0tpurg.lck\0sleep\0"
      "600";
  Serve("/proc/4711/cmdline", std::string(arguments, sizeof arguments));
  EXPECT_EQ(platform::LockHolderText(Fd),
            "Another program (process 4711: flock tpurg.lck sleep 600)");
}

TEST_F(LockHolderTest, ARunOfThisProgramIsNamedAsARun) {
  Serve("/proc/locks", Line(1, "FLOCK", 4711));
  Serve("/proc/4711/cmdline", std::string("/usr/bin/tpurg\0NETWORKID=1\0/BATCH\0", 35));
  EXPECT_EQ(platform::LockHolderText(Fd), "Another tpurg run (process 4711)");
}

// A file system whose stat gives another device number than the lock table
// (subvolumes): the inode decides when one process holds all its locks.
TEST_F(LockHolderTest, AnotherDeviceNumberFallsBackToTheInodeWhenItIsPlain) {
  Serve("/proc/4711/cmdline", std::string("backup\0", 7));
  Serve("/proc/locks", Line(1, "FLOCK", 4711, true));
  EXPECT_EQ(platform::LockHolderText(Fd), "Another program (process 4711: backup)");
  Serve("/proc/locks", Line(1, "FLOCK", 4711, true) + Line(2, "FLOCK", 4712, true));
  EXPECT_EQ(platform::LockHolderText(Fd), "") << "two processes: no guess";
}

TEST_F(LockHolderTest, NoTableOrNoEntryNamesNobody) {
  EXPECT_EQ(platform::LockHolderText(Fd), "") << "no /proc/locks";
  Serve("/proc/locks", Line(1, "FLOCK", 13, false, "-> "));
  EXPECT_EQ(platform::LockHolderText(Fd), "") << "only a process waiting";
}

TEST_F(LockHolderTest, ACommandLineIsShownAsPrintableTextOnOneLine) {
  Serve("/proc/locks", Line(1, "FLOCK", 4711));
  Serve("/proc/4711/cmdline", "evil\x1b[2J\n\xe9" + std::string(200, 'x'));
  const std::string text = platform::LockHolderText(Fd);
  EXPECT_EQ(text.substr(0, 42), "Another program (process 4711: evil?[2J??x");
  EXPECT_EQ(text.substr(text.size() - 4), "...)");
  EXPECT_LT(text.size(), 160u);
  // A holder that is gone by now is named by its number alone.
  proc_files.erase("/proc/4711/cmdline");
  EXPECT_EQ(platform::LockHolderText(Fd), "Another program (process 4711)");
}

}  // namespace

}  // namespace tarn
