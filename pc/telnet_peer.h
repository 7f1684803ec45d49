// The telnet far end: the line listens on a TCP address and port, and plays a
// Hayes-style modem answering the callers who connect there, as virtual-modem
// bridges do, so that a BBS's modem code works unchanged:
//   a caller connecting       "RING" to the PC (again every 6 seconds), S1 counting
//   ATA, or S0 rings          the call is answered: "CONNECT <speed>" and carrier detect
//   the PC drops DTR, or      the connection is closed ("NO CARRIER" on the DTR drop,
//     "+++" and ATH            "OK" on ATH) and the line listens again
//   the caller hangs up       carrier drops, "NO CARRIER"
//   other commands            "OK"; ATD gets "NO CARRIER", since the line calls nobody
//   ATH1, or DTR low          off hook or not ready: callers get the busy text,
//                             except that while the line resets after a call
//                             (DTR low for a moment) a caller is held ringing
// No command or result ever reaches the caller. One caller per line: a second
// connection gets a one-line busy text and is closed. The telnet protocol
// (telnet_protocol.h) keeps every negotiation byte away from the PC. The line
// is not paced to the speed the PC set.
//
// Bounds, whatever callers do: at most kTelnetAcceptsPerService connections
// are taken per service; a call not answered after kTelnetRingLimit rings is
// closed; a connection is kept open after its hang-up only to hand over its
// last bytes, at most kTelnetClosingLimit of them at a time and for at most
// kTelnetClosingMicroseconds; TCP keepalive and a user time-out end a
// connection whose caller vanished without a word. Every socket is
// close-on-exec, so no command the BBS runs keeps the port.
#ifndef TARN_PC_TELNET_PEER_H_
#define TARN_PC_TELNET_PEER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/pc/hayes_modem.h"
#include "tarn/pc/telnet_protocol.h"

namespace tarn {

namespace pc {

struct SerialPeer;

constexpr int kTelnetAcceptsPerService = 16;
constexpr int kTelnetRingLimit = 10;
constexpr int64_t kTelnetRingIntervalMicroseconds = 6'000'000;
constexpr size_t kTelnetClosingLimit = 16;
constexpr int64_t kTelnetClosingMicroseconds = 2'000'000;
constexpr size_t kTelnetReadPerService = 16384;
// After a call the line resets (the BBS drops DTR and raises it again): a
// caller who calls meanwhile is held ringing, without a RING to the PC, until
// DTR is up, for at most this long; then he hears busy.
constexpr int64_t kTelnetResetMicroseconds = 5'000'000;
constexpr int kTelnetListenBacklog = 64;
constexpr const char* kTelnetBusyText = "This line is busy. Please call again later.\r\n";

enum class TelnetCall { kNone, kRinging, kOnline, kOnlineCommand };

struct ClosingConnection {
  int Fd = -1;
  int64_t Deadline = 0;  // host microseconds
};

struct TelnetEnd {
  int ListenFd = -1;
  std::string Address;  // as listened on, numeric
  uint16_t Port = 0;    // the port listened on (the one picked when 0 was asked)
  int CallerFd = -1;
  TelnetCall Call = TelnetCall::kNone;
  bool OffHook = false;
  int Rings = 0;
  int64_t NextRing = 0;    // machine microseconds
  int64_t ResetUntil = 0;  // machine microseconds: the reset after the last call
  HayesModem Modem;
  TelnetProtocol Protocol;
  std::vector<ClosingConnection> Closing;
  std::string CallerAddress;
  uint32_t Calls = 0;         // connections that rang the line
  uint32_t BusyRefusals = 0;  // connections turned away
};

// Listens on `where`: "ADDRESS:PORT", "[IPv6]:PORT" or ":PORT" and "PORT"
// (127.0.0.1). Numeric addresses only. False, with peer.error saying why,
// when that cannot be done.
bool ListenTelnetPeer(SerialPeer& peer, const std::string& where);
void CloseTelnetPeer(SerialPeer& peer);
void ServiceTelnetPeer(SerialPeer& peer);
void TelnetPeerFromPc(SerialPeer& peer, uint8_t byte);
void TelnetPeerModemLines(SerialPeer& peer);
// The speed the CONNECT result gives: the PC's, 9600 before it set one.
int32_t TelnetConnectSpeed(const SerialPeer& peer);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_TELNET_PEER_H_
