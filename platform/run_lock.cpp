#include "tarn/platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "tarn/platform/dos_names.h"
#include "tarn/platform/file_errors.h"
#include "tarn/platform/host_calls.h"
#include "tarn/platform/lock_holder.h"
#include "tarn/platform/program_end.h"

namespace tarn {

namespace platform {

namespace {

// Never through a link; O_NONBLOCK so that a FIFO planted in its place
// cannot hold the open up.
constexpr int kLockOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Another run may have the file only just created: a few looks settle it.
constexpr int kRounds = 4;

bool IsRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

int OpenLockFile(const std::string& name) {
  const int fd =
      Retried([&] { return Host.open(name.c_str(), O_RDWR | O_CREAT | kLockOpenFlags, 0644); });
  // A lock file that another account made (a sysop's run by hand) can still
  // be locked: an flock needs no write access.
  if (fd >= 0 || !IsRefusal(errno)) return fd;
  const int refusal = errno;
  const int read_only =
      Retried([&] { return Host.open(name.c_str(), O_RDONLY | kLockOpenFlags, 0); });
  // No such file to fall back on: the refusal to make it is the cause.
  if (read_only < 0 && errno == ENOENT) errno = refusal;
  return read_only;
}

// A bare name would not say where the run tried to make the file.
std::string WithDirectory(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  char directory[4096];
  if (Retried([&] { return Host.getcwd(directory, sizeof directory); }) == nullptr) return name;
  return std::string(directory) + "/" + name;
}

[[noreturn]] void Refuse(int fd, FileError error, const std::string& name) {
  Host.close(fd);
  RaiseFileError(error, name);
}

// The refusal of a run that found `locked` taken, naming who holds it.
[[noreturn]] void RefuseTakenLock(int fd, const std::string& locked) {
  const std::string holder = LockHolderText(fd);
  Host.close(fd);
  EndWithFatalMessage("*** Fatal Error - " +
                      (holder.empty() ? "The lock is held by another process"
                                      : holder + " is working on this BBS") +
                      "; " + locked + " is locked ***");
}

// The directories locked so far, by device and inode: a second flock of the
// same directory through another descriptor would find it taken by this
// very process.
std::vector<std::pair<dev_t, ino_t>>& LockedDirectories() {
  static std::vector<std::pair<dev_t, ino_t>> locked;
  return locked;
}

// The name still leads to the file that is locked: not deleted or replaced
// between the open and the lock.
bool StillInPlace(const std::string& name, const struct stat& locked) {
  struct stat now;
  return Retried([&] { return Host.lstat(name.c_str(), &now); }) == 0 &&
         now.st_dev == locked.st_dev && now.st_ino == locked.st_ino;
}

// For a run that finds the lock taken. A file of one name only, so a hard
// link planted there never has another file written through it.
void NoteHolder(int fd, const struct stat& st) {
  const int access = Retried([&] { return Host.get_status_flags(fd); });
  if (access < 0 || (access & O_ACCMODE) != O_RDWR || st.st_nlink != 1) return;
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Best effort: the lock itself is what keeps a second run off.
  if (Retried([&] { return Host.ftruncate(fd, 0); }) == 0) {
    Retried([&] { return Host.pwrite(fd, pid.data(), pid.size(), 0); });
  }
}

}  // namespace

void TakeRunLock(const std::string& name) {
  ShowFileNameAs(name, WithDirectory(name));
  for (int round = 1;; ++round) {
    const int fd = OpenLockFile(name);
    // A socket in its place cannot be opened at all.
    if (fd < 0)
      RaiseFileError(errno == ENXIO ? FileError::kNotRegularFile : ErrorOfErrno(errno), name);
    struct stat st;
    if (Retried([&] { return Host.fstat(fd, &st); }) != 0) Refuse(fd, ErrorOfErrno(errno), name);
    if (S_ISDIR(st.st_mode)) Refuse(fd, FileError::kIsDirectory, name);
    if (!S_ISREG(st.st_mode)) Refuse(fd, FileError::kNotRegularFile, name);
    if (Retried([&] { return Host.flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      if (errno != EWOULDBLOCK) Refuse(fd, ErrorOfErrno(errno), name);
      RefuseTakenLock(fd, name);
    }
    if (StillInPlace(name, st)) {
      NoteHolder(fd, st);
      ShowFileNameAs("", "");
      return;  // the descriptor stays open, and the lock held, until the process ends
    }
    Host.close(fd);
    if (round == kRounds) RaiseFileError(FileError::kDeviceError, name);
  }
}

void TakeDirectoryLock(const std::string& file, const std::string& shown) {
  const ResolvedName resolved = ResolveDosName(file);
  // A name that leads nowhere is left to the opens that follow, which name it.
  if (resolved.Status != NameStatus::kFound && resolved.Status != NameStatus::kMissing) return;
  const size_t slash = resolved.HostPath.find_last_of('/');
  if (slash == std::string::npos) return;
  const std::string directory = slash == 0 ? "/" : resolved.HostPath.substr(0, slash);
  const std::string& name = shown.empty() ? directory : shown;
  // Links and bind mounts lead to the one inode, and so to the one lock.
  const int fd =
      Retried([&] { return Host.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) RaiseFileError(ErrorOfErrno(errno), name);
  struct stat st;
  if (Retried([&] { return Host.fstat(fd, &st); }) != 0) Refuse(fd, ErrorOfErrno(errno), name);
  for (const auto& [device, inode] : LockedDirectories()) {
    if (device == st.st_dev && inode == st.st_ino) {
      Host.close(fd);
      return;
    }
  }
  if (Retried([&] { return Host.flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) Refuse(fd, ErrorOfErrno(errno), name);
    RefuseTakenLock(fd, name);
  }
  LockedDirectories().emplace_back(st.st_dev, st.st_ino);
  // The descriptor stays open, and the lock held, until the process ends.
}

}  // namespace platform

}  // namespace tarn
