#include "tarn/platform/host_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/mapped_stretch.h"
#include "tarn/tests/support/fresh_directory_test.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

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
  EXPECT_EQ(Dir.Read("data.bin"), text);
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

// A call of each kind is interrupted once, then made again. Each entry has
// a state of its own, also where two entries share a type (stat and lstat).
template <auto Member, typename Fn>
struct InterruptOnce;
template <auto Member, typename R, typename... A>
struct InterruptOnce<Member, R (*)(A...)> {
  static inline bool Interrupted = false;
  static R Call(A... args) {
    if (!Interrupted) {
      Interrupted = true;
      errno = EINTR;
      if constexpr (std::is_pointer_v<R>) {
        return nullptr;
      } else {
        return static_cast<R>(-1);
      }
    }
    return (platform::RealHostCalls().*Member)(args...);
  }
};

template <auto Member>
void Interrupt() {
  using Fn = std::remove_reference_t<decltype(platform::Host.*Member)>;
  InterruptOnce<Member, Fn>::Interrupted = false;
  platform::Host.*Member = InterruptOnce<Member, Fn>::Call;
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

}  // namespace

// No signal may turn into a failure the sysop sees: every host call the
// file layer makes for an open, a length, a record and a sync is made again.
TEST_F(HostCallsTest, InterruptedCallsAreMadeAgain) {
  Dir.Write("data.bin", "0123456789");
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
  Interrupt<&platform::HostCalls::lstat>();
  Interrupt<&platform::HostCalls::pwrite>();
  Interrupt<&platform::HostCalls::write>();
  Interrupt<&platform::HostCalls::getcwd>();
  ASSERT_EQ(symlink("data.bin", Dir.Path("link.bin").c_str()), 0);
  EXPECT_TRUE(platform::IsSymbolicLink("link.bin"));
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(platform::HostCurrentDirectory(), here);
  platform::OpenFile("note.txt", platform::FileMode::kOutput, platform::FileAccess::kWrite, 2, 0);
  platform::WriteLine(2, "a line");
  platform::CloseFile(2);
  EXPECT_EQ(Dir.Read("note.txt"), "a line\r\n");
  platform::OpenFile("data.bin", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                     0);
  EXPECT_EQ(platform::FileLength(1), 10);
  platform::PutBytes(1, 11, reinterpret_cast<const uint8_t*>("!"), 1);
  EXPECT_NE(platform::OpenFileIdentity(1).Inode, 0u);
  uint8_t bytes[4];
  EXPECT_EQ(platform::GetBytes(1, 3, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, bytes + 4), "2345");
  platform::SyncFile(1);
  platform::TruncateFile(1, 5);
  platform::CloseFile(1);
  platform::RenameFile("data.bin", "moved.bin");
  EXPECT_EQ(Dir.Read("moved.bin"), "01234");
  EXPECT_TRUE(platform::DeleteFileIfPresent("moved.bin"));
  EXPECT_FALSE(Dir.Exists("moved.bin"));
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
  EXPECT_EQ(Dir.Read("report.txt"), "first line\r\n");
}

// A new file is made only where no entry of that name is: a planted
// symbolic link is neither followed nor reused.
TEST_F(HostCallsTest, ANewFileIsNeverMadeThroughAnEntryAlreadyThere) {
  Dir.Write("target.dat", "keep me");
  ASSERT_EQ(symlink(Dir.Path("target.dat").c_str(), Dir.Path("copy.new").c_str()), 0);
  EXPECT_EXIT(platform::CreateNewFile("copy.new", 3, "copy.bak"), ::testing::ExitedWithCode(2),
              "^tpurg: File is a symbolic link: copy\\.bak\n$");
  Dir.Write("taken.new", "older");
  EXPECT_EXIT(platform::CreateNewFile("taken.new", 3, "taken.bak"), ::testing::ExitedWithCode(2),
              "^tpurg: Permission denied: taken\\.bak\n$");
  EXPECT_EQ(Dir.Read("taken.new"), "older");
  ASSERT_EQ(symlink(Dir.Path("nowhere").c_str(), Dir.Path("dangling.new").c_str()), 0);
  // A link to nowhere is refused too; the name layer may call it a path not found.
  EXPECT_EXIT(platform::CreateNewFile("dangling.new", 3, "dangling.bak"),
              ::testing::ExitedWithCode(2), "^tpurg: [A-Za-z ]+: dangling\\.bak\n$");
  EXPECT_EQ(Dir.Read("target.dat"), "keep me");
  EXPECT_FALSE(Dir.Exists("nowhere"));

  platform::CreateNewFile("fresh.new", 3, "fresh.bak");
  platform::PutBytes(3, 1, reinterpret_cast<const uint8_t*>("abc"), 3);
  platform::SyncFile(3);
  platform::CloseFile(3);
  EXPECT_EQ(Dir.Read("fresh.new"), "abc");
}

namespace {

int mapping_calls = 0;
void* CountedMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  ++mapping_calls;
  return platform::RealHostCalls().mmap(address, length, protection, flags, fd, offset);
}
int CountedMunmap(void* address, size_t length) {
  ++mapping_calls;
  return platform::RealHostCalls().munmap(address, length);
}
void CountedStore(int fd, void* address, off_t offset, const void* bytes, size_t count) {
  ++mapping_calls;
  platform::RealHostCalls().store_mapped(fd, address, offset, bytes, count);
}
int CountedGetrlimit(int resource, struct rlimit* limit) {
  ++mapping_calls;
  return platform::RealHostCalls().getrlimit(resource, limit);
}

}  // namespace

// A mapped stretch is made, stored into and taken down through the table
// alone, so that a test sees every store as it sees every pwrite.
TEST_F(HostCallsTest, TheMappingAndItsStoresGoThroughTheTable) {
  Dir.Write("data.bin", std::string(8192, '.'));
  platform::OpenFile("data.bin", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                     0);
  mapping_calls = 0;
  platform::Host.mmap = CountedMmap;
  platform::Host.munmap = CountedMunmap;
  platform::Host.store_mapped = CountedStore;
  platform::Host.getrlimit = CountedGetrlimit;
  platform::Host.pwrite = FullDiskPwrite;  // no byte may take that way
  platform::MappedStretch stretch;
  ASSERT_TRUE(platform::MapStretch(1, 1, 8192, stretch));
  EXPECT_TRUE(platform::TryStoreBytes(stretch, 4095, reinterpret_cast<const uint8_t*>("ab"), 2));
  // Dropping the pages of a shared mapping loses nothing stored into it.
  EXPECT_EQ(platform::Host.madvise(stretch.Base, 8192, MADV_DONTNEED), 0);
  platform::UnmapStretch(stretch);
  platform::CloseFile(1);
  EXPECT_EQ(mapping_calls, 5);  // the limit, the room, the map, the store, the unmap
  std::string expected(8192, '.');
  EXPECT_EQ(Dir.Read("data.bin"), expected.replace(4094, 2, "ab"));
}

}  // namespace tarn
