/*
 * Carries bytes and modem signals between the PC's serial port and the far end that the peer's
 * Kind selects. Inward, a pump reads the host into ToPc, from which PeerNextByte takes bytes.
 * Outward, PeerDeliver fills FromPc for an in-memory peer, while host ends share the bounded
 * Outgoing queue that FlushOutgoing empties. Line, speed and flow settings are stored in the peer
 * before its far end is told, since the far end reads them from there.
 */
#include "tarn/pc/serial_peer.h"

#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include "tarn/pc/pty_peer.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace pc {
namespace {

constexpr int64_t kCloseFlushMicroseconds = 2'000'000;

// Gives -1 for an in-memory peer, and also for a host end that holds no descriptor now; callers
// test for a negative value.
int HostFd(const SerialPeer& peer) {
  switch (peer.Kind) {
    case PeerKind::kPseudoTerminal:
      return peer.PtyMaster;
    case PeerKind::kTelnet:
      return peer.Telnet.CallerFd;
    case PeerKind::kDevice:
      return peer.Device.Fd;
    default:
      return -1;
  }
}

}  // namespace

// The monotonic clock does not jump when the date is set, so the intervals stay true. 3 s and
// 5,000,999 ns give 3,005,000; the seconds are widened before the multiplication so that it cannot
// overflow a narrower time type.
int64_t HostMicroseconds() {
  timespec now{};
  platform::Host.clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void PeerSend(SerialPeer& peer, const std::string& bytes) {
  for (char c : bytes) peer.ToPc.push_back(static_cast<uint8_t>(c));
}

void PeerSendFromCaller(SerialPeer& peer, const uint8_t* bytes, size_t count) {
  if (!peer.Utf8Terminal) {
    peer.ToPc.insert(peer.ToPc.end(), bytes, bytes + count);
    return;
  }
  // One character may span several bytes and even several calls, so the half-read state lives in
  // TypedUtf8. A byte is queued only when the reader yields one, hence never more bytes than came
  // in.
  for (size_t i = 0; i < count; ++i) {
    uint8_t c = 0;
    if (Utf8ToCp437(peer.TypedUtf8, bytes[i], c)) peer.ToPc.push_back(c);
  }
}

void PeerSetUtf8Terminal(SerialPeer& peer, bool on) {
  peer.Utf8Terminal = on;
  // Starts with a fresh reader, so half a character from before the switch cannot spoil the first
  // one after it.
  peer.TypedUtf8 = Utf8Reader{};
}

std::string PeerBytesForCaller(const SerialPeer& peer, uint8_t byte) {
  std::string out;
  if (peer.Utf8Terminal) {
    Cp437ToUtf8(byte, out);
  } else {
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

CallerDetails PeerCaller(const SerialPeer& peer) {
  CallerDetails details;
  if (peer.Kind == PeerKind::kTelnet && peer.Telnet.CallerFd >= 0) {
    details.Address = peer.Telnet.CallerAddress;
    details.TerminalType = peer.Telnet.Protocol.TerminalType;
    details.Columns = peer.Telnet.Protocol.Columns;
    details.Rows = peer.Telnet.Protocol.Rows;
  }
  return details;
}

std::string PeerTakeReceived(SerialPeer& peer) {
  std::string bytes;
  bytes.swap(peer.FromPc);
  return bytes;
}

bool PeerHasByte(SerialPeer& peer) {
  // The host is asked only when the queue is empty, and ServicePeer may decline for being too
  // soon, so false can mean "not yet".
  if (peer.ToPc.empty()) ServicePeer(peer);
  return !peer.ToPc.empty() || peer.EndlessByte.has_value();
}

std::optional<uint8_t> PeerNextByte(SerialPeer& peer) {
  if (peer.ToPc.empty()) ServicePeer(peer);
  if (!peer.ToPc.empty()) {
    const uint8_t b = peer.ToPc.front();
    peer.ToPc.pop_front();
    return b;
  }
  // Queued bytes go first. The endless byte is returned without being used up, and is empty when
  // none is set.
  return peer.EndlessByte;
}

void PeerDeliver(SerialPeer& peer, uint8_t byte) {
  switch (peer.Kind) {
    case PeerKind::kMemory:
      peer.FromPc.push_back(static_cast<char>(byte));
      return;
    case PeerKind::kTelnet:
      TelnetPeerFromPc(peer, byte);
      return;
    // Pseudo-terminals and devices share this path. Telnet has its own above.
    default:
      QueueOutgoing(peer, PeerBytesForCaller(peer, byte));
      return;
  }
}

void PeerSetModemLines(SerialPeer& peer, bool dtr, bool rts) {
  // Repeated values stop here, so the counters record real changes and the far end hears nothing
  // twice.
  if (dtr == peer.Dtr && rts == peer.Rts) return;
  if (peer.Dtr && !dtr) ++peer.DtrDrops;
  peer.Dtr = dtr;
  peer.Rts = rts;
  ++peer.ModemLineChanges;
  if (peer.Kind == PeerKind::kTelnet) TelnetPeerModemLines(peer);
  if (peer.Kind == PeerKind::kDevice) DeviceModemLines(peer);
  if (peer.Kind == PeerKind::kPseudoTerminal) PtyModemLines(peer);
}

void PeerSetSpeed(SerialPeer& peer, int32_t speed) {
  // Zero or a negative speed is ignored and the last good one stays.
  if (speed <= 0 || speed == peer.Speed) return;
  peer.Speed = speed;
  ++peer.SpeedChanges;
  if (peer.Kind == PeerKind::kDevice) DeviceSpeed(peer);
}

void PeerSetFlowControl(SerialPeer& peer, bool on) {
  if (on == peer.HardwareFlow) return;
  peer.HardwareFlow = on;
  if (peer.Kind == PeerKind::kDevice) DeviceFlowControl(peer);
}

void PumpPeer(SerialPeer& peer) {
  if (peer.Kind == PeerKind::kMemory) return;
  // Stamped here, so a direct pump also puts off the next ServicePeer.
  peer.LastServiceMicroseconds = HostMicroseconds();
  switch (peer.Kind) {
    case PeerKind::kPseudoTerminal:
      ServicePtyPeer(peer);
      break;
    case PeerKind::kTelnet:
      ServiceTelnetPeer(peer);
      break;
    case PeerKind::kDevice:
      ServiceDevicePeer(peer);
      break;
    default:
      break;
  }
}

void ServicePeer(SerialPeer& peer) {
  if (peer.Kind == PeerKind::kMemory) return;
  // Last serviced at 1,000 and now 1,150: 150 is below 200, so the host is left alone.
  if (HostMicroseconds() - peer.LastServiceMicroseconds < kPeerServiceIntervalMicroseconds) {
    return;
  }
  PumpPeer(peer);
}

void ClosePeer(SerialPeer& peer) {
  // The last words of the line get their chance to leave.
  const int64_t until = HostMicroseconds() + kCloseFlushMicroseconds;
  // Stops when all is sent, the descriptor is gone, the host end is broken or two seconds have
  // passed. Each poll waits 10 ms at most, so a host that takes nothing cannot stretch the
  // deadline much.
  while (!peer.Outgoing.empty() && HostFd(peer) >= 0 && HostMicroseconds() < until) {
    if (!FlushOutgoing(peer)) break;
    if (peer.Outgoing.empty()) break;
    pollfd p{HostFd(peer), POLLOUT, 0};
    platform::Retried([&] { return platform::Host.poll(&p, 1, 10); });
  }
  switch (peer.Kind) {
    case PeerKind::kPseudoTerminal:
      ClosePtyPeer(peer);
      break;
    case PeerKind::kTelnet:
      CloseTelnetPeer(peer);
      break;
    case PeerKind::kDevice:
      CloseDevicePeer(peer);
      break;
    default:
      break;
  }
  peer.Outgoing.clear();
  peer.Kind = PeerKind::kMemory;
}

void QueueOutgoing(SerialPeer& peer, const std::string& bytes) {
  // Relies on Outgoing never exceeding the bound, or the unsigned subtraction would wrap. With
  // 65,530 bytes waiting and 10 arriving, room is 6: six are queued and four counted as dropped.
  const size_t room = kPeerOutgoingBound - peer.Outgoing.size();
  if (bytes.size() > room) {
    peer.DroppedOutgoing += bytes.size() - room;
    peer.Outgoing.append(bytes, 0, room);
  } else {
    peer.Outgoing += bytes;
  }
  // Handed over at once, as a UART shifts a byte out: nothing may wait for a
  // later service that a program which has said its last word never makes.
  // Only a host that took nothing a moment ago is not asked again at every
  // byte; the service step tries it again.
  if (HostMicroseconds() >= peer.HostFullUntil) FlushOutgoing(peer);
}

bool FlushOutgoing(SerialPeer& peer) {
  const int fd = HostFd(peer);
  if (fd < 0) {
    peer.DroppedOutgoing += peer.Outgoing.size();
    peer.Outgoing.clear();
    return false;
  }
  size_t sent = 0;
  bool alive = true;
  while (sent < peer.Outgoing.size()) {
    const char* at = peer.Outgoing.data() + sent;
    const size_t count = peer.Outgoing.size() - sent;
    // A send to a closed socket would raise SIGPIPE and end the process; MSG_NOSIGNAL turns that
    // into an error. MSG_DONTWAIT keeps this one call from blocking, whereas write relies on the
    // descriptor's own mode.
    const ssize_t n = platform::Retried([&] {
      return peer.Kind == PeerKind::kTelnet
                 ? platform::Host.send(fd, at, count, MSG_NOSIGNAL | MSG_DONTWAIT)
                 : platform::Host.write(fd, at, count);
    });
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // The host takes no more now; a broken connection or a terminal that went
    // away is for the service to see.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) alive = false;
    // Set after errno has been examined, because the clock call could overwrite it. QueueOutgoing
    // leaves the host alone until this time.
    peer.HostFullUntil = HostMicroseconds() + kPeerServiceIntervalMicroseconds;
    break;
  }
  // What was not taken stays at the front, in order, for the next attempt.
  peer.Outgoing.erase(0, sent);
  return alive;
}

void ExchangeWithHost(SerialPeer& peer, int fd, short revents, bool gone) {
  if (gone) {
    peer.DroppedOutgoing += peer.Outgoing.size();
    peer.Outgoing.clear();
  } else if (!peer.Outgoing.empty()) {
    FlushOutgoing(peer);
  }
  // Checked even when the far end is gone, so bytes sent just before it left still reach the PC.
  if ((revents & POLLIN) == 0) return;
  uint8_t buffer[512];
  while (peer.ToPc.size() < kPeerIncomingBound) {
    // Each read is cut to the space left: with 4,000 bytes queued it asks for 96, not 512. The
    // rest stays with the host, which is what holds a fast caller back.
    const size_t room = kPeerIncomingBound - peer.ToPc.size();
    const ssize_t n = platform::Retried([&] {
      return platform::Host.read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    });
    if (n <= 0) break;
    PeerSendFromCaller(peer, buffer, static_cast<size_t>(n));
  }
}

}  // namespace pc

}  // namespace tarn
