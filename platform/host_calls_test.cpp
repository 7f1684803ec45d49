#include "platform/host_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "tests/support/fresh_directory_test.h"
#include "tests/support/temp_dir.h"

namespace {

// Puts the real host calls back after every test, whatever it replaced.
class HostCallsTest : public FreshDirectoryTest {
 protected:
  void TearDown() override {
    platform::Host = platform::RealHostCalls();
    FreshDirectoryTest::TearDown();
  }
};

int pwrite_calls = 0;

// Writes at most three bytes a call, and is interrupted every other call.
ssize_t ChoppyPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (++pwrite_calls % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return platform::RealHostCalls().pwrite(fd, buffer, count < 3 ? count : 3, offset);
}

ssize_t FullDiskPwrite(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(HostCallsTest, ShortAndInterruptedWritesAreRetriedUntilEveryByteIsWritten) {
  platform::OpenFile("data.bin", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                     0);
  pwrite_calls = 0;
  platform::Host.pwrite = ChoppyPwrite;
  const std::string text = "eleven byte";
  platform::PutBytes(1, 1, reinterpret_cast<const uint8_t*>(text.data()), 11);
  platform::CloseFile(1);
  EXPECT_EQ(dir_.Read("data.bin"), text);
  EXPECT_GT(pwrite_calls, 4);
}

TEST_F(HostCallsTest, AFailedWriteEndsTheRunNamingTheFile) {
  platform::OpenFile("data.bin", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                     0);
  platform::Host.pwrite = FullDiskPwrite;
  const uint8_t byte = 1;
  EXPECT_EXIT(platform::PutBytes(1, 1, &byte, 1), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin\n$");
}

}  // namespace

namespace {

// A call of each kind is interrupted once, then made again.
template <typename Fn>
struct InterruptOnce;
template <typename R, typename... A>
struct InterruptOnce<R (*)(A...)> {
  static inline R (*real)(A...) = nullptr;
  static inline bool interrupted = false;
  static R Call(A... args) {
    if (!interrupted) {
      interrupted = true;
      errno = EINTR;
      if constexpr (std::is_pointer_v<R>) {
        return nullptr;
      } else {
        return static_cast<R>(-1);
      }
    }
    return real(args...);
  }
};

template <auto Member>
void Interrupt() {
  using Fn = std::remove_reference_t<decltype(platform::Host.*Member)>;
  InterruptOnce<Fn>::real = platform::RealHostCalls().*Member;
  InterruptOnce<Fn>::interrupted = false;
  platform::Host.*Member = InterruptOnce<Fn>::Call;
}

int64_t sync_calls = 0;
int CountedFdatasync(int fd) {
  ++sync_calls;
  return platform::RealHostCalls().fdatasync(fd);
}

int write_calls = 0;
// Writes three bytes, then finds the disk full.
ssize_t FillingWrite(int fd, const void* buffer, size_t count) {
  if (++write_calls > 1) {
    errno = ENOSPC;
    return -1;
  }
  return platform::RealHostCalls().write(fd, buffer, count < 3 ? count : 3);
}

std::string undo_log;
std::string UndoWithSecondFailure() {
  undo_log += "undo;";
  platform::SetCleanupStep("putting back the flags");
  platform::RaiseFileError(platform::FileError::kDeviceError, "email.dat");
}
std::string QuietUndo() {
  return " (undone)";
}

// Three steps, of which the first two fail; kept where it stands across the
// entries, as a cleanup that goes on after a failure must.
int next_step = 0;
std::string UndoGoingOnAfterFailures() {
  while (next_step < 3) {
    const int step = next_step++;
    undo_log += "step " + std::to_string(step) + ";";
    platform::SetCleanupStep("step " + std::to_string(step));
    if (step < 2)
      platform::RaiseFileError(platform::FileError::kDeviceError, "f" + std::to_string(step));
  }
  return "; left so: " + undo_log;
}

// A cleanup that fails at every entry would be entered again for ever.
std::string UndoFailingAtEveryEntry() {
  platform::SetCleanupStep("again");
  platform::RaiseFileError(platform::FileError::kDeviceError, "g");
}

}  // namespace

// No signal may turn into a failure the sysop sees: every host call the
// file layer makes for an open, a length, a record and a sync is made again.
TEST_F(HostCallsTest, InterruptedCallsAreMadeAgain) {
  dir_.Write("data.bin", "0123456789");
  Interrupt<&platform::HostCalls::open>();
  Interrupt<&platform::HostCalls::stat>();
  Interrupt<&platform::HostCalls::fstat>();
  Interrupt<&platform::HostCalls::get_status_flags>();
  Interrupt<&platform::HostCalls::set_status_flags>();
  Interrupt<&platform::HostCalls::statx>();
  Interrupt<&platform::HostCalls::pread>();
  Interrupt<&platform::HostCalls::fdatasync>();
  Interrupt<&platform::HostCalls::ftruncate>();
  Interrupt<&platform::HostCalls::rename>();
  Interrupt<&platform::HostCalls::unlink>();
  platform::OpenFile("data.bin", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                     0);
  EXPECT_EQ(platform::FileLength(1), 10);
  EXPECT_NE(platform::OpenFileIdentity(1).inode, 0u);
  uint8_t bytes[4];
  EXPECT_EQ(platform::GetBytes(1, 3, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, bytes + 4), "2345");
  platform::SyncFile(1);
  platform::TruncateFile(1, 5);
  platform::CloseFile(1);
  platform::RenameFile("data.bin", "moved.bin");
  EXPECT_EQ(dir_.Read("moved.bin"), "01234");
  EXPECT_TRUE(platform::DeleteFileIfPresent("moved.bin"));
  EXPECT_FALSE(dir_.Exists("moved.bin"));
}

TEST_F(HostCallsTest, SyncGoesToTheDiskAndAFailedSyncEndsTheRunNamingTheFile) {
  platform::OpenFile("data.bin", platform::FileMode::kRandom, platform::FileAccess::kReadWrite, 1,
                     4);
  sync_calls = 0;
  platform::Host.fdatasync = CountedFdatasync;
  platform::SyncFile(1);
  EXPECT_EQ(sync_calls, 1);
  platform::Host.fdatasync = [](int) {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EXIT(platform::SyncFile(1), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin\n$");
  platform::Host.fdatasync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EXIT(platform::SyncFile(1), ::testing::ExitedWithCode(2),
              "^tpurg: Device I/O error: data\\.bin\n$");
}

// A text line that cannot be written whole leaves no part of itself behind.
TEST_F(HostCallsTest, AFailedTextWriteLeavesNoPartOfItsLine) {
  platform::OpenFile("report.txt", platform::FileMode::kOutput, platform::FileAccess::kWrite, 2, 0);
  platform::WriteLine(2, "first line");
  write_calls = 0;
  platform::Host.write = FillingWrite;
  EXPECT_EXIT(platform::WriteLine(2, "second line"), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: report\\.txt\n$");
  EXPECT_EQ(dir_.Read("report.txt"), "first line\r\n");
}

// A new file is made only where no entry of that name is: a planted
// symbolic link is neither followed nor reused.
TEST_F(HostCallsTest, ANewFileIsNeverMadeThroughAnEntryAlreadyThere) {
  dir_.Write("target.dat", "keep me");
  ASSERT_EQ(symlink(dir_.Path("target.dat").c_str(), dir_.Path("copy.new").c_str()), 0);
  EXPECT_EXIT(platform::CreateNewFile("copy.new", 3, "copy.bak"), ::testing::ExitedWithCode(2),
              "^tpurg: File is a symbolic link: copy\\.bak\n$");
  dir_.Write("taken.new", "older");
  EXPECT_EXIT(platform::CreateNewFile("taken.new", 3, "taken.bak"), ::testing::ExitedWithCode(2),
              "^tpurg: Permission denied: taken\\.bak\n$");
  EXPECT_EQ(dir_.Read("taken.new"), "older");
  ASSERT_EQ(symlink(dir_.Path("nowhere").c_str(), dir_.Path("dangling.new").c_str()), 0);
  // A link to nowhere is refused too; the name layer may call it a path not found.
  EXPECT_EXIT(platform::CreateNewFile("dangling.new", 3, "dangling.bak"),
              ::testing::ExitedWithCode(2), "^tpurg: [A-Za-z ]+: dangling\\.bak\n$");
  EXPECT_EQ(dir_.Read("target.dat"), "keep me");
  EXPECT_FALSE(dir_.Exists("nowhere"));

  platform::CreateNewFile("fresh.new", 3, "fresh.bak");
  platform::PutBytes(3, 1, reinterpret_cast<const uint8_t*>("abc"), 3);
  platform::SyncFile(3);
  platform::CloseFile(3);
  EXPECT_EQ(dir_.Read("fresh.new"), "abc");
}

// The undoing after a file error runs once; when it fails too, the one
// line says what was left undone.
TEST_F(HostCallsTest, AFileErrorRunsTheUndoingAndOneLineTellsOfBothFailures) {
  platform::OpenFile("data.bin", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                     0);
  platform::Host.pwrite = FullDiskPwrite;
  const uint8_t byte = 1;
  platform::SetFileErrorCleanup(QuietUndo);
  EXPECT_EXIT(platform::PutBytes(1, 1, &byte, 1), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin \\(undone\\)\n$");
  platform::SetFileErrorCleanup(UndoWithSecondFailure);
  EXPECT_EXIT(platform::PutBytes(1, 1, &byte, 1), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin; putting back the flags failed too: Device I/O "
              "error: email\\.dat\n$");
  platform::SetFileErrorCleanup(nullptr);
}

// A cleanup that may go on after one of its steps failed is entered again
// and takes its next steps; the one line names every failure, then what the
// cleanup says is left.
TEST_F(HostCallsTest, AnUndoingThatGoesOnAfterAFailedStepTakesItsOtherSteps) {
  platform::OpenFile("data.bin", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                     0);
  platform::Host.pwrite = FullDiskPwrite;
  const uint8_t byte = 1;
  platform::SetFileErrorCleanup(UndoGoingOnAfterFailures, platform::CleanupAfterFailure::kNextStep);
  EXPECT_EXIT(platform::PutBytes(1, 1, &byte, 1), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin; step 0 failed too: Device I/O error: f0; step 1 "
              "failed too: Device I/O error: f1; left so: step 0;step 1;step 2;\n$");
  platform::SetFileErrorCleanup(UndoFailingAtEveryEntry, platform::CleanupAfterFailure::kNextStep);
  EXPECT_EXIT(platform::PutBytes(1, 1, &byte, 1), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin(; again failed too: Device I/O error: g){15}\n$");
  platform::SetFileErrorCleanup(nullptr);
}
