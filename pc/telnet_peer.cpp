#include "tarn/pc/telnet_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tarn/pc/machine.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/platform/host_calls.h"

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
  PeerSend(peer, ModemResultText(peer.Telnet.Modem, result, rate));
}

// A refused option is ignored: the connection works without it.
void SetOption(int fd, int level, int name, int value) {
  Host.setsockopt(fd, level, name, &value, sizeof value);
}

bool ParseWhere(const std::string& where, sockaddr_storage& address, socklen_t& length,
                std::string& host_text) {
  std::string host = "127.0.0.1";
  std::string port = where;
  if (!where.empty() && where[0] == '[') {
    const size_t close = where.find(']');
    // The length is tested before the character after the bracket is read, so "[::1]" without a
    // port is turned down and not read past its end.
    if (close == std::string::npos || close + 1 >= where.size() || where[close + 1] != ':') {
      return false;
    }
    // In "[::1]:23" the bracket closes at index 4: the host is the 3 characters from index 1, the
    // port starts at index 6.
    host = where.substr(1, close - 1);
    port = where.substr(close + 2);
  } else if (const size_t colon = where.rfind(':'); colon != std::string::npos) {
    if (colon > 0) host = where.substr(0, colon);
    port = where.substr(colon + 1);
  }
  // At most five digits reach std::stoi, so it cannot throw; 99999 gets through here and fails the
  // range check below.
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

// The brackets keep an IPv6 address's own colons apart from the one before the port. Every family
// but AF_INET is read as IPv6.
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
  if (t.Closing.size() >= kTelnetClosingLimit) {
    Host.close(fd);
    return;
  }
  t.Closing.push_back({fd, HostMicroseconds() + kTelnetClosingMicroseconds});
}

void ServiceClosing(TelnetEnd& t) {
  const int64_t now = HostMicroseconds();
  for (size_t i = 0; i < t.Closing.size();) {
    ClosingConnection& c = t.Closing[i];
    char sink[1024];
    ssize_t n = 0;
    for (int reads = 0; reads < 4; ++reads) {
      n = Retried([&] { return Host.recv(c.Fd, sink, sizeof sink, MSG_DONTWAIT); });
      if (n <= 0) break;
    }
    const bool done = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    if (done || now >= c.Deadline) {
      Host.close(c.Fd);
      t.Closing[i] = t.Closing.back();
      t.Closing.pop_back();
    } else {
      ++i;
    }
  }
}

void EndCall(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  t.CallerFd = -1;
  t.Call = TelnetCall::kNone;
  t.Rings = 0;
  t.Modem.Registers[1] = 0;
  t.Protocol = TelnetProtocol{};
  t.ResetUntil = MachineMicroseconds() + kTelnetResetMicroseconds;
  peer.Carrier = false;
  peer.DroppedOutgoing += peer.Outgoing.size();
  peer.Outgoing.clear();
}

// The line ends the call: what is still queued gets its chance, then the FIN.
void HangUp(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  if (t.CallerFd < 0) return;
  FlushOutgoing(peer);
  LetGo(t, t.CallerFd, "");
  EndCall(peer);
}

// The caller ended it (closed, or the connection broke).
void CallerGone(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  const bool had_carrier = t.Call == TelnetCall::kOnline || t.Call == TelnetCall::kOnlineCommand;
  Host.close(t.CallerFd);
  EndCall(peer);
  if (had_carrier) Result(peer, ModemResult::kNoCarrier);
}

void Answer(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  if (t.Call != TelnetCall::kRinging) {
    Result(peer, ModemResult::kNoCarrier);
    return;
  }
  t.Call = TelnetCall::kOnline;
  peer.Carrier = true;
  t.Modem.LastDataMicroseconds = MachineMicroseconds();
  t.Modem.EscapeCount = 0;
  QueueOutgoing(peer, TelnetOpening(t.Protocol));
  Result(peer, ModemResult::kConnect, TelnetConnectSpeed(peer));
}

void Refuse(TelnetEnd& t, int fd, const char* text) {
  ++t.BusyRefusals;
  LetGo(t, fd, text);
}

// The line is in its reset after a call: DTR low for a moment is no refusal.
bool Resetting(const TelnetEnd& t) {
  return MachineMicroseconds() < t.ResetUntil;
}

// A ringing caller while DTR is low: held while the line resets, else busy.
// True when the call was turned away.
bool TurnedAwayWhileNotReady(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  if (peer.Dtr || Resetting(t)) return false;
  Refuse(t, t.CallerFd, kTelnetBusyText);
  EndCall(peer);
  t.ResetUntil = 0;  // that was no call the line ended
  return true;
}

// A caller on line who hung up a moment ago, with nothing left unread, frees
// the line for the one calling now, though the service has not read his end yet.
void NoticeHangUp(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  if (t.CallerFd < 0 || (t.Call != TelnetCall::kOnline && t.Call != TelnetCall::kOnlineCommand)) {
    return;
  }
  char c = 0;
  const ssize_t n = Retried([&] { return Host.recv(t.CallerFd, &c, 1, MSG_PEEK | MSG_DONTWAIT); });
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) CallerGone(peer);
}

void AcceptCallers(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  for (int i = 0; i < kTelnetAcceptsPerService; ++i) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int fd = Retried([&] {
      return Host.accept4(t.ListenFd, reinterpret_cast<sockaddr*>(&from), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC);
    });
    if (fd < 0) {
      if (errno == ECONNABORTED) continue;
      return;  // none waiting, or no descriptor to be had now
    }
    if (t.Call != TelnetCall::kNone) NoticeHangUp(peer);
    if (t.Call != TelnetCall::kNone || t.OffHook || (!peer.Dtr && !Resetting(t))) {
      Refuse(t, fd, kTelnetBusyText);
      continue;
    }
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMilliseconds);
    t.CallerFd = fd;
    t.Call = TelnetCall::kRinging;
    t.Rings = 0;
    t.NextRing = MachineMicroseconds();
    t.Protocol = TelnetProtocol{};
    t.CallerAddress = AddressText(from);
    ++t.Calls;
  }
}

// While the call is not on line the caller's bytes stay with the host; only
// a hang-up is looked for.
void WatchCaller(SerialPeer& peer) {
  pollfd p{peer.Telnet.CallerFd, POLLRDHUP, 0};
  if (Retried([&] { return Host.poll(&p, 1, 0); }) > 0 &&
      (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    CallerGone(peer);
  }
}

void ReadCaller(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  uint8_t buffer[1024];
  size_t budget = kTelnetReadPerService;
  std::string data;
  std::string replies;
  while (t.Call == TelnetCall::kOnline && budget > 0 && peer.ToPc.size() < kPeerIncomingBound) {
    size_t room = kPeerIncomingBound - peer.ToPc.size();
    if (room > sizeof buffer) room = sizeof buffer;
    if (room > budget) room = budget;
    const ssize_t n = Retried([&] { return Host.recv(t.CallerFd, buffer, room, MSG_DONTWAIT); });
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      CallerGone(peer);
      return;
    }
    if (n < 0) break;
    budget -= static_cast<size_t>(n);
    data.clear();
    replies.clear();
    TelnetFromCaller(t.Protocol, buffer, static_cast<size_t>(n), data, replies);
    PeerSendFromCaller(peer, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    if (!replies.empty()) QueueOutgoing(peer, replies);
  }
}

void Ring(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  const int64_t now = MachineMicroseconds();
  if (t.Call != TelnetCall::kRinging) return;
  // Held while DTR is low: the PC hears the first ring once the line is ready.
  if (!peer.Dtr) {
    TurnedAwayWhileNotReady(peer);
    return;
  }
  if (now < t.NextRing) return;
  if (t.Rings >= kTelnetRingLimit) {
    Refuse(t, t.CallerFd, kNoAnswerText);
    EndCall(peer);
    return;
  }
  ++t.Rings;
  t.Modem.Registers[1] = static_cast<uint8_t>(t.Rings);
  t.NextRing = now + kTelnetRingIntervalMicroseconds;
  Result(peer, ModemResult::kRing);
  const int auto_answer = t.Modem.Registers[0];
  if (auto_answer > 0 && t.Rings >= auto_answer) Answer(peer);
}

}  // namespace

bool ListenTelnetPeer(SerialPeer& peer, const std::string& where) {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string host;
  if (!ParseWhere(where, address, length, host)) {
    peer.Error = "not an address and port to listen on: " + where;
    return false;
  }
  const int fd = Retried([&] {
    return Host.socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  });
  if (fd < 0) {
    peer.Error = "cannot listen on " + where + ": " + std::strerror(errno);
    return false;
  }
  SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  if (address.ss_family == AF_INET6) SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  if (Host.bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      Host.listen(fd, kTelnetListenBacklog) != 0 ||
      Host.getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) {
    peer.Error = "cannot listen on " + where + ": " + std::strerror(errno);
    Host.close(fd);
    return false;
  }
  peer.Kind = PeerKind::kTelnet;
  peer.Telnet = TelnetEnd{};
  peer.Telnet.ListenFd = fd;
  peer.Telnet.Address = AddressText(bound);
  peer.Telnet.Port = bound.ss_family == AF_INET
                         ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                         : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  peer.Carrier = false;
  peer.Cts = true;
  return true;
}

void CloseTelnetPeer(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  if (t.CallerFd >= 0) HangUp(peer);
  for (const ClosingConnection& c : t.Closing) Host.close(c.Fd);
  t.Closing.clear();
  if (t.ListenFd >= 0) Host.close(t.ListenFd);
  t.ListenFd = -1;
  peer.Carrier = false;
  if (peer.Kind == PeerKind::kTelnet) peer.Kind = PeerKind::kMemory;
}

void ServiceTelnetPeer(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  if (t.ListenFd < 0) return;
  ServiceClosing(t);
  // The caller on line first: one who has just hung up leaves the line free
  // for a caller waiting to be taken.
  if (t.CallerFd >= 0) {
    if (t.Call == TelnetCall::kOnline) {
      if (!peer.Outgoing.empty() && !FlushOutgoing(peer)) {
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
  if (t.Call == TelnetCall::kOnline && ModemEscaped(t.Modem, MachineMicroseconds())) {
    t.Call = TelnetCall::kOnlineCommand;
    Result(peer, ModemResult::kOk);
  }
  peer.Carrier = t.Call == TelnetCall::kOnline || t.Call == TelnetCall::kOnlineCommand;
}

void TelnetPeerFromPc(SerialPeer& peer, uint8_t byte) {
  TelnetEnd& t = peer.Telnet;
  if (t.Call == TelnetCall::kOnline) {
    ModemDataByte(t.Modem, byte, MachineMicroseconds());
    std::string out;
    for (char c : PeerBytesForCaller(peer, byte)) {
      TelnetToCaller(t.Protocol, static_cast<uint8_t>(c), out);
    }
    QueueOutgoing(peer, out);
    return;
  }
  if (!peer.Dtr) return;  // a modem whose DTR is low takes no commands
  std::string to_pc;
  const ModemAction action = ModemCommandByte(t.Modem, byte, to_pc);
  PeerSend(peer, to_pc);
  switch (action) {
    case ModemAction::kAnswer:
      Answer(peer);
      break;
    case ModemAction::kDial:
      Result(peer, ModemResult::kNoCarrier);  // the line calls nobody
      break;
    case ModemAction::kOnline:
      if (t.Call == TelnetCall::kOnlineCommand) {
        t.Call = TelnetCall::kOnline;
        Result(peer, ModemResult::kConnect, TelnetConnectSpeed(peer));
      } else {
        Result(peer, ModemResult::kNoCarrier);
      }
      break;
    case ModemAction::kHangUp:
      t.OffHook = false;
      if (t.Call == TelnetCall::kRinging) {
        Refuse(t, t.CallerFd, kTelnetBusyText);
        EndCall(peer);
      } else if (t.Call != TelnetCall::kNone) {
        HangUp(peer);
      }
      break;
    case ModemAction::kOffHook:
      t.OffHook = true;
      if (t.Call == TelnetCall::kRinging) {
        Refuse(t, t.CallerFd, kTelnetBusyText);
        EndCall(peer);
      }
      break;
    case ModemAction::kNone:
      break;
  }
}

void TelnetPeerModemLines(SerialPeer& peer) {
  TelnetEnd& t = peer.Telnet;
  if (peer.Dtr) return;
  // DTR dropped: the modem hangs up and forgets the command it was reading.
  t.Modem.InLine = false;
  t.Modem.SawA = false;
  if (t.Call == TelnetCall::kRinging) {
    if (TurnedAwayWhileNotReady(peer)) return;
    // Held through the reset: the rings start again once DTR is up.
    t.Rings = 0;
    t.Modem.Registers[1] = 0;
    t.NextRing = MachineMicroseconds();
  } else if (t.Call != TelnetCall::kNone) {
    HangUp(peer);
    Result(peer, ModemResult::kNoCarrier);
  }
}

int32_t TelnetConnectSpeed(const SerialPeer& peer) {
  return peer.Speed > 0 ? peer.Speed : 9600;
}

}  // namespace pc

}  // namespace tarn
