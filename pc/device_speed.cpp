// The kernel's own terminal settings (termios2) carry any speed in bits per
// second, beside the standard rates: this file alone uses them, since their
// header cannot stand beside the C library's <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "tarn/pc/device_peer.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace pc {

int32_t SetDeviceSpeed(int fd, int32_t speed) {
  using platform::Host;
  using platform::Retried;
  if (speed <= 0) return 0;
  termios2 mode{};
  if (Retried([&] { return Host.ioctl(fd, TCGETS2, &mode); }) != 0) return 0;
  // BOTHER: the speed is the number in c_ospeed; the input speed is the same.
  mode.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  mode.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  mode.c_ospeed = static_cast<speed_t>(speed);
  mode.c_ispeed = static_cast<speed_t>(speed);
  if (Retried([&] { return Host.ioctl(fd, TCSETS2, &mode); }) != 0) return 0;
  // What the device really took: a driver rounds to the rates its clock gives.
  if (Retried([&] { return Host.ioctl(fd, TCGETS2, &mode); }) != 0) return 0;
  return static_cast<int32_t>(mode.c_ospeed);
}

}  // namespace pc

}  // namespace tarn
