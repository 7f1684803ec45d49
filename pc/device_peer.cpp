#include "tarn/pc/device_peer.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tarn/pc/serial_peer.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace pc {
namespace {

using platform::Host;
using platform::Retried;

// Bytes the device lost so far, by its own count; -1 when it keeps none.
int64_t DeviceOverruns(int fd) {
  serial_icounter_struct counts{};
  if (Retried([&] { return Host.ioctl(fd, TIOCGICOUNT, &counts); }) != 0) return -1;
  return static_cast<int64_t>(counts.overrun) + counts.buf_overrun;
}

void SetLine(SerialPeer& peer, int line, bool on) {
  int bits = line;
  Retried([&] { return Host.ioctl(peer.Device.Fd, on ? TIOCMBIS : TIOCMBIC, &bits); });
}

}  // namespace

bool OpenDevicePeer(SerialPeer& peer, const std::string& path) {
  std::string lock_path;
  if (!peer.Device.LockDirectory.empty() &&
      !TakeDeviceLockFile(peer.Device.LockDirectory, ResolvedDevicePath(path), lock_path,
                          peer.Error)) {
    return false;
  }
  const int fd = Retried(
      [&] { return Host.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0); });
  if (fd < 0) {
    peer.Error = errno == EBUSY ? path + " is in use: another program has it open for itself"
                                : "cannot open " + path + ": " + std::strerror(errno);
    ReleaseDeviceLockFile(lock_path);
    return false;
  }
  termios mode{};
  if (Host.tcgetattr(fd, &mode) != 0) {
    peer.Error = path + " is not a terminal device";
    Host.close(fd);
    ReleaseDeviceLockFile(lock_path);
    return false;
  }
  if (!LockOpenDevice(fd, path, peer.Error)) {
    Host.close(fd);
    ReleaseDeviceLockFile(lock_path);
    return false;
  }
  // Raw bytes, 8N1. The modem's lines are the PC's business: the host neither
  // hangs up on a lost carrier (CLOCAL) nor drops DTR at the close (HUPCL);
  // it holds bytes back on RTS and CTS (CRTSCTS) only when the line asks.
  ::cfmakeraw(&mode);
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cflag &= ~(HUPCL | CRTSCTS);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  if (Retried([&] { return Host.tcsetattr(fd, TCSANOW, &mode); }) != 0) {
    peer.Error = "cannot set " + path + " to raw mode: " + std::strerror(errno);
    Host.close(fd);
    ReleaseDeviceLockFile(lock_path);
    return false;
  }
  peer.Device.LockPath = lock_path;
  int lines = 0;
  peer.Kind = PeerKind::kDevice;
  peer.Device.Fd = fd;
  peer.Device.Path = path;
  peer.Device.ModemLines = Retried([&] { return Host.ioctl(fd, TIOCMGET, &lines); }) == 0;
  peer.Device.OverrunsAtOpen = DeviceOverruns(fd);
  DeviceModemLines(peer);
  if (peer.HardwareFlow) DeviceFlowControl(peer);
  if (peer.Speed > 0) DeviceSpeed(peer);
  PumpPeer(peer);
  return peer.Error.empty();
}

void CloseDevicePeer(SerialPeer& peer) {
  if (peer.Device.Fd >= 0) Host.close(peer.Device.Fd);
  ReleaseDeviceLockFile(peer.Device.LockPath);
  const std::string lock_directory = peer.Device.LockDirectory;
  peer.Device = DeviceEnd{};
  peer.Device.LockDirectory = lock_directory;
  if (peer.Kind == PeerKind::kDevice) peer.Kind = PeerKind::kMemory;
}

void ServiceDevicePeer(SerialPeer& peer) {
  const int fd = peer.Device.Fd;
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  if (Retried([&] { return Host.poll(&p, 1, 0); }) < 0) return;
  const bool hung_up = (p.revents & (POLLHUP | POLLERR)) != 0;
  int lines = 0;
  if (peer.Device.ModemLines && Retried([&] { return Host.ioctl(fd, TIOCMGET, &lines); }) == 0) {
    peer.Carrier = (lines & TIOCM_CAR) != 0;
    peer.Cts = (lines & TIOCM_CTS) != 0;
  } else {
    // A pseudo-terminal: the carrier is the other end being open.
    peer.Carrier = !hung_up;
    peer.Cts = true;
  }
  // Nobody at the other end takes the bytes: they are lost, as on a dead line.
  ExchangeWithHost(peer, fd, p.revents, hung_up);
  if (peer.Device.OverrunsAtOpen >= 0) {
    const int64_t overruns = DeviceOverruns(fd);
    if (overruns > peer.Device.OverrunsAtOpen) {
      peer.DroppedIncoming = static_cast<uint64_t>(overruns - peer.Device.OverrunsAtOpen);
    }
  }
}

void DeviceFlowControl(SerialPeer& peer) {
  if (peer.Device.Fd < 0) return;
  termios mode{};
  if (Host.tcgetattr(peer.Device.Fd, &mode) != 0) return;
  if (peer.HardwareFlow) {
    mode.c_cflag |= CRTSCTS;
  } else {
    mode.c_cflag &= ~CRTSCTS;
  }
  if (Retried([&] { return Host.tcsetattr(peer.Device.Fd, TCSANOW, &mode); }) != 0) {
    peer.Error = "cannot set the flow control of " + peer.Device.Path + ": " + std::strerror(errno);
  }
}

void DeviceModemLines(SerialPeer& peer) {
  if (peer.Device.Fd < 0 || !peer.Device.ModemLines) return;
  SetLine(peer, TIOCM_DTR, peer.Dtr);
  SetLine(peer, TIOCM_RTS, peer.Rts);
}

void DeviceSpeed(SerialPeer& peer) {
  if (peer.Device.Fd < 0 || peer.Speed <= 0) return;
  const int32_t actual = SetDeviceSpeed(peer.Device.Fd, peer.Speed);
  const int32_t wanted = peer.Speed;
  // A driver may round to what its clock divides to; more than 2% off is a
  // rate the device does not take.
  if (actual <= 0 || std::abs(actual - wanted) * 50 > wanted) {
    peer.Error = peer.Device.Path + " does not take " + std::to_string(wanted) +
                 " bits per second" +
                 (actual > 0 ? " (it set " + std::to_string(actual) + ")" : std::string());
  }
}

}  // namespace pc

}  // namespace tarn
