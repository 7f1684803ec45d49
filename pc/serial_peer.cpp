#include "pc/serial_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pc {

void PeerSend(SerialPeer& peer, const std::string& bytes) {
  for (char c : bytes) peer.to_pc.push_back(static_cast<uint8_t>(c));
}

std::string PeerTakeReceived(SerialPeer& peer) {
  std::string bytes;
  bytes.swap(peer.from_pc);
  return bytes;
}

bool PeerHasByte(SerialPeer& peer) {
  PumpPeer(peer);
  return !peer.to_pc.empty() || peer.endless_byte.has_value();
}

std::optional<uint8_t> PeerNextByte(SerialPeer& peer) {
  PumpPeer(peer);
  if (!peer.to_pc.empty()) {
    const uint8_t b = peer.to_pc.front();
    peer.to_pc.pop_front();
    return b;
  }
  return peer.endless_byte;
}

void PeerDeliver(SerialPeer& peer, uint8_t byte) {
  if (peer.pty_master < 0) {
    peer.from_pc.push_back(static_cast<char>(byte));
    return;
  }
  // A terminal that has gone away loses the byte, as a dead line does.
  for (int tries = 0; tries < 1000; ++tries) {
    const ssize_t n = ::write(peer.pty_master, &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    ::usleep(1000);
  }
}

bool OpenPtyPeer(SerialPeer& peer) {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
    ::close(fd);
    return false;
  }
  const char* name = ::ptsname(fd);
  if (name == nullptr) {
    ::close(fd);
    return false;
  }
  // The line carries bytes, not a typed line: no echo, no translation.
  termios mode{};
  if (::tcgetattr(fd, &mode) == 0) {
    ::cfmakeraw(&mode);
    ::tcsetattr(fd, TCSANOW, &mode);
  }
  // Opening and closing the slave once puts the master into the hung-up
  // state, which it leaves only while a terminal has the slave open: that is
  // the carrier.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) ::close(slave);
  peer.pty_master = fd;
  peer.pty_name = name;
  peer.carrier = false;
  return true;
}

void ClosePtyPeer(SerialPeer& peer) {
  if (peer.pty_master >= 0) ::close(peer.pty_master);
  peer.pty_master = -1;
  peer.pty_name.clear();
}

void PumpPeer(SerialPeer& peer) {
  if (peer.pty_master < 0) return;
  pollfd p{peer.pty_master, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return;
  // POLLHUP on the master: no program has the slave open.
  peer.carrier = (p.revents & POLLHUP) == 0;
  if (p.revents & POLLIN) {
    uint8_t buffer[256];
    const ssize_t n = ::read(peer.pty_master, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) peer.to_pc.push_back(buffer[i]);
  }
}

}  // namespace pc
