// The pseudo-terminal far end: the line holds the master of a host
// pseudo-terminal, and a terminal program on this machine opens its slave
// (/dev/pts/N) as the caller. Carrier follows the terminal: on once a program
// has the slave open, off again after the last one closes it.
//
// A pseudo-terminal has no modem-control lines, so the line hangs up the only
// way there is: when DTR drops and rises again, the pseudo-terminal is closed,
// which ends the session of whatever program has its slave open (a terminal,
// ser2net), and a fresh one is opened for the next caller. Its slave's name
// changes each time; peer.PtyLink, when set before the open, is a symbolic
// link kept pointing at the slave of the moment.
#ifndef TARN_PC_PTY_PEER_H_
#define TARN_PC_PTY_PEER_H_

namespace tarn {

namespace pc {

struct SerialPeer;

// Opens a host pseudo-terminal for the peer (raw, no echo) and returns false
// when the host has none. The slave's name is in peer.PtyName.
bool OpenPtyPeer(SerialPeer& peer);
void ClosePtyPeer(SerialPeer& peer);
void ServicePtyPeer(SerialPeer& peer);
// The PC changed DTR: a drop begins the hang-up, the rise completes it.
void PtyModemLines(SerialPeer& peer);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_PTY_PEER_H_
