// The emulated DOS opens files as the file layer opens a data file in place:
// never waiting, regular files only, a link followed only to an existing
// file, and exactly the access the program asked for.
#include "tarn/pc/dos_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tarn/pc/cpu.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/memory.h"
#include "tarn/platform/host_calls.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace pc {
namespace {

class DosOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPc(); }
  void TearDown() override {
    platform::Host = platform::RealHostCalls();
    ResetPc();
  }
  TempDir Dir;
};

struct DosAnswer {
  bool Carry = true;
  uint16_t AX = 0;
  friend bool operator==(const DosAnswer&, const DosAnswer&) = default;
};

// AH=3Dh of `name` with access and sharing mode `mode`, the handle closed again.
DosAnswer DosOpen(const std::string& name, uint8_t mode) {
  CopyToMemory(kTransferArea, name + std::string(1, '\0'));
  Registers r;
  r.AX = static_cast<uint16_t>(0x3D00 | mode);
  r.DS = kTransferArea.Segment;
  r.DX = kTransferArea.Offset;
  CallInterrupt(0x21, r);
  const DosAnswer answer{r.Carry, r.AX};
  if (!r.Carry) {
    Registers close;
    close.AX = 0x3E00;
    close.BX = r.AX;
    CallInterrupt(0x21, close);
  }
  return answer;
}

// The open made in a child, which the test gives 20 seconds: an open that
// waits for a FIFO's far end fails the test instead of holding it up.
DosAnswer DosOpenInChild(const std::string& name, uint8_t mode) {
  int result[2];
  if (pipe(result) != 0) return DosAnswer{true, 0xFFFF};
  const pid_t child = fork();
  if (child == 0) {
    const DosAnswer answer = DosOpen(name, mode);
    const ssize_t written = write(result[1], &answer, sizeof answer);
    _exit(written == sizeof answer ? 0 : 1);
  }
  close(result[1]);
  DosAnswer answer{true, 0xFFFF};  // "it never answered"
  pollfd p{result[0], POLLIN, 0};
  if (poll(&p, 1, 20000) == 1 && read(result[0], &answer, sizeof answer) != sizeof answer) {
    answer = DosAnswer{true, 0xFFFF};
  }
  close(result[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return answer;
}

constexpr uint8_t kRead = 0x40, kWrite = 0x41, kReadWrite = 0x42;  // all shared with anyone
constexpr uint16_t kFileNotFound = 2, kPathNotFound = 3, kAccessDenied = 5;

TEST_F(DosOpenTest, OnlyARegularFileOpensAndNothingWaits) {
  Dir.Write("plain.dat", "12345");
  ASSERT_EQ(mkfifo(Dir.Path("fifo.dat").c_str(), 0644), 0);
  Dir.MakeDirectory("folder");
  ASSERT_EQ(symlink("/dev/null", Dir.Path("null.dat").c_str()), 0);
  ASSERT_EQ(symlink(Dir.Path("plain.dat").c_str(), Dir.Path("link.dat").c_str()), 0);
  ASSERT_EQ(symlink(Dir.Path("fifo.dat").c_str(), Dir.Path("tofifo.dat").c_str()), 0);
  ASSERT_EQ(symlink(Dir.Path("folder").c_str(), Dir.Path("tofolder.dat").c_str()), 0);
  ASSERT_EQ(symlink(Dir.Path("gone.dat").c_str(), Dir.Path("nowhere.dat").c_str()), 0);
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Dir.Path("socket.dat");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* Name;
    bool Opens;
    uint16_t Error;
  };
  for (const Case c :
       {Case{"PLAIN.DAT", true, 0},
        // A data file kept elsewhere is opened where its link leads.
        Case{"link.dat", true, 0}, Case{"fifo.dat", false, kAccessDenied},
        Case{"tofifo.dat", false, kAccessDenied}, Case{"folder", false, kAccessDenied},
        Case{"tofolder.dat", false, kAccessDenied}, Case{"null.dat", false, kAccessDenied},
        Case{"socket.dat", false, kAccessDenied},
        // The file layer finds no path where a link leads nowhere.
        Case{"nowhere.dat", false, kPathNotFound}, Case{"missing.dat", false, kFileNotFound}}) {
    for (const uint8_t mode : {kRead, kWrite, kReadWrite}) {
      SCOPED_TRACE(std::string(c.Name) + " mode " + std::to_string(mode & 3));
      const DosAnswer answer = DosOpenInChild(Dir.Path(c.Name), mode);
      ASSERT_NE(answer.AX, 0xFFFF) << "the open never came back";
      EXPECT_EQ(answer.Carry, !c.Opens);
      if (!c.Opens) {
        EXPECT_EQ(answer.AX, c.Error);
      }
    }
  }
  EXPECT_EQ(Dir.Read("plain.dat"), "12345");
  close(socket_fd);
}

// The access asked for, or DOS's refusal: a file that may not be written is
// never handed out read only to a program that asked to write it, and an
// access code DOS does not know is refused as DOS refuses it.
int open_flags_seen = -1;
int OpenOnlyForReading(const char* path, int flags, mode_t mode) {
  open_flags_seen = flags;
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = EACCES;
    return -1;
  }
  return platform::RealHostCalls().open(path, flags, mode);
}

TEST_F(DosOpenTest, TheAccessAskedForOrAccessDenied) {
  Dir.Write("plain.dat", "12345");
  platform::Host.open = OpenOnlyForReading;
  EXPECT_EQ(DosOpen(Dir.Path("plain.dat"), kReadWrite), (DosAnswer{true, kAccessDenied}));
  EXPECT_EQ(open_flags_seen & O_ACCMODE, O_RDWR);
  EXPECT_EQ(DosOpen(Dir.Path("plain.dat"), kWrite), (DosAnswer{true, kAccessDenied}));
  EXPECT_FALSE(DosOpen(Dir.Path("plain.dat"), kRead).Carry);
  EXPECT_NE(open_flags_seen & O_NONBLOCK, 0) << "every open is made without waiting";
  EXPECT_EQ(OpenDosHandleCount(), 0);
  EXPECT_EQ(DosOpen(Dir.Path("plain.dat"), 0x43), (DosAnswer{true, 12})) << "invalid access code";
}

}  // namespace

}  // namespace pc

}  // namespace tarn
