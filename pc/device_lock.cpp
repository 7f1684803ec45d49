/*
 * Keeps two programs off one serial device by a lock file naming the holder's process and by locks
 * on the open device itself. A caller resolves the path, takes the lock file, opens the device,
 * then calls LockOpenDevice; on failure or at the close it hands the lock file's path to
 * ReleaseDeviceLockFile. System calls go through the Host table, which tests can replace.
 */
#include "tarn/pc/device_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarn/platform/host_calls.h"

namespace tarn {

namespace pc {
namespace {

using platform::Host;
using platform::Retried;

// The whole of a small file; "" when it cannot be read.
std::string SmallFile(const std::string& path) {
  const int fd = Retried([&] { return Host.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
  if (fd < 0) return "";
  char buffer[128];
  const ssize_t n = Retried([&] { return Host.read(fd, buffer, sizeof buffer); });
  Host.close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// The process number a lock file holds; 0 when it holds none.
pid_t LockHolder(const std::string& path) {
  const std::string text = SmallFile(path);
  const char* at = text.c_str();
  while (*at == ' ') ++at;
  char* end = nullptr;
  const long pid = std::strtol(at, &end, 10);
  // Text without a number, or one out of range, counts as no holder. Zero and negative numbers
  // must not reach kill, where they stand for groups of processes.
  if (end == at || pid <= 0 || pid > INT_MAX) return 0;
  return static_cast<pid_t>(pid);
}

bool Alive(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does but
  // belongs to another user.
  return Host.kill(pid, 0) == 0 || errno == EPERM;
}

// "process 1234 (picocom)", the program's name when it can be found.
std::string ProcessText(pid_t pid) {
  // The kernel ends comm with a newline, which would break the one-line error message.
  std::string name = SmallFile("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

std::string DeviceLockName(const std::string& device) {
  // A path outside /dev only loses its leading slash: /tmp/bbs/line gives LCK..tmp_bbs_line.
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

std::string ResolvedDevicePath(const std::string& path) {
  char resolved[PATH_MAX];
  // Resolving makes two links to one device share one lock name. A path that fails here comes back
  // unchanged, so the later open can report the error.
  if (Host.realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

bool TakeDeviceLockFile(const std::string& directory, const std::string& device,
                        std::string& lock_path, std::string& error) {
  // An empty path means no lock file is held, so callers can pass it to ReleaseDeviceLockFile on
  // any failure.
  lock_path.clear();
  const std::string path = directory + "/" + DeviceLockName(device);
  char text[16];
  // Ten columns fit the largest int, so the text is 11 characters: process 1234 gives six spaces,
  // the digits and a newline.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(Host.getpid()));
  // Twice at most: a stale lock found the first time is removed and the lock taken anew.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL makes the check and the creation one step, so of two programs racing for the name
    // only one gets the file.
    const int fd = Retried([&] {
      return Host.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    });
    if (fd >= 0) {
      const ssize_t n = Retried([&] { return Host.write(fd, text, 11); });
      Host.close(fd);
      if (n != 11) {
        // A partly written file could name the wrong process, so it does not stay behind.
        Host.unlink(path.c_str());
        error = "cannot write the lock file " + path + ": " + std::strerror(errno);
        return false;
      }
      lock_path = path;
      return true;
    }
    // No lock file can be made here, for example because the directory is missing or read-only.
    // That still counts as success with lock_path empty, and the flock in LockOpenDevice does the
    // guarding.
    if (errno == EACCES || errno == EROFS || errno == ENOENT || errno == EPERM) return true;
    if (errno != EEXIST) {
      error = "cannot make the lock file " + path + ": " + std::strerror(errno);
      return false;
    }
    const pid_t holder = LockHolder(path);
    if (holder > 0 && Alive(holder)) {
      error = device + " is in use by " + ProcessText(holder) + " (lock file " + path + ")";
      return false;
    }
    Host.unlink(path.c_str());  // its process is gone
  }
  error = device + " is in use: its lock file " + path + " keeps coming back";
  return false;
}

void ReleaseDeviceLockFile(const std::string& lock_path) {
  if (lock_path.empty()) return;
  // The number is read again because another process may have replaced the file since; its lock
  // must stay.
  if (LockHolder(lock_path) == Host.getpid()) Host.unlink(lock_path.c_str());
}

bool LockOpenDevice(int fd, const std::string& path, std::string& error) {
  // LOCK_NB reports a conflict at once instead of waiting for the holder. The lock belongs to the
  // open file, so closing the device gives it up and no unlock call is needed.
  if (Retried([&] { return Host.flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    error = errno == EWOULDBLOCK ? path + " is in use: another program has it locked (flock)"
                                 : "cannot lock " + path + ": " + std::strerror(errno);
    return false;
  }
  // No other open of the device while the line has it (root excepted).
  Retried([&] { return Host.ioctl(fd, TIOCEXCL, nullptr); });
  // The result of TIOCEXCL is not looked at; the flock alone decides success.
  return true;
}

}  // namespace pc

}  // namespace tarn
