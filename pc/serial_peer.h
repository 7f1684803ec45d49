// The far side of an emulated serial line: whatever sits at the caller's end
// of the cable. Either an in-memory peer that a test drives directly, or a
// host pseudo-terminal, so that a real terminal program can be the caller.
//
// Bytes the PC transmits arrive in `from_pc` (in-memory) or go out on the
// pseudo-terminal; bytes for the PC wait in `to_pc` until its receiver takes
// them. The peer drives carrier detect and CTS and sees DTR and RTS.
#ifndef TPURG_PC_SERIAL_PEER_H_
#define TPURG_PC_SERIAL_PEER_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace pc {

struct SerialPeer {
  std::deque<uint8_t> to_pc;
  std::string from_pc;
  bool carrier = true;  // the modem's carrier detect, as the PC sees it
  bool cts = true;      // clear to send
  bool dtr = false;     // what the PC drives
  bool rts = false;
  // When set, the peer never runs dry: this byte follows forever (a line noise source).
  std::optional<uint8_t> endless_byte;
  // When set, the PC's transmitter never finishes a byte (a stuck UART).
  bool transmitter_stuck = false;

  // Pseudo-terminal end; -1 for an in-memory peer.
  int pty_master = -1;
  std::string pty_name;
};

// Queues bytes for the PC.
void PeerSend(SerialPeer& peer, const std::string& bytes);
// Takes (and clears) what the PC has transmitted to an in-memory peer.
std::string PeerTakeReceived(SerialPeer& peer);

// A byte for the PC, if one is there, taken off the queue.
std::optional<uint8_t> PeerNextByte(SerialPeer& peer);
bool PeerHasByte(SerialPeer& peer);
// The PC transmits a byte.
void PeerDeliver(SerialPeer& peer, uint8_t byte);

// Opens a host pseudo-terminal for the peer (raw, no echo) and returns false
// when the host has none. The slave's name (/dev/pts/N) is in pty_name. Carrier
// follows the terminal: on once a program has the slave open, off again after
// the last one closes it.
bool OpenPtyPeer(SerialPeer& peer);
void ClosePtyPeer(SerialPeer& peer);
// Moves bytes between the pseudo-terminal and the peer; never waits.
void PumpPeer(SerialPeer& peer);

}  // namespace pc

#endif  // TPURG_PC_SERIAL_PEER_H_
