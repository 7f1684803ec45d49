#include "pc/telnet_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "pc/machine.h"
#include "pc/serial_peer.h"
#include "platform/host_calls.h"

namespace tarn {

namespace pc {
namespace {

using platform::Host;
using platform::Retried;

// A caller who vanished without a word (no FIN, no reset) is found out by
// TCP keepalive after about a minute and a half of silence, or, when bytes
// for him go unacknowledged, after a minute.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 3;
constexpr int kUserTimeoutMilliseconds = 60'000;
constexpr const char* kNoAnswerText = "No answer. Please call again later.\r\n";

void Result(SerialPeer& peer, ModemResult result, int32_t rate = 0) {
  PeerSend(peer, ModemResultText(peer.telnet.modem, result, rate));
}

void SetOption(int fd, int level, int name, int value) {
  Host.setsockopt(fd, level, name, &value, sizeof value);
}

bool ParseWhere(const std::string& where, sockaddr_storage& address, socklen_t& length,
                std::string& host_text) {
  std::string host = "127.0.0.1";
  std::string port = where;
  if (!where.empty() && where[0] == '[') {
    const size_t close = where.find(']');
    if (close == std::string::npos || close + 1 >= where.size() || where[close + 1] != ':') {
      return false;
    }
    host = where.substr(1, close - 1);
    port = where.substr(close + 2);
  } else if (const size_t colon = where.rfind(':'); colon != std::string::npos) {
    if (colon > 0) host = where.substr(0, colon);
    port = where.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int number = std::stoi(port);
  if (number > 65535) return false;
  address = sockaddr_storage{};
  host_text = host;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(number));
    length = sizeof(sockaddr_in);
    return true;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(number));
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN + 8] = {0};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
  ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

// Hands a connection its last words and lets it go: the FIN follows them, and
// the connection is kept (within the bounds) until the caller has closed as
// well, so that bytes the caller sent last do not turn the close into a
// reset that loses the last words on their way.
void LetGo(TelnetEnd& t, int fd, const std::string& last_words) {
  if (!last_words.empty()) {
    Retried([&] {
      return Host.send(fd, last_words.data(), last_words.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    });
  }
  Host.shutdown(fd, SHUT_WR);
  if (t.closing.size() >= kTelnetClosingLimit) {
    Host.close(fd);
    return;
  }
  t.closing.push_back({fd, HostMicroseconds() + kTelnetClosingMicroseconds});
}

void ServiceClosing(TelnetEnd& t) {
  const int64_t now = HostMicroseconds();
  for (size_t i = 0; i < t.closing.size();) {
    ClosingConnection& c = t.closing[i];
    char sink[1024];
    ssize_t n = 0;
    for (int reads = 0; reads < 4; ++reads) {
      n = Retried([&] { return Host.recv(c.fd, sink, sizeof sink, MSG_DONTWAIT); });
      if (n <= 0) break;
    }
    const bool done = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    if (done || now >= c.deadline) {
      Host.close(c.fd);
      t.closing[i] = t.closing.back();
      t.closing.pop_back();
    } else {
      ++i;
    }
  }
}

void EndCall(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  t.caller_fd = -1;
  t.call = TelnetCall::kNone;
  t.rings = 0;
  t.modem.registers[1] = 0;
  t.protocol = TelnetProtocol{};
  t.reset_until = MachineMicroseconds() + kTelnetResetMicroseconds;
  peer.carrier = false;
  peer.dropped_outgoing += peer.outgoing.size();
  peer.outgoing.clear();
}

// The line ends the call: what is still queued gets its chance, then the FIN.
void HangUp(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  if (t.caller_fd < 0) return;
  FlushOutgoing(peer);
  LetGo(t, t.caller_fd, "");
  EndCall(peer);
}

// The caller ended it (closed, or the connection broke).
void CallerGone(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  const bool had_carrier = t.call == TelnetCall::kOnline || t.call == TelnetCall::kOnlineCommand;
  Host.close(t.caller_fd);
  EndCall(peer);
  if (had_carrier) Result(peer, ModemResult::kNoCarrier);
}

void Answer(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  if (t.call != TelnetCall::kRinging) {
    Result(peer, ModemResult::kNoCarrier);
    return;
  }
  t.call = TelnetCall::kOnline;
  peer.carrier = true;
  t.modem.last_data_microseconds = MachineMicroseconds();
  t.modem.escape_count = 0;
  QueueOutgoing(peer, TelnetOpening(t.protocol));
  Result(peer, ModemResult::kConnect, TelnetConnectSpeed(peer));
}

void Refuse(TelnetEnd& t, int fd, const char* text) {
  ++t.busy_refusals;
  LetGo(t, fd, text);
}

// The line is in its reset after a call: DTR low for a moment is no refusal.
bool Resetting(const TelnetEnd& t) {
  return MachineMicroseconds() < t.reset_until;
}

// A ringing caller while DTR is low: held while the line resets, else busy.
// True when the call was turned away.
bool TurnedAwayWhileNotReady(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  if (peer.dtr || Resetting(t)) return false;
  Refuse(t, t.caller_fd, kTelnetBusyText);
  EndCall(peer);
  t.reset_until = 0;  // that was no call the line ended
  return true;
}

// A caller on line who hung up a moment ago, with nothing left unread, frees
// the line for the one calling now, though the service has not read his end yet.
void NoticeHangUp(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  if (t.caller_fd < 0 || (t.call != TelnetCall::kOnline && t.call != TelnetCall::kOnlineCommand)) {
    return;
  }
  char c = 0;
  const ssize_t n = Retried([&] { return Host.recv(t.caller_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT); });
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) CallerGone(peer);
}

void AcceptCallers(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  for (int i = 0; i < kTelnetAcceptsPerService; ++i) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int fd = Retried([&] {
      return Host.accept4(t.listen_fd, reinterpret_cast<sockaddr*>(&from), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
    });
    if (fd < 0) {
      if (errno == ECONNABORTED) continue;
      return;  // none waiting, or no descriptor to be had now
    }
    if (t.call != TelnetCall::kNone) NoticeHangUp(peer);
    if (t.call != TelnetCall::kNone || t.off_hook || (!peer.dtr && !Resetting(t))) {
      Refuse(t, fd, kTelnetBusyText);
      continue;
    }
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMilliseconds);
    t.caller_fd = fd;
    t.call = TelnetCall::kRinging;
    t.rings = 0;
    t.next_ring = MachineMicroseconds();
    t.protocol = TelnetProtocol{};
    t.caller_address = AddressText(from);
    ++t.calls;
  }
}

// While the call is not on line the caller's bytes stay with the host; only
// a hang-up is looked for.
void WatchCaller(SerialPeer& peer) {
  pollfd p{peer.telnet.caller_fd, POLLRDHUP, 0};
  if (Retried([&] { return Host.poll(&p, 1, 0); }) > 0 &&
      (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    CallerGone(peer);
  }
}

void ReadCaller(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  uint8_t buffer[1024];
  size_t budget = kTelnetReadPerService;
  std::string data;
  std::string replies;
  while (t.call == TelnetCall::kOnline && budget > 0 && peer.to_pc.size() < kPeerIncomingBound) {
    size_t room = kPeerIncomingBound - peer.to_pc.size();
    if (room > sizeof buffer) room = sizeof buffer;
    if (room > budget) room = budget;
    const ssize_t n = Retried([&] { return Host.recv(t.caller_fd, buffer, room, MSG_DONTWAIT); });
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      CallerGone(peer);
      return;
    }
    if (n < 0) break;
    budget -= static_cast<size_t>(n);
    data.clear();
    replies.clear();
    TelnetFromCaller(t.protocol, buffer, static_cast<size_t>(n), data, replies);
    PeerSendFromCaller(peer, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    if (!replies.empty()) QueueOutgoing(peer, replies);
  }
}

void Ring(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  const int64_t now = MachineMicroseconds();
  if (t.call != TelnetCall::kRinging) return;
  // Held while DTR is low: the PC hears the first ring once the line is ready.
  if (!peer.dtr) {
    TurnedAwayWhileNotReady(peer);
    return;
  }
  if (now < t.next_ring) return;
  if (t.rings >= kTelnetRingLimit) {
    Refuse(t, t.caller_fd, kNoAnswerText);
    EndCall(peer);
    return;
  }
  ++t.rings;
  t.modem.registers[1] = static_cast<uint8_t>(t.rings);
  t.next_ring = now + kTelnetRingIntervalMicroseconds;
  Result(peer, ModemResult::kRing);
  const int auto_answer = t.modem.registers[0];
  if (auto_answer > 0 && t.rings >= auto_answer) Answer(peer);
}

}  // namespace

bool ListenTelnetPeer(SerialPeer& peer, const std::string& where) {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string host;
  if (!ParseWhere(where, address, length, host)) {
    peer.error = "not an address and port to listen on: " + where;
    return false;
  }
  const int fd = Retried([&] {
    return Host.socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  });
  if (fd < 0) {
    peer.error = "cannot listen on " + where + ": " + std::strerror(errno);
    return false;
  }
  SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  if (address.ss_family == AF_INET6) SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  if (Host.bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      Host.listen(fd, kTelnetListenBacklog) != 0 ||
      Host.getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) {
    peer.error = "cannot listen on " + where + ": " + std::strerror(errno);
    Host.close(fd);
    return false;
  }
  peer.kind = PeerKind::kTelnet;
  peer.telnet = TelnetEnd{};
  peer.telnet.listen_fd = fd;
  peer.telnet.address = AddressText(bound);
  peer.telnet.port = bound.ss_family == AF_INET
                         ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                         : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  peer.carrier = false;
  peer.cts = true;
  return true;
}

void CloseTelnetPeer(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  if (t.caller_fd >= 0) HangUp(peer);
  for (const ClosingConnection& c : t.closing) Host.close(c.fd);
  t.closing.clear();
  if (t.listen_fd >= 0) Host.close(t.listen_fd);
  t.listen_fd = -1;
  peer.carrier = false;
  if (peer.kind == PeerKind::kTelnet) peer.kind = PeerKind::kMemory;
}

void ServiceTelnetPeer(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  if (t.listen_fd < 0) return;
  ServiceClosing(t);
  // The caller on line first: one who has just hung up leaves the line free
  // for a caller waiting to be taken.
  if (t.caller_fd >= 0) {
    if (t.call == TelnetCall::kOnline) {
      if (!peer.outgoing.empty() && !FlushOutgoing(peer)) {
        CallerGone(peer);
      } else {
        ReadCaller(peer);
      }
    } else {
      WatchCaller(peer);
    }
  }
  AcceptCallers(peer);
  Ring(peer);
  if (t.call == TelnetCall::kOnline && ModemEscaped(t.modem, MachineMicroseconds())) {
    t.call = TelnetCall::kOnlineCommand;
    Result(peer, ModemResult::kOk);
  }
  peer.carrier = t.call == TelnetCall::kOnline || t.call == TelnetCall::kOnlineCommand;
}

void TelnetPeerFromPc(SerialPeer& peer, uint8_t byte) {
  TelnetEnd& t = peer.telnet;
  if (t.call == TelnetCall::kOnline) {
    ModemDataByte(t.modem, byte, MachineMicroseconds());
    std::string out;
    for (char c : PeerBytesForCaller(peer, byte)) {
      TelnetToCaller(t.protocol, static_cast<uint8_t>(c), out);
    }
    QueueOutgoing(peer, out);
    return;
  }
  if (!peer.dtr) return;  // a modem whose DTR is low takes no commands
  std::string to_pc;
  const ModemAction action = ModemCommandByte(t.modem, byte, to_pc);
  PeerSend(peer, to_pc);
  switch (action) {
    case ModemAction::kAnswer:
      Answer(peer);
      break;
    case ModemAction::kDial:
      Result(peer, ModemResult::kNoCarrier);  // the line calls nobody
      break;
    case ModemAction::kOnline:
      if (t.call == TelnetCall::kOnlineCommand) {
        t.call = TelnetCall::kOnline;
        Result(peer, ModemResult::kConnect, TelnetConnectSpeed(peer));
      } else {
        Result(peer, ModemResult::kNoCarrier);
      }
      break;
    case ModemAction::kHangUp:
      t.off_hook = false;
      if (t.call == TelnetCall::kRinging) {
        Refuse(t, t.caller_fd, kTelnetBusyText);
        EndCall(peer);
      } else if (t.call != TelnetCall::kNone) {
        HangUp(peer);
      }
      break;
    case ModemAction::kOffHook:
      t.off_hook = true;
      if (t.call == TelnetCall::kRinging) {
        Refuse(t, t.caller_fd, kTelnetBusyText);
        EndCall(peer);
      }
      break;
    case ModemAction::kNone:
      break;
  }
}

void TelnetPeerModemLines(SerialPeer& peer) {
  TelnetEnd& t = peer.telnet;
  if (peer.dtr) return;
  // DTR dropped: the modem hangs up and forgets the command it was reading.
  t.modem.in_line = false;
  t.modem.saw_a = false;
  if (t.call == TelnetCall::kRinging) {
    if (TurnedAwayWhileNotReady(peer)) return;
    // Held through the reset: the rings start again once DTR is up.
    t.rings = 0;
    t.modem.registers[1] = 0;
    t.next_ring = MachineMicroseconds();
  } else if (t.call != TelnetCall::kNone) {
    HangUp(peer);
    Result(peer, ModemResult::kNoCarrier);
  }
}

int32_t TelnetConnectSpeed(const SerialPeer& peer) {
  return peer.speed > 0 ? peer.speed : 9600;
}

}  // namespace pc

}  // namespace tarn
