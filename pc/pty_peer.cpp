#include "pc/pty_peer.h"

#include <fcntl.h>
#include <termios.h>

#include "pc/serial_peer.h"
#include "platform/host_calls.h"

namespace tarn {

namespace pc {

bool OpenPtyPeer(SerialPeer& peer) {
  using platform::Host;
  using platform::Retried;
  // Close-on-exec: not for any command the BBS runs.
  const int fd =
      Retried([] { return Host.posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return false;
  char name[128] = {0};
  if (Host.grantpt(fd) != 0 || Host.unlockpt(fd) != 0 ||
      Host.ptsname_r(fd, name, sizeof name) != 0) {
    Host.close(fd);
    return false;
  }
  // The line carries bytes, not a typed line: no echo, no translation.
  termios mode{};
  if (Host.tcgetattr(fd, &mode) == 0) {
    ::cfmakeraw(&mode);
    Retried([&] { return Host.tcsetattr(fd, TCSANOW, &mode); });
  }
  // Opening and closing the slave once puts the master into the hung-up
  // state, which it leaves only while a terminal has the slave open: that is
  // the carrier.
  const int slave = Retried([&] { return Host.open(name, O_RDWR | O_NOCTTY | O_CLOEXEC, 0); });
  if (slave >= 0) Host.close(slave);
  peer.kind = PeerKind::kPseudoTerminal;
  peer.pty_master = fd;
  peer.pty_name = name;
  peer.carrier = false;
  return true;
}

void ClosePtyPeer(SerialPeer& peer) {
  if (peer.pty_master >= 0) platform::Host.close(peer.pty_master);
  peer.pty_master = -1;
  peer.pty_name.clear();
  if (peer.kind == PeerKind::kPseudoTerminal) peer.kind = PeerKind::kMemory;
}

void ServicePtyPeer(SerialPeer& peer) {
  using platform::Host;
  if (peer.pty_master < 0) return;
  pollfd p{peer.pty_master, POLLIN, 0};
  if (platform::Retried([&] { return Host.poll(&p, 1, 0); }) < 0) return;
  // POLLHUP on the master: no program has the slave open.
  peer.carrier = (p.revents & POLLHUP) == 0;
  // A terminal that has gone away loses the bytes, as a dead line does.
  ExchangeWithHost(peer, peer.pty_master, p.revents, !peer.carrier);
}

}  // namespace pc

}  // namespace tarn
