// The far side of an emulated serial line: whatever sits at the caller's end
// of the cable. The calling program chooses one of four:
//   in-memory        a test drives it directly (the default)
//   pseudo-terminal  a terminal program on this machine opens the slave (pty_peer.h)
//   telnet           a Hayes-style modem answering telnet callers on a TCP port (telnet_peer.h)
//   device           a host serial device: /dev/ttyS*, /dev/ttyUSB*, a pty slave (device_peer.h)
//
// The cable carries what a real one does. The PC's side (the UART, the
// extended driver) tells the far end every change of DTR, RTS and speed
// (PeerSetModemLines, PeerSetSpeed); the far end drives carrier detect and
// CTS. Bytes for the PC wait in `ToPc` until its receiver takes them; a host
// far end reads ahead at most kPeerIncomingBound of them, leaving the rest
// with the host, so a flooding caller is held back by the host's own flow
// control. Bytes the PC transmits land in `FromPc` (in-memory) or go to the
// host at once; what the host does not take waits in `Outgoing`: a caller who
// stops reading never holds the PC up, since past kPeerOutgoingBound the
// bytes are dropped and counted.
#ifndef TARN_PC_SERIAL_PEER_H_
#define TARN_PC_SERIAL_PEER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tarn/pc/cp437_text.h"
#include "tarn/pc/device_peer.h"
#include "tarn/pc/telnet_peer.h"

namespace tarn {

namespace pc {

enum class PeerKind { kMemory, kPseudoTerminal, kTelnet, kDevice };

constexpr size_t kPeerIncomingBound = 4096;
constexpr size_t kPeerOutgoingBound = 65536;

struct SerialPeer {
  PeerKind Kind = PeerKind::kMemory;
  std::deque<uint8_t> ToPc;
  std::string FromPc;
  bool Carrier = true;  // the modem's carrier detect, as the PC sees it
  bool Cts = true;      // clear to send
  // Whether the host holds the caller back on RTS and CTS (a device's
  // CRTSCTS), as the line's flow-control setting asks; and the bytes the host
  // lost for want of it (a device's overruns), counted from the open.
  bool HardwareFlow = false;
  uint64_t DroppedIncoming = 0;
  // The caller's terminal shows UTF-8: bytes above 127 go out as the code
  // page 437 characters they are, and UTF-8 typed comes back as code page 437.
  bool Utf8Terminal = false;
  Utf8Reader TypedUtf8;  // what the caller types, on its way to code page 437
  // What the PC drives, and the speed it set (0 until it set one).
  bool Dtr = false;
  bool Rts = false;
  int32_t Speed = 0;
  uint32_t ModemLineChanges = 0;
  uint32_t DtrDrops = 0;
  uint32_t SpeedChanges = 0;
  // When set, the peer never runs dry: this byte follows forever (a line noise source).
  std::optional<uint8_t> EndlessByte;
  // When set, the PC's transmitter never finishes a byte (a stuck UART).
  bool TransmitterStuck = false;

  // A host far end: bytes the host has not taken yet, and those it never will.
  std::string Outgoing;
  uint64_t DroppedOutgoing = 0;
  int64_t LastServiceMicroseconds = 0;
  int64_t HostFullUntil = 0;  // the host took no more: not asked again before then
  // What the host last refused (a speed the device does not take, an address
  // that cannot be listened on), for the calling program to show; "" when nothing.
  std::string Error;

  // Pseudo-terminal end: the master, and the slave's name for the terminal
  // program; the link kept to the slave of the moment ("" for none), and a
  // hang-up begun by a DTR drop, done when DTR rises again.
  int PtyMaster = -1;
  std::string PtyName;
  std::string PtyLink;
  bool PtyHangingUp = false;
  uint32_t PtyHangUps = 0;
  TelnetEnd Telnet;
  DeviceEnd Device;
};

// Queues bytes for the PC.
void PeerSend(SerialPeer& peer, const std::string& bytes);
// Queues what the caller sent for the PC, as code page 437 when his terminal is UTF-8.
void PeerSendFromCaller(SerialPeer& peer, const uint8_t* bytes, size_t count);
// Turns the translation between code page 437 and the caller's UTF-8 on or off
// (off, for instance, while a file is transferred).
void PeerSetUtf8Terminal(SerialPeer& peer, bool on);
// The bytes a PC byte becomes on its way to the caller.
std::string PeerBytesForCaller(const SerialPeer& peer, uint8_t byte);

// What the far end knows of the caller on line: where he calls from (a
// telnet caller's address and port), what his terminal says it is, and its
// window ("" and 0 for what it does not know).
struct CallerDetails {
  std::string Address;
  std::string TerminalType;
  uint16_t Columns = 0;
  uint16_t Rows = 0;
};
CallerDetails PeerCaller(const SerialPeer& peer);
// Takes (and clears) what the PC has transmitted to an in-memory peer.
std::string PeerTakeReceived(SerialPeer& peer);

// A byte for the PC, if one is there, taken off the queue.
std::optional<uint8_t> PeerNextByte(SerialPeer& peer);
bool PeerHasByte(SerialPeer& peer);
// The PC transmits a byte. Never waits.
void PeerDeliver(SerialPeer& peer, uint8_t byte);
// The PC changes its modem-control lines or its speed (bits per second).
void PeerSetModemLines(SerialPeer& peer, bool dtr, bool rts);
void PeerSetSpeed(SerialPeer& peer, int32_t speed);
// The line's flow-control setting: on, the host holds the sender back by RTS
// and CTS where it can (a host device); off, what the host loses is counted.
void PeerSetFlowControl(SerialPeer& peer, bool on);

// Moves bytes between the host and the peer and updates carrier and CTS;
// never waits. ServicePeer does the same at most every
// kPeerServiceIntervalMicroseconds, so that the machine's service step, which
// runs at every port access, stays cheap.
void PumpPeer(SerialPeer& peer);
void ServicePeer(SerialPeer& peer);
constexpr int64_t kPeerServiceIntervalMicroseconds = 200;

// Closes whatever host end the peer has (it is then an in-memory peer again).
// What the host has not taken yet is given up to two seconds to go.
void ClosePeer(SerialPeer& peer);

// For the far ends: queues bytes for the host within the bound, counting what
// does not fit, and hands them over at once unless the host just took none.
void QueueOutgoing(SerialPeer& peer, const std::string& bytes);
// Hands the host what it takes now; false when the host end is gone.
bool FlushOutgoing(SerialPeer& peer);
// For a far end behind one host descriptor `fd` (a pseudo-terminal, a
// device), after a poll of it gave `revents`: hands over what waits, or,
// when nobody is at the other end (`gone`), counts it lost as a dead line
// loses it; then reads what the host has for the PC, up to the bound.
void ExchangeWithHost(SerialPeer& peer, int fd, short revents, bool gone);
// A steady clock for the host ends' own timing, in microseconds.
int64_t HostMicroseconds();

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_SERIAL_PEER_H_
