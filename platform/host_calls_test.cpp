#include "platform/host_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "tests/support/temp_dir.h"

namespace {

// Puts the real host calls back after every test, whatever it replaced.
class HostCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::CloseAllFiles();
    platform::ClearDriveRoots();
    saved_ = platform::HostCurrentDirectory();
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    platform::Host = platform::RealHostCalls();
    platform::CloseAllFiles();
    ASSERT_EQ(chdir(saved_.c_str()), 0);
  }
  TempDir dir_;
  std::string saved_;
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
