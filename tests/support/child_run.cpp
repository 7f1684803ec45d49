#include "tarn/tests/support/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "tarn/platform/host_calls.h"
#include "tarn/tests/support/bbs_fixture.h"

namespace {

using tarn::platform::Host;
using tarn::platform::RealHostCalls;

// Raw writes of the recorders' own files: never through the table.
void AppendRaw(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    // A gap would garble the rest of the record, so the process ends at once. The status tells the
    // cause: 125 here, 126 when a hook can't be set up, 127 when the chdir fails.
    if (n <= 0) _exit(125);
    p += n;
    count -= static_cast<size_t>(n);
  }
}

constexpr int kMaxFd = 4096;

// ---- The journal ----

struct Tracked {
  dev_t Device;
  ino_t Inode;       // 0: not made yet, tracked from the open that makes it
  std::string Path;  // as the program opens it
};
std::vector<Tracked> tracked_files;
std::array<int16_t, kMaxFd> tracked_fd;  // index of the tracked file, or -1
int journal_fd = -1;

void Journal(JournalEntry::Kind kind, int fd, int64_t offset, const void* bytes, uint64_t count) {
  // A record is the kind, the file index, an 8-byte offset and an 8-byte count in the machine's
  // byte order, then the data. Three bytes written at offset 512 of file 1 take 18 + 3 = 21 bytes.
  // The index has one byte, so only files 0 to 255 can be told apart. ReadJournal parses the same
  // layout, so the two must change together.
  uint8_t head[18];
  head[0] = kind;
  head[1] = static_cast<uint8_t>(tracked_fd[fd]);
  std::memcpy(head + 2, &offset, 8);
  std::memcpy(head + 10, &count, 8);
  AppendRaw(journal_fd, head, sizeof head);
  if (count > 0) AppendRaw(journal_fd, bytes, count);
}

bool IsTracked(int fd) {
  return fd >= 0 && fd < kMaxFd && tracked_fd[fd] >= 0;
}

int JournalOpen(const char* path, int flags, mode_t mode) {
  const int fd = RealHostCalls().open(path, flags, mode);
  if (fd >= 0 && fd < kMaxFd) {
    tracked_fd[fd] = -1;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      for (size_t i = 0; i < tracked_files.size(); ++i) {
        if (tracked_files[i].Inode == 0 && tracked_files[i].Path == path) {
          tracked_files[i].Device = st.st_dev;
          tracked_files[i].Inode = st.st_ino;
        }
        if (tracked_files[i].Device == st.st_dev && tracked_files[i].Inode == st.st_ino) {
          tracked_fd[fd] = static_cast<int16_t>(i);
          if (flags & O_TRUNC) Journal(JournalEntry::kTruncate, fd, 0, nullptr, 0);
        }
      }
    }
  }
  return fd;
}

int JournalClose(int fd) {
  // Cleared before the real close, so the number carries no index when it is handed out again.
  if (fd >= 0 && fd < kMaxFd) tracked_fd[fd] = -1;
  return RealHostCalls().close(fd);
}

ssize_t JournalPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const ssize_t n = RealHostCalls().pwrite(fd, buffer, count, offset);
  // Journals the n bytes that were accepted, not the count asked for; a failed write leaves no
  // entry.
  if (n > 0 && IsTracked(fd)) Journal(JournalEntry::kWrite, fd, offset, buffer, n);
  return n;
}

// A store is journaled once it is made: one that faults changed nothing.
void JournalStore(int fd, void* address, off_t offset, const void* bytes, size_t count) {
  RealHostCalls().store_mapped(fd, address, offset, bytes, count);
  if (count > 0 && IsTracked(fd)) Journal(JournalEntry::kWrite, fd, offset, bytes, count);
}

ssize_t JournalWrite(int fd, const void* buffer, size_t count) {
  // write takes no offset, so the position is read before the call moves it.
  const off_t at = IsTracked(fd) ? ::lseek(fd, 0, SEEK_CUR) : 0;
  const ssize_t n = RealHostCalls().write(fd, buffer, count);
  if (n > 0 && IsTracked(fd)) Journal(JournalEntry::kWrite, fd, at, buffer, n);
  return n;
}

int JournalFtruncate(int fd, off_t length) {
  const int result = RealHostCalls().ftruncate(fd, length);
  if (result == 0 && IsTracked(fd)) Journal(JournalEntry::kTruncate, fd, length, nullptr, 0);
  return result;
}

int JournalFsync(int fd) {
  const int result = RealHostCalls().fsync(fd);
  // Only a sync that succeeded is journalled, because DiskAfterPowerCut takes the entry as proof
  // that the file's earlier changes are on the disk.
  if (result == 0 && IsTracked(fd)) Journal(JournalEntry::kSync, fd, 0, nullptr, 0);
  return result;
}

int JournalFdatasync(int fd) {
  const int result = RealHostCalls().fdatasync(fd);
  if (result == 0 && IsTracked(fd)) Journal(JournalEntry::kSync, fd, 0, nullptr, 0);
  return result;
}

// ---- Fault injection ----

int calls_fd = -1;
// Once Fails has counted a call, that call's number is call_count - 1, starting from 0. A
// failing_call of -1 matches none, so the run is only recorded.
int64_t call_count = 0;
int64_t failing_call = -1;
Fault failing_fault = Fault::kNone;
std::string failed_path_file;
std::array<std::string, kMaxFd> fd_path;

std::string PathOfFd(int fd) {
  return fd >= 0 && fd < kMaxFd ? fd_path[fd] : "";
}

// A short write's file, whose next write is to fail with `pending_error`.
int pending_fd = -1;
int pending_error = 0;
// kIoErrorFromHereOn: the kind that fails from the failing call on.
int failing_from_kind = -1;

// Each note replaces the one before. It is written with direct calls, so noting a fault is itself
// neither counted nor failed.
void NoteFailedPath(const std::string& path) {
  const int fd = ::open(failed_path_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    AppendRaw(fd, path.data(), path.size());
    ::close(fd);
  }
}

// Counts the call; true when this one is to fail, errno set.
bool Fails(HostCallKind kind, const std::string& path, bool writes) {
  const uint8_t k = static_cast<uint8_t>(kind);
  AppendRaw(calls_fd, &k, 1);
  if (failing_from_kind == k) {
    ++call_count;
    errno = EIO;
    return true;
  }
  if (call_count++ != failing_call) return false;
  int error = 0;
  switch (failing_fault) {
    case Fault::kNone:
    case Fault::kShortWrite:
      return false;
    case Fault::kShortThenNoSpace:
    case Fault::kShortThenIoError:
    case Fault::kShortThenTooLarge:
      NoteFailedPath(path);
      return false;  // the short write itself; the next write to the file fails
    case Fault::kIoErrorFromHereOn:
      failing_from_kind = k;
      NoteFailedPath(path);
      errno = EIO;
      return true;
    case Fault::kBusError:
    case Fault::kBusErrorThenNoSpace:
    case Fault::kBusErrorThenIoError:
      NoteFailedPath(path);
      return true;
    case Fault::kNoSpace:
      error = writes ? ENOSPC : EIO;
      break;
    case Fault::kIoError:
      error = EIO;
      break;
    case Fault::kInterrupted:
      error = EINTR;
      break;
  }
  NoteFailedPath(path);
  errno = error;
  return true;
}

bool IsShortThenError(Fault fault) {
  return fault == Fault::kShortThenNoSpace || fault == Fault::kShortThenIoError ||
         fault == Fault::kShortThenTooLarge;
}

// The count a short write passes on: half, at least one byte. After a short
// write that is to be followed by an error, the next write to its file gets
// the error.
size_t ShortCount(int fd, size_t count) {
  // Relies on Fails having just counted this same write, so it must run after Fails: for failing
  // call 7, call_count is 8 here. A count of 9 then becomes 4. A count of 1 stays 1, yet the
  // pending error is still set up for the next write.
  const bool this_call = call_count - 1 == failing_call;
  const bool shorten =
      this_call && (failing_fault == Fault::kShortWrite || IsShortThenError(failing_fault));
  if (this_call && IsShortThenError(failing_fault)) {
    pending_fd = fd;
    pending_error = failing_fault == Fault::kShortThenNoSpace   ? ENOSPC
                    : failing_fault == Fault::kShortThenIoError ? EIO
                                                                : EFBIG;
  }
  return shorten && count > 1 ? count / 2 : count;
}

// The write that follows a short one, when it is to fail.
bool PendingFailure(int fd) {
  // Goes off once and is then disarmed; writes to other descriptors in between pass.
  if (pending_fd < 0 || fd != pending_fd) return false;
  pending_fd = -1;
  errno = pending_error;
  return true;
}

int FaultOpen(const char* path, int flags, mode_t mode) {
  if (Fails(HostCallKind::kOpen, path, (flags & O_CREAT) != 0)) return -1;
  const int fd = RealHostCalls().open(path, flags, mode);
  if (fd >= 0 && fd < kMaxFd) fd_path[fd] = path;
  return fd;
}
int FaultClose(int fd) {
  if (Fails(HostCallKind::kClose, PathOfFd(fd), false)) return -1;
  return RealHostCalls().close(fd);
}
ssize_t FaultRead(int fd, void* b, size_t n) {
  if (Fails(HostCallKind::kRead, PathOfFd(fd), false)) return -1;
  return RealHostCalls().read(fd, b, n);
}
ssize_t FaultPread(int fd, void* b, size_t n, off_t o) {
  if (Fails(HostCallKind::kPread, PathOfFd(fd), false)) return -1;
  return RealHostCalls().pread(fd, b, n, o);
}
ssize_t FaultWrite(int fd, const void* b, size_t n) {
  if (Fails(HostCallKind::kWrite, PathOfFd(fd), true) || PendingFailure(fd)) return -1;
  return RealHostCalls().write(fd, b, ShortCount(fd, n));
}
ssize_t FaultPwrite(int fd, const void* b, size_t n, off_t o) {
  if (Fails(HostCallKind::kPwrite, PathOfFd(fd), true) || PendingFailure(fd)) return -1;
  return RealHostCalls().pwrite(fd, b, ShortCount(fd, n), o);
}
off_t FaultLseek(int fd, off_t o, int w) {
  if (Fails(HostCallKind::kLseek, PathOfFd(fd), false)) return -1;
  return RealHostCalls().lseek(fd, o, w);
}
int FaultFstat(int fd, struct stat* st) {
  if (Fails(HostCallKind::kFstat, PathOfFd(fd), false)) return -1;
  return RealHostCalls().fstat(fd, st);
}
int FaultStat(const char* p, struct stat* st) {
  if (Fails(HostCallKind::kStat, p, false)) return -1;
  return RealHostCalls().stat(p, st);
}
int FaultLstat(const char* p, struct stat* st) {
  if (Fails(HostCallKind::kLstat, p, false)) return -1;
  return RealHostCalls().lstat(p, st);
}
int FaultStatx(int d, const char* p, int f, unsigned int m, struct statx* st) {
  if (Fails(HostCallKind::kStatx, PathOfFd(d), false)) return -1;
  return RealHostCalls().statx(d, p, f, m, st);
}
int FaultGetStatusFlags(int fd) {
  if (Fails(HostCallKind::kGetStatusFlags, PathOfFd(fd), false)) return -1;
  return RealHostCalls().get_status_flags(fd);
}
int FaultSetStatusFlags(int fd, int flags) {
  if (Fails(HostCallKind::kSetStatusFlags, PathOfFd(fd), false)) return -1;
  return RealHostCalls().set_status_flags(fd, flags);
}
int FaultDuplicate(int fd) {
  if (Fails(HostCallKind::kDuplicate, "", false)) return -1;
  return RealHostCalls().duplicate_cloexec(fd);
}
int FaultFsync(int fd) {
  if (Fails(HostCallKind::kFsync, PathOfFd(fd), true)) return -1;
  return RealHostCalls().fsync(fd);
}
int FaultFdatasync(int fd) {
  if (Fails(HostCallKind::kFdatasync, PathOfFd(fd), true)) return -1;
  return RealHostCalls().fdatasync(fd);
}
int FaultSyncFileRange(int fd, off_t offset, off_t count, unsigned int flags) {
  if (Fails(HostCallKind::kSyncFileRange, PathOfFd(fd), true)) return -1;
  return RealHostCalls().sync_file_range(fd, offset, count, flags);
}
int FaultFtruncate(int fd, off_t l) {
  if (Fails(HostCallKind::kFtruncate, PathOfFd(fd), true)) return -1;
  return RealHostCalls().ftruncate(fd, l);
}
int FaultRename(const char* a, const char* b) {
  if (Fails(HostCallKind::kRename, b, true)) return -1;
  return RealHostCalls().rename(a, b);
}
int FaultUnlink(const char* p) {
  if (Fails(HostCallKind::kUnlink, p, false)) return -1;
  return RealHostCalls().unlink(p);
}
DIR* FaultOpendir(const char* p) {
  if (Fails(HostCallKind::kOpendir, p, false)) return nullptr;
  return RealHostCalls().opendir(p);
}
struct dirent* FaultReaddir(DIR* d) {
  Fails(HostCallKind::kReaddir, "", false);  // counted, never failed
  return RealHostCalls().readdir(d);
}
int FaultClosedir(DIR* d) {
  Fails(HostCallKind::kClosedir, "", false);  // counted, never failed
  return RealHostCalls().closedir(d);
}
int FaultChdir(const char* p) {
  if (Fails(HostCallKind::kChdir, p, false)) return -1;
  return RealHostCalls().chdir(p);
}
void* FaultMmap(void* a, size_t n, int protection, int flags, int fd, off_t o) {
  if (Fails(HostCallKind::kMmap, PathOfFd(fd), false)) return MAP_FAILED;
  return RealHostCalls().mmap(a, n, protection, flags, fd, o);
}
int FaultMunmap(void* a, size_t n) {
  if (Fails(HostCallKind::kMunmap, "", false)) return -1;
  return RealHostCalls().munmap(a, n);
}
// A store that is to fail faults, inside the file layer's guard.
void FaultStore(int fd, void* a, off_t o, const void* b, size_t n) {
  if (Fails(HostCallKind::kStore, PathOfFd(fd), true)) {
    if (failing_fault == Fault::kBusErrorThenNoSpace ||
        failing_fault == Fault::kBusErrorThenIoError) {
      pending_fd = fd;
      pending_error = failing_fault == Fault::kBusErrorThenNoSpace ? ENOSPC : EIO;
    }
    ::raise(SIGBUS);
    return;
  }
  RealHostCalls().store_mapped(fd, a, o, b, n);
}
char* FaultGetcwd(char* b, size_t n) {
  if (Fails(HostCallKind::kGetcwd, "", false)) return nullptr;
  return RealHostCalls().getcwd(b, n);
}

}  // namespace

ChildRunResult RunEntryInChild(int (*entry)(int, char**), const ChildRunOptions& options) {
  char pattern[] = "/tmp/tpurg-child-XXXXXX";
  const int out_fd = mkstemp(pattern);
  const std::string out_path = pattern;
  char in_pattern[] = "/tmp/tpurg-child-in-XXXXXX";
  const int in_fd = mkstemp(in_pattern);
  if (out_fd < 0 || in_fd < 0) return {};
  AppendRaw(in_fd, options.Input.data(), options.Input.size());
  ::lseek(in_fd, 0, SEEK_SET);
  unlink(in_pattern);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TPURG_TEST_NOW", kTestNow, 1);
    setenv("TERM", "dumb", 1);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    if (chdir(options.Directory.c_str()) != 0) _exit(127);
    if (options.InChild) options.InChild();
    std::vector<std::string> strings = {"tpurg"};
    strings.insert(strings.end(), options.Args.begin(), options.Args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int status = entry(static_cast<int>(strings.size()), argv.data());
    std::fflush(nullptr);
    _exit(status);
  }
  ::close(in_fd);
  ::close(out_fd);
  ChildRunResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.ExitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  result.Output = ReadWholeFile(out_path);
  unlink(out_path.c_str());
  return result;
}

void JournalTrackedFiles(const std::vector<std::string>& tracked, const std::string& journal) {
  tracked_files.clear();
  for (const std::string& path : tracked) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) st = {};
    tracked_files.push_back({st.st_dev, st.st_ino, path});
  }
  tracked_fd.fill(-1);
  journal_fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (journal_fd < 0) _exit(126);
  Host.open = JournalOpen;
  Host.close = JournalClose;
  Host.pwrite = JournalPwrite;
  Host.write = JournalWrite;
  Host.ftruncate = JournalFtruncate;
  Host.fsync = JournalFsync;
  Host.fdatasync = JournalFdatasync;
  Host.store_mapped = JournalStore;
}

std::vector<JournalEntry> ReadJournal(const std::string& journal) {
  const std::string bytes = ReadWholeFile(journal);
  std::vector<JournalEntry> entries;
  for (size_t at = 0; at + 18 <= bytes.size();) {
    JournalEntry e;
    e.Action = static_cast<JournalEntry::Kind>(bytes[at]);
    e.File = static_cast<uint8_t>(bytes[at + 1]);
    uint64_t count;
    std::memcpy(&e.Offset, bytes.data() + at + 2, 8);
    std::memcpy(&count, bytes.data() + at + 10, 8);
    e.Bytes = bytes.substr(at + 18, count);
    at += 18 + count;
    entries.push_back(std::move(e));
  }
  return entries;
}

void ApplyJournalEntry(std::string& bytes, const JournalEntry& entry) {
  if (entry.Action == JournalEntry::kTruncate) {
    bytes.resize(static_cast<size_t>(entry.Offset), '\0');
  } else if (entry.Action == JournalEntry::kWrite) {
    const size_t end = static_cast<size_t>(entry.Offset) + entry.Bytes.size();
    if (bytes.size() < end) bytes.resize(end, '\0');
    bytes.replace(static_cast<size_t>(entry.Offset), entry.Bytes.size(), entry.Bytes);
  }
}

std::string DiskAfterPowerCut(PowerCutFile& file, const std::vector<JournalEntry>& journal,
                              uint8_t index, size_t cut, uint64_t& random) {
  // Everything up to the file's last sync before the cut is on the disk.
  for (size_t i = file.Applied; i < cut; ++i) {
    if (journal[i].File == index && journal[i].Action == JournalEntry::kSync) {
      for (size_t k = file.LastSync; k < i; ++k) {
        if (journal[k].File == index) ApplyJournalEntry(file.Synced, journal[k]);
      }
      file.LastSync = i + 1;
    }
  }
  file.Applied = std::max(file.Applied, cut);
  std::string disk = file.Synced;
  const auto coin = [&random] {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return (random & 1) != 0;
  };
  // The page cache goes to the disk page by page: each page of a write is
  // kept or lost on its own.
  constexpr int64_t kPage = 4096;
  for (size_t k = file.LastSync; k < cut; ++k) {
    const JournalEntry& entry = journal[k];
    if (entry.File != index || entry.Action == JournalEntry::kSync) continue;
    if (entry.Action != JournalEntry::kWrite) {
      if (coin()) ApplyJournalEntry(disk, entry);
      continue;
    }
    const int64_t end = entry.Offset + static_cast<int64_t>(entry.Bytes.size());
    for (int64_t from = entry.Offset; from < end;) {
      const int64_t to = std::min(end, (from / kPage + 1) * kPage);
      if (coin()) {
        ApplyJournalEntry(disk,
                          JournalEntry{JournalEntry::kWrite, entry.File, from,
                                       entry.Bytes.substr(static_cast<size_t>(from - entry.Offset),
                                                          static_cast<size_t>(to - from))});
      }
      from = to;
    }
  }
  return disk;
}

const char* HostCallName(HostCallKind kind) {
  static const char* const kNames[] = {"open",
                                       "close",
                                       "read",
                                       "pread",
                                       "write",
                                       "pwrite",
                                       "lseek",
                                       "fstat",
                                       "stat",
                                       "lstat",
                                       "statx",
                                       "fcntl(F_GETFL)",
                                       "fcntl(F_DUPFD)",
                                       "fsync",
                                       "fdatasync",
                                       "ftruncate",
                                       "rename",
                                       "unlink",
                                       "opendir",
                                       "readdir",
                                       "closedir",
                                       "chdir",
                                       "getcwd",
                                       "fcntl(F_SETFL)",
                                       "sync_file_range",
                                       "mmap",
                                       "munmap",
                                       "a store into a mapping"};
  return kNames[static_cast<int>(kind)];
}

const char* FaultName(Fault fault) {
  static const char* const kNames[] = {"none",
                                       "ENOSPC",
                                       "EIO",
                                       "EINTR",
                                       "a short write",
                                       "a short write, then ENOSPC",
                                       "a short write, then EIO",
                                       "a short write, then EFBIG",
                                       "EIO from here on",
                                       "SIGBUS",
                                       "SIGBUS, then ENOSPC",
                                       "SIGBUS, then EIO"};
  return kNames[static_cast<int>(fault)];
}

void InjectHostFault(const std::string& calls, int64_t failing, Fault fault) {
  calls_fd = ::open(calls.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (calls_fd < 0) _exit(126);
  failed_path_file = calls + ".failed";
  ::unlink(failed_path_file.c_str());
  call_count = 0;
  failing_call = failing;
  failing_fault = fault;
  pending_fd = -1;
  failing_from_kind = -1;
  Host.open = FaultOpen;
  Host.close = FaultClose;
  Host.read = FaultRead;
  Host.pread = FaultPread;
  Host.write = FaultWrite;
  Host.pwrite = FaultPwrite;
  Host.lseek = FaultLseek;
  Host.fstat = FaultFstat;
  Host.stat = FaultStat;
  Host.lstat = FaultLstat;
  Host.statx = FaultStatx;
  Host.get_status_flags = FaultGetStatusFlags;
  Host.set_status_flags = FaultSetStatusFlags;
  Host.duplicate_cloexec = FaultDuplicate;
  Host.fsync = FaultFsync;
  Host.fdatasync = FaultFdatasync;
  Host.ftruncate = FaultFtruncate;
  Host.rename = FaultRename;
  Host.unlink = FaultUnlink;
  Host.opendir = FaultOpendir;
  Host.readdir = FaultReaddir;
  Host.closedir = FaultClosedir;
  Host.chdir = FaultChdir;
  Host.getcwd = FaultGetcwd;
  Host.sync_file_range = FaultSyncFileRange;
  Host.mmap = FaultMmap;
  Host.munmap = FaultMunmap;
  Host.store_mapped = FaultStore;
}

std::vector<HostCallKind> ReadHostCalls(const std::string& calls) {
  std::vector<HostCallKind> kinds;
  // Each call has one byte, so an element's index is the number InjectHostFault takes as failing.
  for (const char c : ReadWholeFile(calls)) kinds.push_back(static_cast<HostCallKind>(c));
  return kinds;
}

std::vector<Fault> FaultsOnceFor(HostCallKind kind) {
  switch (kind) {
    case HostCallKind::kWrite:
    case HostCallKind::kPwrite:
      return {Fault::kNoSpace, Fault::kIoError, Fault::kInterrupted, Fault::kShortWrite};
    case HostCallKind::kFsync:
    case HostCallKind::kFdatasync:
    case HostCallKind::kFtruncate:
    case HostCallKind::kRename:
    case HostCallKind::kSyncFileRange:
      return {Fault::kNoSpace, Fault::kIoError, Fault::kInterrupted};
    case HostCallKind::kStore:
      return {Fault::kBusError, Fault::kBusErrorThenNoSpace, Fault::kBusErrorThenIoError};
    case HostCallKind::kMmap:
      return {Fault::kIoError};
    case HostCallKind::kMunmap:
    case HostCallKind::kReaddir:
    case HostCallKind::kClosedir:
      return {};  // their failure is not an errno the caller can tell from the end
    case HostCallKind::kOpendir:
    case HostCallKind::kGetcwd:
    case HostCallKind::kChdir:
    case HostCallKind::kStat:
      return {Fault::kInterrupted};
    default:
      return {Fault::kIoError, Fault::kInterrupted};
  }
}

namespace {

struct CutSlot {
  dev_t Device = 0;
  ino_t Inode = 0;
  size_t CutAt = 0;
  bool Cut = false;
};
CutSlot cut_slot;

ssize_t CuttingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_dev == cut_slot.Device && st.st_ino == cut_slot.Inode) {
    if (cut_slot.Cut) {
      errno = EIO;
      return -1;
    }
    cut_slot.Cut = true;
    count = std::min(count, cut_slot.CutAt);
  }
  return RealHostCalls().pwrite(fd, buffer, count, offset);
}

}  // namespace

void CutFirstPwriteTo(const std::string& path, size_t cut_at) {
  struct stat st {};
  // The file must exist already, since CuttingPwrite knows it by device and inode.
  if (::stat(path.c_str(), &st) != 0) _exit(126);
  cut_slot = CutSlot{st.st_dev, st.st_ino, cut_at, false};
  Host.pwrite = CuttingPwrite;
}

namespace {

struct ReadMoment {
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t From = 0, To = 0;  // the bytes whose reads are counted
  int Nth = 0;
  int Reads = 0;
  std::function<void()> Action;
  bool Ran = false;
  ssize_t (*Pread)(int fd, void* buffer, size_t count, off_t offset) = nullptr;
};
ReadMoment read_moment;

ssize_t ActingPread(int fd, void* buffer, size_t count, off_t offset) {
  const ssize_t n = read_moment.Pread(fd, buffer, count, offset);
  if (n <= 0 || read_moment.Ran || offset >= read_moment.To || offset + n <= read_moment.From) {
    return n;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != read_moment.Device || st.st_ino != read_moment.Inode) {
    return n;
  }
  if (++read_moment.Reads == read_moment.Nth) {
    read_moment.Ran = true;
    // Taken out first: the action may place the next moment.
    const std::function<void()> action = std::move(read_moment.Action);
    const int saved = errno;
    action();
    errno = saved;
  }
  return n;
}

}  // namespace

void ActAfterRead(const std::string& path, int64_t offset, int64_t length, int nth,
                  std::function<void()> action) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) _exit(126);
  // A second moment takes the place of the first, wrapping the same pread.
  const auto wrapped = Host.pread == ActingPread ? read_moment.Pread : Host.pread;
  read_moment = ReadMoment{st.st_dev, st.st_ino,         offset, offset + length, nth,
                           0,         std::move(action), false,  wrapped};
  Host.pread = ActingPread;
}

bool ReadActionRan() {
  return read_moment.Ran;
}
