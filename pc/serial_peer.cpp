#include "pc/serial_peer.h"

#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include "pc/pty_peer.h"
#include "platform/host_calls.h"

namespace tarn {

namespace pc {
namespace {

constexpr int64_t kCloseFlushMicroseconds = 2'000'000;

int HostFd(const SerialPeer& peer) {
  switch (peer.kind) {
    case PeerKind::kPseudoTerminal:
      return peer.pty_master;
    case PeerKind::kTelnet:
      return peer.telnet.caller_fd;
    case PeerKind::kDevice:
      return peer.device.fd;
    default:
      return -1;
  }
}

}  // namespace

int64_t HostMicroseconds() {
  timespec now{};
  platform::Host.clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void PeerSend(SerialPeer& peer, const std::string& bytes) {
  for (char c : bytes) peer.to_pc.push_back(static_cast<uint8_t>(c));
}

void PeerSendFromCaller(SerialPeer& peer, const uint8_t* bytes, size_t count) {
  if (!peer.utf8_terminal) {
    peer.to_pc.insert(peer.to_pc.end(), bytes, bytes + count);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    uint8_t c = 0;
    if (Utf8ToCp437(peer.utf8_reader, bytes[i], c)) peer.to_pc.push_back(c);
  }
}

void PeerSetUtf8Terminal(SerialPeer& peer, bool on) {
  peer.utf8_terminal = on;
  peer.utf8_reader = Utf8Reader{};
}

std::string PeerBytesForCaller(const SerialPeer& peer, uint8_t byte) {
  std::string out;
  if (peer.utf8_terminal) {
    Cp437ToUtf8(byte, out);
  } else {
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

CallerDetails PeerCaller(const SerialPeer& peer) {
  CallerDetails details;
  if (peer.kind == PeerKind::kTelnet && peer.telnet.caller_fd >= 0) {
    details.address = peer.telnet.caller_address;
    details.terminal_type = peer.telnet.protocol.terminal_type;
    details.columns = peer.telnet.protocol.columns;
    details.rows = peer.telnet.protocol.rows;
  }
  return details;
}

std::string PeerTakeReceived(SerialPeer& peer) {
  std::string bytes;
  bytes.swap(peer.from_pc);
  return bytes;
}

bool PeerHasByte(SerialPeer& peer) {
  if (peer.to_pc.empty()) ServicePeer(peer);
  return !peer.to_pc.empty() || peer.endless_byte.has_value();
}

std::optional<uint8_t> PeerNextByte(SerialPeer& peer) {
  if (peer.to_pc.empty()) ServicePeer(peer);
  if (!peer.to_pc.empty()) {
    const uint8_t b = peer.to_pc.front();
    peer.to_pc.pop_front();
    return b;
  }
  return peer.endless_byte;
}

void PeerDeliver(SerialPeer& peer, uint8_t byte) {
  switch (peer.kind) {
    case PeerKind::kMemory:
      peer.from_pc.push_back(static_cast<char>(byte));
      return;
    case PeerKind::kTelnet:
      TelnetPeerFromPc(peer, byte);
      return;
    default:
      QueueOutgoing(peer, PeerBytesForCaller(peer, byte));
      return;
  }
}

void PeerSetModemLines(SerialPeer& peer, bool dtr, bool rts) {
  if (dtr == peer.dtr && rts == peer.rts) return;
  if (peer.dtr && !dtr) ++peer.dtr_drops;
  peer.dtr = dtr;
  peer.rts = rts;
  ++peer.modem_line_changes;
  if (peer.kind == PeerKind::kTelnet) TelnetPeerModemLines(peer);
  if (peer.kind == PeerKind::kDevice) DeviceModemLines(peer);
  if (peer.kind == PeerKind::kPseudoTerminal) PtyModemLines(peer);
}

void PeerSetSpeed(SerialPeer& peer, int32_t speed) {
  if (speed <= 0 || speed == peer.speed) return;
  peer.speed = speed;
  ++peer.speed_changes;
  if (peer.kind == PeerKind::kDevice) DeviceSpeed(peer);
}

void PeerSetFlowControl(SerialPeer& peer, bool on) {
  if (on == peer.hardware_flow) return;
  peer.hardware_flow = on;
  if (peer.kind == PeerKind::kDevice) DeviceFlowControl(peer);
}

void PumpPeer(SerialPeer& peer) {
  if (peer.kind == PeerKind::kMemory) return;
  peer.last_service_microseconds = HostMicroseconds();
  switch (peer.kind) {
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
  if (peer.kind == PeerKind::kMemory) return;
  if (HostMicroseconds() - peer.last_service_microseconds < kPeerServiceIntervalMicroseconds) {
    return;
  }
  PumpPeer(peer);
}

void ClosePeer(SerialPeer& peer) {
  // The last words of the line get their chance to leave.
  const int64_t until = HostMicroseconds() + kCloseFlushMicroseconds;
  while (!peer.outgoing.empty() && HostFd(peer) >= 0 && HostMicroseconds() < until) {
    if (!FlushOutgoing(peer)) break;
    if (peer.outgoing.empty()) break;
    pollfd p{HostFd(peer), POLLOUT, 0};
    platform::Retried([&] { return platform::Host.poll(&p, 1, 10); });
  }
  switch (peer.kind) {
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
  peer.outgoing.clear();
  peer.kind = PeerKind::kMemory;
}

void QueueOutgoing(SerialPeer& peer, const std::string& bytes) {
  const size_t room = kPeerOutgoingBound - peer.outgoing.size();
  if (bytes.size() > room) {
    peer.dropped_outgoing += bytes.size() - room;
    peer.outgoing.append(bytes, 0, room);
  } else {
    peer.outgoing += bytes;
  }
  // Handed over at once, as a UART shifts a byte out: nothing may wait for a
  // later service that a program which has said its last word never makes.
  // Only a host that took nothing a moment ago is not asked again at every
  // byte; the service step tries it again.
  if (HostMicroseconds() >= peer.host_full_until) FlushOutgoing(peer);
}

bool FlushOutgoing(SerialPeer& peer) {
  const int fd = HostFd(peer);
  if (fd < 0) {
    peer.dropped_outgoing += peer.outgoing.size();
    peer.outgoing.clear();
    return false;
  }
  size_t sent = 0;
  bool alive = true;
  while (sent < peer.outgoing.size()) {
    const char* at = peer.outgoing.data() + sent;
    const size_t count = peer.outgoing.size() - sent;
    const ssize_t n = platform::Retried([&] {
      return peer.kind == PeerKind::kTelnet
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
    peer.host_full_until = HostMicroseconds() + kPeerServiceIntervalMicroseconds;
    break;
  }
  peer.outgoing.erase(0, sent);
  return alive;
}

void ExchangeWithHost(SerialPeer& peer, int fd, short revents, bool gone) {
  if (gone) {
    peer.dropped_outgoing += peer.outgoing.size();
    peer.outgoing.clear();
  } else if (!peer.outgoing.empty()) {
    FlushOutgoing(peer);
  }
  if ((revents & POLLIN) == 0) return;
  uint8_t buffer[512];
  while (peer.to_pc.size() < kPeerIncomingBound) {
    const size_t room = kPeerIncomingBound - peer.to_pc.size();
    const ssize_t n = platform::Retried([&] {
      return platform::Host.read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    });
    if (n <= 0) break;
    PeerSendFromCaller(peer, buffer, static_cast<size_t>(n));
  }
}

}  // namespace pc

}  // namespace tarn
