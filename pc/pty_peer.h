// The pseudo-terminal far end: the line holds the master of a host
// pseudo-terminal, and a terminal program on this machine opens its slave
// (/dev/pts/N) as the caller. Carrier follows the terminal: on once a program
// has the slave open, off again after the last one closes it.
#ifndef TPURG_PC_PTY_PEER_H_
#define TPURG_PC_PTY_PEER_H_

namespace tarn {

namespace pc {

struct SerialPeer;

// Opens a host pseudo-terminal for the peer (raw, no echo) and returns false
// when the host has none. The slave's name is in peer.pty_name.
bool OpenPtyPeer(SerialPeer& peer);
void ClosePtyPeer(SerialPeer& peer);
void ServicePtyPeer(SerialPeer& peer);

}  // namespace pc

}  // namespace tarn

#endif  // TPURG_PC_PTY_PEER_H_
