#include "tarn/pc/pty_peer.h"

#include <fcntl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tarn/pc/serial_peer.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace pc {

namespace {

using platform::Host;
using platform::Retried;

// Points the link at the slave: a new link made beside it and renamed over
// it, so that the link is never missing.
bool KeepLink(const std::string& link, const std::string& slave) {
  if (link.empty()) return true;
  const std::string fresh = link + ".new";
  Host.unlink(fresh.c_str());
  if (Host.symlink(slave.c_str(), fresh.c_str()) != 0) return false;
  if (Retried([&] { return Host.rename(fresh.c_str(), link.c_str()); }) != 0) {
    Host.unlink(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool OpenPtyPeer(SerialPeer& peer) {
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
  if (!KeepLink(peer.PtyLink, name)) {
    peer.Error =
        "cannot keep the link " + peer.PtyLink + " to " + name + ": " + std::strerror(errno);
    Host.close(fd);
    return false;
  }
  peer.Kind = PeerKind::kPseudoTerminal;
  peer.PtyMaster = fd;
  peer.PtyName = name;
  peer.Carrier = false;
  peer.PtyHangingUp = false;
  return true;
}

void ClosePtyPeer(SerialPeer& peer) {
  if (peer.PtyMaster >= 0) Host.close(peer.PtyMaster);
  peer.PtyMaster = -1;
  peer.PtyName.clear();
  if (!peer.PtyLink.empty()) Host.unlink(peer.PtyLink.c_str());
  if (peer.Kind == PeerKind::kPseudoTerminal) peer.Kind = PeerKind::kMemory;
}

void PtyModemLines(SerialPeer& peer) {
  if (peer.PtyMaster < 0) return;
  if (!peer.Dtr) {
    peer.PtyHangingUp = true;
    return;
  }
  if (!peer.PtyHangingUp) return;
  // What the caller has not read by now goes with the session.
  Host.close(peer.PtyMaster);
  peer.PtyMaster = -1;
  peer.Outgoing.clear();
  ++peer.PtyHangUps;
  if (!OpenPtyPeer(peer)) {
    if (peer.Error.empty()) peer.Error = "no pseudo-terminal to be had for the next caller";
    peer.Carrier = false;
  }
}

void ServicePtyPeer(SerialPeer& peer) {
  if (peer.PtyMaster < 0) return;
  pollfd p{peer.PtyMaster, POLLIN, 0};
  if (platform::Retried([&] { return Host.poll(&p, 1, 0); }) < 0) return;
  // POLLHUP on the master: no program has the slave open.
  peer.Carrier = (p.revents & POLLHUP) == 0;
  // A terminal that has gone away loses the bytes, as a dead line does.
  ExchangeWithHost(peer, peer.PtyMaster, p.revents, !peer.Carrier);
}

}  // namespace pc

}  // namespace tarn
