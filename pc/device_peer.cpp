#include "pc/device_peer.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/serial_peer.h"
#include "platform/host_calls.h"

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
  Retried([&] { return Host.ioctl(peer.device.fd, on ? TIOCMBIS : TIOCMBIC, &bits); });
}

}  // namespace

bool OpenDevicePeer(SerialPeer& peer, const std::string& path) {
  std::string lock_path;
  if (!peer.device.lock_directory.empty() &&
      !TakeDeviceLockFile(peer.device.lock_directory, ResolvedDevicePath(path), lock_path,
                          peer.error)) {
    return false;
  }
  const int fd = Retried(
      [&] { return Host.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0); });
  if (fd < 0) {
    peer.error = errno == EBUSY ? path + " is in use: another program has it open for itself"
                                : "cannot open " + path + ": " + std::strerror(errno);
    ReleaseDeviceLockFile(lock_path);
    return false;
  }
  termios mode{};
  if (Host.tcgetattr(fd, &mode) != 0) {
    peer.error = path + " is not a terminal device";
    Host.close(fd);
    ReleaseDeviceLockFile(lock_path);
    return false;
  }
  if (!LockOpenDevice(fd, path, peer.error)) {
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
    peer.error = "cannot set " + path + " to raw mode: " + std::strerror(errno);
    Host.close(fd);
    ReleaseDeviceLockFile(lock_path);
    return false;
  }
  peer.device.lock_path = lock_path;
  int lines = 0;
  peer.kind = PeerKind::kDevice;
  peer.device.fd = fd;
  peer.device.path = path;
  peer.device.modem_lines = Retried([&] { return Host.ioctl(fd, TIOCMGET, &lines); }) == 0;
  peer.device.overruns_at_open = DeviceOverruns(fd);
  DeviceModemLines(peer);
  if (peer.hardware_flow) DeviceFlowControl(peer);
  if (peer.speed > 0) DeviceSpeed(peer);
  PumpPeer(peer);
  return peer.error.empty();
}

void CloseDevicePeer(SerialPeer& peer) {
  if (peer.device.fd >= 0) Host.close(peer.device.fd);
  ReleaseDeviceLockFile(peer.device.lock_path);
  const std::string lock_directory = peer.device.lock_directory;
  peer.device = DeviceEnd{};
  peer.device.lock_directory = lock_directory;
  if (peer.kind == PeerKind::kDevice) peer.kind = PeerKind::kMemory;
}

void ServiceDevicePeer(SerialPeer& peer) {
  const int fd = peer.device.fd;
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  if (Retried([&] { return Host.poll(&p, 1, 0); }) < 0) return;
  const bool hung_up = (p.revents & (POLLHUP | POLLERR)) != 0;
  int lines = 0;
  if (peer.device.modem_lines && Retried([&] { return Host.ioctl(fd, TIOCMGET, &lines); }) == 0) {
    peer.carrier = (lines & TIOCM_CAR) != 0;
    peer.cts = (lines & TIOCM_CTS) != 0;
  } else {
    // A pseudo-terminal: the carrier is the other end being open.
    peer.carrier = !hung_up;
    peer.cts = true;
  }
  // Nobody at the other end takes the bytes: they are lost, as on a dead line.
  ExchangeWithHost(peer, fd, p.revents, hung_up);
  if (peer.device.overruns_at_open >= 0) {
    const int64_t overruns = DeviceOverruns(fd);
    if (overruns > peer.device.overruns_at_open) {
      peer.dropped_incoming = static_cast<uint64_t>(overruns - peer.device.overruns_at_open);
    }
  }
}

void DeviceFlowControl(SerialPeer& peer) {
  if (peer.device.fd < 0) return;
  termios mode{};
  if (Host.tcgetattr(peer.device.fd, &mode) != 0) return;
  if (peer.hardware_flow) {
    mode.c_cflag |= CRTSCTS;
  } else {
    mode.c_cflag &= ~CRTSCTS;
  }
  if (Retried([&] { return Host.tcsetattr(peer.device.fd, TCSANOW, &mode); }) != 0) {
    peer.error = "cannot set the flow control of " + peer.device.path + ": " + std::strerror(errno);
  }
}

void DeviceModemLines(SerialPeer& peer) {
  if (peer.device.fd < 0 || !peer.device.modem_lines) return;
  SetLine(peer, TIOCM_DTR, peer.dtr);
  SetLine(peer, TIOCM_RTS, peer.rts);
}

void DeviceSpeed(SerialPeer& peer) {
  if (peer.device.fd < 0 || peer.speed <= 0) return;
  const int32_t actual = SetDeviceSpeed(peer.device.fd, peer.speed);
  const int32_t wanted = peer.speed;
  // A driver may round to what its clock divides to; more than 2% off is a
  // rate the device does not take.
  if (actual <= 0 || std::abs(actual - wanted) * 50 > wanted) {
    peer.error = peer.device.path + " does not take " + std::to_string(wanted) +
                 " bits per second" +
                 (actual > 0 ? " (it set " + std::to_string(actual) + ")" : std::string());
  }
}

}  // namespace pc

}  // namespace tarn
