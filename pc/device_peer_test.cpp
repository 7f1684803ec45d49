// The host serial device far end on the slave of a pseudo-terminal pair that
// the test holds the master of: raw mode, the speeds the PC sets, carrier
// following the other end. The modem-control lines of a real port are played
// by a host-call table whose ioctl answers as a UART's driver would.
//
// Only the kernel's termios2 is used here (it carries any speed), since its
// header cannot stand beside the C library's <termios.h>.
#include "tarn/pc/device_peer.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarn/pc/device_lock.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/pty_peer.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/platform/host_calls.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace pc {
namespace {

// What a UART's driver would say and do: the modem lines, a speed readback.
struct FakeLines {
  int Status = TIOCM_CAR | TIOCM_CTS;
  std::vector<std::pair<unsigned long, int>> Changes;  // TIOCMBIS/TIOCMBIC and their bits
  int RefuseSpeedErrno = 0;
  unsigned int ReportedSpeed = 0;  // 0: what the device really has
};
FakeLines fake;

int FakeIoctl(int fd, unsigned long request, void* argument) {
  if (request == TIOCMGET) {
    *static_cast<int*>(argument) = fake.Status;
    return 0;
  }
  if (request == TIOCMBIS || request == TIOCMBIC) {
    fake.Changes.emplace_back(request, *static_cast<int*>(argument));
    return 0;
  }
  if (request == TCSETS2 && fake.RefuseSpeedErrno != 0) {
    errno = fake.RefuseSpeedErrno;
    return -1;
  }
  const int result = platform::RealHostCalls().ioctl(fd, request, argument);
  if (result == 0 && request == TCGETS2 && fake.ReportedSpeed != 0) {
    static_cast<termios2*>(argument)->c_ospeed = fake.ReportedSpeed;
  }
  return result;
}

class DevicePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPc();
    fake = FakeLines{};
    Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master < 0) GTEST_SKIP() << "the host has no pseudo-terminals";
    ASSERT_EQ(::grantpt(Master), 0);
    ASSERT_EQ(::unlockpt(Master), 0);
    Slave = ::ptsname(Master);
    Peer.Device.LockDirectory = Locks.path();
  }
  void TearDown() override {
    ClosePeer(Peer);
    platform::Host = platform::RealHostCalls();
    if (Master >= 0) ::close(Master);
    ResetPc();
  }
  // The slave's settings, as the master sees them.
  termios2 Mode() {
    termios2 mode{};
    EXPECT_EQ(::ioctl(Master, TCGETS2, &mode), 0);
    return mode;
  }
  void OpenDevice() { ASSERT_TRUE(OpenDevicePeer(Peer, Slave)) << Peer.Error; }

  // The lock file a line on the slave takes, and what it holds ("" when none).
  std::string LockPath() const { return Locks.path() + "/" + DeviceLockName(Slave); }
  std::string LockText() const {
    std::ifstream in(LockPath());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteLock(pid_t pid) const {
    std::ofstream(LockPath()) << std::string(10 - std::to_string(pid).size(), ' ') << pid << "\n";
  }

  TempDir Locks;
  int Master = -1;
  std::string Slave;
  SerialPeer Peer;
};

std::string PidText(pid_t pid) {
  const std::string digits = std::to_string(pid);
  return std::string(10 - digits.size(), ' ') + digits + "\n";
}

TEST(DeviceLockTest, LockNamesOfDevicePaths) {
  struct Case {
    const char* Path;
    const char* Name;
  };
  for (const Case& c : {Case{"/dev/ttyUSB0", "LCK..ttyUSB0"}, Case{"/dev/ttyS1", "LCK..ttyS1"},
                        Case{"/dev/pts/3", "LCK..pts_3"},
                        Case{"/dev/serial/by-id/usb-FTDI", "LCK..serial_by-id_usb-FTDI"},
                        Case{"/tmp/bbs/line", "LCK..tmp_bbs_line"}}) {
    EXPECT_EQ(DeviceLockName(c.Path), c.Name) << c.Path;
  }
}

// The lock file holds the line's process number while it has the device and
// goes with the close; a second line, a living holder, an flock of another
// program and an exclusive open are each refused in one line; a dead
// holder's lock is taken over.
TEST_F(DevicePeerTest, TheDevicesLocksAreTakenAndHonoured) {
  OpenDevice();
  EXPECT_EQ(LockText(), PidText(::getpid()));
  SerialPeer second;
  second.Device.LockDirectory = Locks.path();
  EXPECT_FALSE(OpenDevicePeer(second, Slave));
  EXPECT_EQ(second.Error.rfind(Slave + " is in use by process " + std::to_string(::getpid()), 0),
            0u)
      << second.Error;
  EXPECT_EQ(second.Error.find('\n'), std::string::npos) << "one line";
  ClosePeer(Peer);
  EXPECT_FALSE(std::filesystem::exists(LockPath())) << "the close removes the lock file";

  // A living holder is named; a dead one's lock is taken over.
  const pid_t living = ::fork();
  if (living == 0) {
    ::pause();
    ::_exit(0);
  }
  WriteLock(living);
  EXPECT_FALSE(OpenDevicePeer(Peer, Slave));
  EXPECT_NE(Peer.Error.find("in use by process " + std::to_string(living)), std::string::npos)
      << Peer.Error;
  EXPECT_EQ(LockText(), PidText(living)) << "another's lock is left alone";
  ::kill(living, SIGKILL);
  ::waitpid(living, nullptr, 0);
  Peer.Error.clear();
  OpenDevice();
  EXPECT_EQ(LockText(), PidText(::getpid())) << "the stale lock is taken over";
  ClosePeer(Peer);

  // Another program's flock of the device.
  const int other = ::open(Slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(OpenDevicePeer(Peer, Slave));
  EXPECT_EQ(Peer.Error, Slave + " is in use: another program has it locked (flock)");
  EXPECT_FALSE(std::filesystem::exists(LockPath())) << "a refused open leaves no lock file";
  ::close(other);

  // An exclusive open by another program (TIOCEXCL: the open gives EBUSY).
  platform::Host.open = [](const char* path, int flags, mode_t mode) {
    if (std::string(path).rfind("/dev/pts/", 0) == 0) {
      errno = EBUSY;
      return -1;
    }
    return platform::RealHostCalls().open(path, flags, mode);
  };
  Peer.Error.clear();
  EXPECT_FALSE(OpenDevicePeer(Peer, Slave));
  EXPECT_EQ(Peer.Error, Slave + " is in use: another program has it open for itself");
  platform::Host = platform::RealHostCalls();

  // And the line's own open is exclusive.
  static bool exclusive = false;
  platform::Host.ioctl = [](int fd, unsigned long request, void* argument) {
    if (request == TIOCEXCL) exclusive = true;
    return platform::RealHostCalls().ioctl(fd, request, argument);
  };
  Peer.Error.clear();
  OpenDevice();
  EXPECT_TRUE(exclusive);
}

// A pseudo-terminal hangs up by closing: the caller's session ends, a fresh
// one waits for the next caller, and the link follows it.
TEST(PtyPeerTest, HangingUpOpensAFreshPseudoTerminalBehindTheLink) {
  ResetPc();
  TempDir dir;
  SerialPeer peer;
  peer.PtyLink = dir.path() + "/line";
  ASSERT_TRUE(OpenPtyPeer(peer)) << peer.Error;
  EXPECT_EQ(std::filesystem::read_symlink(peer.PtyLink), peer.PtyName);
  const std::string first = peer.PtyName;
  const int caller = ::open(peer.PtyLink.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(caller, 0);
  PumpPeer(peer);
  EXPECT_TRUE(peer.Carrier);
  PeerSetModemLines(peer, true, true);
  PeerSetModemLines(peer, false, true);
  EXPECT_EQ(peer.PtyName, first) << "the hang-up ends when DTR rises";
  PeerSetModemLines(peer, true, true);
  EXPECT_NE(peer.PtyName, first);
  EXPECT_EQ(peer.PtyHangUps, 1u);
  EXPECT_EQ(std::filesystem::read_symlink(peer.PtyLink), peer.PtyName);
  pollfd p{caller, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_NE(p.revents & POLLHUP, 0) << "the caller's session ended";
  ::close(caller);
  PumpPeer(peer);
  EXPECT_FALSE(peer.Carrier) << "nobody on the fresh one yet";
  ClosePeer(peer);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/line"));
}

TEST_F(DevicePeerTest, RawModeAndEverySpeedThePcSets) {
  OpenDevice();
  const termios2 mode = Mode();
  EXPECT_EQ(mode.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  EXPECT_EQ(mode.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB | HUPCL | CRTSCTS), 0u);
  EXPECT_NE(mode.c_cflag & CLOCAL, 0u);
  for (int32_t speed : {300, 2400, 9600, 14400, 19200, 28800, 38400, 57600, 115200}) {
    PeerSetSpeed(Peer, speed);
    EXPECT_EQ(Mode().c_ospeed, static_cast<speed_t>(speed));
    EXPECT_EQ(Peer.Error, "") << speed;
  }
}

// The line's flow-control setting is the host's RTS/CTS flow control; what a
// device without it loses by its own count (TIOCGICOUNT) is counted.
TEST_F(DevicePeerTest, FlowControlIsRtsCtsAndLostBytesAreCounted) {
  static uint32_t overruns = 7;
  platform::Host.ioctl = [](int fd, unsigned long request, void* argument) {
    if (request == TIOCGICOUNT) {
      auto* counts = static_cast<serial_icounter_struct*>(argument);
      *counts = serial_icounter_struct{};
      counts->overrun = static_cast<int>(overruns);
      counts->buf_overrun = 1;
      return 0;
    }
    return FakeIoctl(fd, request, argument);
  };
  PeerSetFlowControl(Peer, true);
  OpenDevice();
  EXPECT_NE(Mode().c_cflag & CRTSCTS, 0u) << "set at the open when the line asked before";
  PeerSetFlowControl(Peer, false);
  EXPECT_EQ(Mode().c_cflag & CRTSCTS, 0u);
  PeerSetFlowControl(Peer, true);
  EXPECT_NE(Mode().c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(Peer.Error, "");
  PumpPeer(Peer);
  EXPECT_EQ(Peer.DroppedIncoming, 0u) << "what the device lost before the open is not ours";
  overruns = 12;
  PumpPeer(Peer);
  EXPECT_EQ(Peer.DroppedIncoming, 5u);
}

TEST_F(DevicePeerTest, ASpeedTheDeviceDoesNotTakeIsAClearError) {
  struct Case {
    const char* What;
    int RefuseErrno;
    unsigned int Reported;
    std::string Error;  // "" when the speed is taken
  };
  const std::vector<Case> cases = {
      {"refused", EINVAL, 0, " does not take 14400 bits per second"},
      {"set far off", 0, 16000, " does not take 14400 bits per second (it set 16000)"},
      {"rounded a little", 0, 14450, ""},
  };
  for (const Case& c : cases) {
    SerialPeer peer;
    platform::Host.ioctl = FakeIoctl;
    ASSERT_TRUE(OpenDevicePeer(peer, Slave)) << peer.Error;
    fake.RefuseSpeedErrno = c.RefuseErrno;
    fake.ReportedSpeed = c.Reported;
    PeerSetSpeed(peer, 14400);
    EXPECT_EQ(peer.Error, c.Error.empty() ? "" : Slave + c.Error) << c.What;
    fake = FakeLines{};
    ClosePeer(peer);
    platform::Host = platform::RealHostCalls();
  }
}

TEST_F(DevicePeerTest, BytesBothWaysAndCarrierFollowsTheOtherEnd) {
  OpenDevice();
  EXPECT_FALSE(Peer.Device.ModemLines) << "a pseudo-terminal has no modem lines";
  PumpPeer(Peer);
  EXPECT_TRUE(Peer.Carrier) << "the other end is open";
  ASSERT_EQ(::write(Master, "hi", 2), 2);
  std::string got;
  for (int i = 0; i < 2000 && got.size() < 2; ++i) {
    if (auto b = PeerNextByte(Peer)) {
      got.push_back(static_cast<char>(*b));
    } else {
      ::usleep(1000);
    }
  }
  EXPECT_EQ(got, "hi");
  PeerDeliver(Peer, '\r');
  PeerDeliver(Peer, 'x');
  PumpPeer(Peer);
  char back[2] = {0};
  ASSERT_EQ(::read(Master, back, 2), 2);
  EXPECT_EQ(std::string(back, 2), "\rx") << "raw: no translation";
  PeerSetModemLines(Peer, true, true);  // nothing to drive on a pseudo-terminal, and no error
  EXPECT_EQ(Peer.Error, "");
  ::close(Master);
  Master = -1;
  PumpPeer(Peer);
  EXPECT_FALSE(Peer.Carrier) << "the other end closed";
}

TEST_F(DevicePeerTest, ModemLinesOfARealPort) {
  platform::Host.ioctl = FakeIoctl;
  OpenDevice();
  EXPECT_TRUE(Peer.Device.ModemLines);
  fake.Changes.clear();
  PeerSetModemLines(Peer, true, false);
  PeerSetModemLines(Peer, false, true);
  const std::vector<std::pair<unsigned long, int>> expected = {
      {TIOCMBIS, TIOCM_DTR}, {TIOCMBIC, TIOCM_RTS}, {TIOCMBIC, TIOCM_DTR}, {TIOCMBIS, TIOCM_RTS}};
  EXPECT_EQ(fake.Changes, expected);
  PumpPeer(Peer);
  EXPECT_TRUE(Peer.Carrier);
  EXPECT_TRUE(Peer.Cts);
  fake.Status = TIOCM_CTS;
  PumpPeer(Peer);
  EXPECT_FALSE(Peer.Carrier) << "carrier detect is the port's DCD";
  fake.Status = TIOCM_CAR;
  PumpPeer(Peer);
  EXPECT_TRUE(Peer.Carrier);
  EXPECT_FALSE(Peer.Cts);
}

TEST_F(DevicePeerTest, WhatIsNoTerminalDeviceIsRefused) {
  SerialPeer a;
  a.Device.LockDirectory = Locks.path();
  EXPECT_FALSE(OpenDevicePeer(a, "/dev/null"));
  EXPECT_EQ(a.Error, "/dev/null is not a terminal device");
  SerialPeer b;
  EXPECT_FALSE(OpenDevicePeer(b, "/nonexistent/ttyUSB9"));
  EXPECT_EQ(b.Error, "cannot open /nonexistent/ttyUSB9: No such file or directory");
  EXPECT_EQ(b.Kind, PeerKind::kMemory);
}

}  // namespace
}  // namespace pc

}  // namespace tarn
