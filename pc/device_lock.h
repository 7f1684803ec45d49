// The locks a serial device's users take, so that no two programs drive one
// device at once: a lock file LCK..name in the lock directory holding the
// process number of its holder as ten characters and a newline, an
// flock(LOCK_EX | LOCK_NB) of the open device, and the exclusive mode of the
// terminal (TIOCEXCL), which refuses any further open. A lock file whose
// process has died is stale and taken over.
//
// The name after "LCK.." is the device's own path, its links resolved, with
// a leading "/dev/" left out and every other "/" turned into "_":
// /dev/ttyUSB0 gives LCK..ttyUSB0, /dev/pts/3 gives LCK..pts_3.
#ifndef TARN_PC_DEVICE_LOCK_H_
#define TARN_PC_DEVICE_LOCK_H_

#include <string>

namespace tarn {

namespace pc {

constexpr const char* kDeviceLockDirectory = "/var/lock";

// The lock file's name for a device path whose links are resolved.
std::string DeviceLockName(const std::string& device);
// The device path with its links resolved (as it is when it cannot be).
std::string ResolvedDevicePath(const std::string& path);

// Takes the lock file for `device` (resolved) in `directory`; its path goes to
// `lock_path`. False, with `error` naming the holder, when a living process
// holds it. A directory this process may not write in takes no lock file
// (`lock_path` stays ""), as the other locks still hold.
bool TakeDeviceLockFile(const std::string& directory, const std::string& device,
                        std::string& lock_path, std::string& error);
// Removes the lock file when it is still this process's.
void ReleaseDeviceLockFile(const std::string& lock_path);

// The flock and the exclusive mode of the open device `fd`. False, with
// `error` saying so, when another program has it locked.
bool LockOpenDevice(int fd, const std::string& path, std::string& error);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_DEVICE_LOCK_H_
