#include "tarn/platform/mapped_stretch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tarn/platform/dos_files.h"
#include "tarn/platform/host_calls.h"
#include "tarn/tests/support/fresh_directory_test.h"

namespace tarn {

namespace {

// Puts the real host calls back after every test, whatever it replaced.
class MappedStretchTest : public FreshDirectoryTest {
 protected:
  void TearDown() override {
    platform::Host = platform::RealHostCalls();
    platform::CloseAllFiles();
    FreshDirectoryTest::TearDown();
  }
  // data.bin: `length` bytes of '.', open as file 1.
  void OpenData(size_t length) {
    Dir.Write("data.bin", std::string(length, '.'));
    platform::OpenFile("data.bin", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                       0);
  }
};

int pwrite_count = 0;
int store_count = 0;
ssize_t PwriteCounted(int fd, const void* buffer, size_t count, off_t offset) {
  ++pwrite_count;
  return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
}
void StoreCounted(int fd, void* address, off_t offset, const void* bytes, size_t count) {
  ++store_count;
  platform::RealHostCalls().store_mapped(fd, address, offset, bytes, count);
}
void StoreFaulting(int, void*, off_t, const void*, size_t) {
  ::raise(SIGBUS);
}
ssize_t FullDiskPwrite(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}
ssize_t FailingDiskPwrite(int, const void*, size_t, off_t) {
  errno = EIO;
  return -1;
}

const uint8_t* Bytes(const char* text) {
  return reinterpret_cast<const uint8_t*>(text);
}

// Stores land in the file where they lie in the mapping, and only their
// bytes change; where the file ended when the mapping was made, it ends,
// and what lies past it goes by pwrite. The mapping is widened to whole
// mebibytes of the file, and placed on the alignment they have in it.
TEST_F(MappedStretchTest, StoresChangeOnlyTheirBytesAndTheMappingEndsWhereTheFileDid) {
  constexpr int64_t k2MiB = 2 << 20;
  OpenData(k2MiB + 10000);
  pwrite_count = store_count = 0;
  platform::Host.pwrite = PwriteCounted;
  platform::Host.store_mapped = StoreCounted;
  platform::MappedStretch stretch;
  ASSERT_TRUE(platform::MapStretch(1, k2MiB + 5001, 100, stretch));
  EXPECT_EQ(stretch.From, k2MiB);  // whole 2 MiB of the file, as far as it goes
  EXPECT_EQ(stretch.Length, 10000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(stretch.Base) % k2MiB, 0u);
  EXPECT_TRUE(platform::TryStoreBytes(stretch, k2MiB + 5001, Bytes("ab"), 2));
  EXPECT_TRUE(platform::TryStoreBytes(stretch, k2MiB + 9999, Bytes("yz"), 2));
  EXPECT_TRUE(platform::TryStoreBytes(stretch, k2MiB + 10001, Bytes("!!"), 2));  // past the end
  EXPECT_TRUE(platform::TryStoreBytes(stretch, k2MiB - 1, Bytes("<>"), 2));  // before the stretch
  platform::UnmapStretch(stretch);
  EXPECT_EQ(store_count, 2);
  EXPECT_EQ(pwrite_count, 2);
  std::string expected(k2MiB + 10002, '.');
  expected.replace(k2MiB + 5000, 2, "ab").replace(k2MiB + 9998, 2, "yz");
  expected.replace(k2MiB + 10000, 2, "!!").replace(k2MiB - 2, 2, "<>");
  EXPECT_EQ(Dir.Read("data.bin"), expected);
}

TEST_F(MappedStretchTest, NothingIsMappedPastTheEndOrPastTheFileSizeLimit) {
  OpenData(8192);
  platform::MappedStretch stretch;
  EXPECT_FALSE(platform::MapStretch(1, 8193, 100, stretch));
  EXPECT_EQ(stretch.Base, nullptr);
  // A store there goes by pwrite all the same.
  EXPECT_TRUE(platform::TryStoreBytes(stretch, 8193, Bytes("end"), 3));
  platform::Host.getrlimit = [](int resource, struct rlimit* limit) {
    limit->rlim_cur = limit->rlim_max = resource == RLIMIT_FSIZE ? 4096 + 100 : RLIM_INFINITY;
    return 0;
  };
  ASSERT_TRUE(platform::MapStretch(1, 1, 8192, stretch));
  EXPECT_EQ(stretch.Length, 4096);
  platform::UnmapStretch(stretch);
  EXPECT_EQ(Dir.Read("data.bin"), std::string(8192, '.') + "end");
}

// The BBS cuts the file short under the mapping: the store past the new end
// faults, and the write fails naming the file as cut short, not as a disk
// that failed. The file stays as short as it was cut.
TEST_F(MappedStretchTest, AStoreIntoAFileCutShortMeanwhileFailsAsCutShort) {
  OpenData(3 * 4096);
  platform::MappedStretch stretch;
  ASSERT_TRUE(platform::MapStretch(1, 1, 3 * 4096, stretch));
  EXPECT_TRUE(platform::TryStoreBytes(stretch, 100, Bytes("ok"), 2));
  ASSERT_EQ(truncate(Dir.Path("data.bin").c_str(), 4096), 0);
  EXPECT_FALSE(platform::TryStoreBytes(stretch, 2 * 4096 + 10, Bytes("no"), 2));
  EXPECT_FALSE(platform::FailedWriteLeftPartBehind());
  // A store that still lies in the file goes on.
  EXPECT_TRUE(platform::TryStoreBytes(stretch, 200, Bytes("ok"), 2));
  platform::UnmapStretch(stretch);
  std::string expected(4096, '.');
  expected.replace(99, 2, "ok").replace(199, 2, "ok");
  EXPECT_EQ(Dir.Read("data.bin"), expected);
  EXPECT_EXIT(platform::RaiseFailedWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: File cut short: data\\.bin\n$");
}

// A store that faults in a file as long as ever: the page could not be
// made writable. The bytes go by pwrite, which takes them or says why not.
TEST_F(MappedStretchTest, AStoreThatFaultsInAWholeFileIsWrittenByPwriteOrFailsWithItsCause) {
  struct Case {
    const char* Name;
    ssize_t (*Pwrite)(int, const void*, size_t, off_t);
    const char* Line;  // nullptr: the write succeeds
  };
  const Case cases[] = {
      {"the disk takes the bytes", PwriteCounted, nullptr},
      {"the disk is full", FullDiskPwrite, "^tpurg: Disk full: data\\.bin\n$"},
      {"the disk fails", FailingDiskPwrite, "^tpurg: Device I/O error: data\\.bin\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenData(4096);
    platform::MappedStretch stretch;
    ASSERT_TRUE(platform::MapStretch(1, 1, 4096, stretch));
    platform::Host.store_mapped = StoreFaulting;
    platform::Host.pwrite = c.Pwrite;
    const bool written = platform::TryStoreBytes(stretch, 11, Bytes("ab"), 2, Bytes(".."));
    platform::Host = platform::RealHostCalls();
    platform::UnmapStretch(stretch);
    platform::CloseFile(1);
    EXPECT_EQ(written, c.Line == nullptr);
    std::string expected(4096, '.');
    if (written) expected.replace(10, 2, "ab");
    EXPECT_EQ(Dir.Read("data.bin"), expected);
    if (!written) {
      EXPECT_EXIT(platform::RaiseFailedWrite(), ::testing::ExitedWithCode(2), c.Line);
    }
  }
}

void OwnBusHandler(int) {}

// The handler is the file layer's only while a stretch is mapped.
TEST_F(MappedStretchTest, TheSigbusHandlerBeforeIsPutBackWhenTheLastStretchIsUnmapped) {
  struct sigaction own {
  }, seen{};
  own.sa_handler = OwnBusHandler;
  ASSERT_EQ(sigaction(SIGBUS, &own, nullptr), 0);
  OpenData(8192);
  platform::MappedStretch first, second;
  ASSERT_TRUE(platform::MapStretch(1, 1, 4096, first));
  ASSERT_TRUE(platform::MapStretch(1, 4097, 4096, second));
  sigaction(SIGBUS, nullptr, &seen);
  EXPECT_NE(seen.sa_handler, OwnBusHandler);
  platform::UnmapStretch(first);
  sigaction(SIGBUS, nullptr, &seen);
  EXPECT_NE(seen.sa_handler, OwnBusHandler);
  platform::UnmapStretch(second);
  sigaction(SIGBUS, nullptr, &seen);
  EXPECT_EQ(seen.sa_handler, OwnBusHandler);
  own.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &own, nullptr);
}

}  // namespace

}  // namespace tarn
