// The host calls of the file layer, all through one table.
//
// Every open, read, write, sync, write-behind, rename, deletion, directory read and
// directory watch that files by number and DOS names make goes through `Host`,
// and so does every call of the serial line's far ends: sockets, polls,
// terminal modes and modem lines. The program uses
// the real calls; a test replaces single entries to make a call fail once,
// to count calls, or to record every write and sync so that it can build
// the disk a power cut would leave. Nothing else in the program calls these
// host functions directly. The calls that change the process's user and
// groups are here too, so a test can play root.
#ifndef TARN_PLATFORM_HOST_CALLS_H_
#define TARN_PLATFORM_HOST_CALLS_H_

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct termios;

namespace tarn {

namespace platform {

struct HostCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  int (*statx)(int dir_fd, const char* path, int flags, unsigned int mask, struct statx* status);
  int (*get_status_flags)(int fd);             // fcntl(F_GETFL)
  int (*set_status_flags)(int fd, int flags);  // fcntl(F_SETFL)
  int (*duplicate_cloexec)(int fd);            // fcntl(F_DUPFD_CLOEXEC)
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*fchmod)(int fd, mode_t mode);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*chdir)(const char* path);
  char* (*getcwd)(char* buffer, size_t size);
  // The far ends of an emulated serial line: a listening socket and its
  // callers, a host terminal device, a pseudo-terminal.
  int (*socket)(int domain, int type, int protocol);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
  int (*bind)(int fd, const struct sockaddr* address, socklen_t length);
  int (*listen)(int fd, int backlog);
  int (*getsockname)(int fd, struct sockaddr* address, socklen_t* length);
  int (*accept4)(int fd, struct sockaddr* address, socklen_t* length, int flags);
  ssize_t (*send)(int fd, const void* buffer, size_t count, int flags);
  ssize_t (*recv)(int fd, void* buffer, size_t count, int flags);
  int (*shutdown)(int fd, int how);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
  int (*ioctl)(int fd, unsigned long request, void* argument);  // modem lines, speeds
  int (*tcgetattr)(int fd, struct termios* mode);
  int (*tcsetattr)(int fd, int when, const struct termios* mode);
  int (*posix_openpt)(int flags);
  int (*grantpt)(int fd);
  int (*unlockpt)(int fd);
  int (*ptsname_r)(int fd, char* buffer, size_t size);
  // The process's user and groups.
  uid_t (*geteuid)();
  int (*getpwuid_r)(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                    struct passwd** result);
  int (*initgroups)(const char* user, gid_t group);
  int (*setgroups)(size_t count, const gid_t* groups);
  int (*setgid)(gid_t group);
  int (*setuid)(uid_t user);
  int (*getresuid)(uid_t* real, uid_t* effective, uid_t* saved);
  int (*getresgid)(gid_t* real, gid_t* effective, gid_t* saved);
  // News of entries created, removed and renamed in watched directories.
  int (*inotify_init1)(int flags);
  int (*inotify_add_watch)(int notify_fd, const char* path, uint32_t mask);
  int (*inotify_rm_watch)(int notify_fd, int watch);
  ssize_t (*read_events)(int notify_fd, void* buffer, size_t count);  // read(2) of that descriptor
  // The lock that keeps a second run off the BBS while one runs.
  int (*flock)(int fd, int operation);
  // The screen and the keyboard: entries of their own, so that a test that
  // makes file writes or reads fail leaves the sysop's terminal alone.
  ssize_t (*write_screen)(int fd, const void* buffer, size_t count);  // write(2) of the console
  ssize_t (*read_keys)(int fd, void* buffer, size_t count);           // read(2) of the keyboard
  int (*isatty)(int fd);
  // fflush(stdout): a calling program's own buffered lines, written before
  // the console's so the two keep their order.
  int (*flush_program_output)();
  // The clock and waiting.
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  int (*nanosleep)(const struct timespec* wanted, struct timespec* left);
  // Signals, and the command interpreter run as a child.
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* old);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
  int (*raise)(int signal);
  pid_t (*fork)();
  int (*execv)(const char* path, char* const argv[]);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  // Starts writing a file's changed pages to the disk without waiting for it.
  int (*sync_file_range)(int fd, off_t offset, off_t count, unsigned int flags);
  // The locks of a serial device: a lock file names the process holding it,
  // which may since have died; the path of a device is resolved to its own
  // name; a pseudo-terminal is reached through a link that keeps one name.
  int (*kill)(pid_t pid, int signal);
  pid_t (*getpid)();
  char* (*realpath)(const char* path, char* resolved);
  int (*symlink)(const char* target, const char* path);
  // A stretch of a data file mapped shared, and the stores into it: a store
  // is the memory write itself, given the descriptor and the file offset it
  // lands on so that a test can record it as a write or make it fault.
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);
  int (*madvise)(void* address, size_t length, int advice);
  void (*store_mapped)(int fd, void* address, off_t file_offset, const void* bytes, size_t count);
  // The file-size limit, which a pwrite meets and a store does not.
  int (*getrlimit)(int resource, struct rlimit* limit);
};

// The calls in force. Tests assign entries; RealHostCalls() puts them back.
extern HostCalls Host;
const HostCalls& RealHostCalls();

// Makes a host call again for as long as a signal interrupts it (-1 or a null
// pointer with EINTR): an interruption is never a failure the sysop should
// see, nor may it make a file look missing.
template <typename Call>
auto Retried(Call call) {
  for (;;) {
    const auto result = call();
    bool failed;
    if constexpr (std::is_pointer_v<decltype(result)>) {
      failed = result == nullptr;
    } else {
      failed = result == -1;
    }
    if (!(failed && errno == EINTR)) return result;
  }
}

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_HOST_CALLS_H_
