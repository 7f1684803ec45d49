// The host serial device far end: a tty such as /dev/ttyS0 or /dev/ttyUSB0,
// or one end of a pseudo-terminal pair. It is put in raw mode (8 data bits,
// no parity, one stop bit, no flow control unless the line asks) and follows the
// PC: the speed it sets (the standard rates, and others such as 14400 through
// BOTHER where the device takes them), DTR and RTS through the modem-control
// lines. Carrier detect and CTS are read from the device's lines. A
// pseudo-terminal has no such lines: there carrier follows whether the other
// end is open, and CTS is always on. With the line's flow control on, the
// host holds the sender back by RTS and CTS (CRTSCTS); without it, the bytes
// the device loses are counted (peer.DroppedIncoming).
#ifndef TARN_PC_DEVICE_PEER_H_
#define TARN_PC_DEVICE_PEER_H_

#include <cstdint>
#include <string>

#include "tarn/pc/device_lock.h"

namespace tarn {

namespace pc {

struct SerialPeer;

struct DeviceEnd {
  int Fd = -1;
  std::string Path;
  // Where the lock file goes (device_lock.h); "" for none. The calling
  // program may set it before the open; it is kept across a close.
  std::string LockDirectory = kDeviceLockDirectory;
  std::string LockPath;    // the lock file this line holds; "" when none
  bool ModemLines = true;  // false for a pseudo-terminal
  // The device's count of bytes it lost (overruns of the UART and of the
  // host's buffer) when it was opened; -1 when the device keeps none.
  int64_t OverrunsAtOpen = -1;
};

// Opens `path` for the peer, with the device's locks (device_lock.h). False,
// with peer.error saying why in one line, when it is no terminal device,
// cannot be opened, or another program holds it (named when it can be found).
bool OpenDevicePeer(SerialPeer& peer, const std::string& path);
void CloseDevicePeer(SerialPeer& peer);
void ServiceDevicePeer(SerialPeer& peer);
void DeviceModemLines(SerialPeer& peer);
// Turns the host's RTS/CTS flow control (CRTSCTS) on or off as peer.HardwareFlow says.
void DeviceFlowControl(SerialPeer& peer);
// Sets the device's speed; a rate it does not take leaves peer.error saying so.
void DeviceSpeed(SerialPeer& peer);

// The speed parts, apart because they need the kernel's own termios2:
// sets `speed` on `fd` and reads back what the device took (0 when it failed).
int32_t SetDeviceSpeed(int fd, int32_t speed);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_DEVICE_PEER_H_
