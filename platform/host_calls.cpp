/*
 * Fills the table of host calls with the real functions and keeps two copies of it. The constant
 * one is never changed; the other, Host, is the one callers go through and tests alter. Entries
 * are matched to the members of HostCalls by position alone, so both lists must keep the same
 * order. Neighbours such as stat and lstat share a type, and swapping them would still compile.
 */
#include "tarn/platform/host_calls.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tarn {

namespace platform {

namespace {

// Lambdas give the variadic and overloaded host functions one plain type.
const HostCalls kRealHostCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::close,
    ::read,
    ::pread,
    ::write,
    ::pwrite,
    ::lseek,
    ::fstat,
    ::stat,
    ::lstat,
    ::statx,
    [](int fd) { return ::fcntl(fd, F_GETFL); },
    [](int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); },
    [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); },
    ::fsync,
    ::fdatasync,
    ::ftruncate,
    ::fchmod,
    ::rename,
    ::unlink,
    ::readlink,
    ::opendir,
    ::readdir,
    ::closedir,
    ::chdir,
    ::getcwd,
    ::socket,
    ::setsockopt,
    ::bind,
    ::listen,
    ::getsockname,
    ::accept4,
    ::send,
    ::recv,
    ::shutdown,
    ::poll,
    [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
    ::tcgetattr,
    ::tcsetattr,
    ::posix_openpt,
    ::grantpt,
    ::unlockpt,
    ::ptsname_r,
    ::geteuid,
    ::getpwuid_r,
    ::initgroups,
    ::setgroups,
    ::setgid,
    ::setuid,
    ::getresuid,
    ::getresgid,
    ::inotify_init1,
    ::inotify_add_watch,
    ::inotify_rm_watch,
    ::read,
    ::flock,
    ::write,
    ::read,
    ::isatty,
    [] { return std::fflush(stdout); },
    ::clock_gettime,
    ::nanosleep,
    ::sigaction,
    ::sigprocmask,
    ::raise,
    ::fork,
    ::execv,
    ::waitpid,
    ::sync_file_range,
    ::kill,
    ::getpid,
    ::realpath,
    ::symlink,
    ::mmap,
    ::munmap,
    ::madvise,
    [](int, void* address, off_t, const void* bytes, size_t count) {
      // A plain memory copy gives back no result or errno, and the source must not overlap the
      // mapped bytes.
      std::memcpy(address, bytes, count);
    },
    ::getrlimit,
};

}  // namespace

// Being a copy, it can have entries replaced while a replacement still forwards to RealHostCalls()
// without calling itself.
HostCalls Host = kRealHostCalls;

const HostCalls& RealHostCalls() {
  return kRealHostCalls;
}

}  // namespace platform

}  // namespace tarn
