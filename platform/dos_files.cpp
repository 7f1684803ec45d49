// Files by number on the host's file system.
//
// Other programs (the BBS's own lines) read and write the same files while we
// run, and a run may be killed at any moment, so nothing that was written is
// held back in this process longer than needed: records and bytes go to the
// file with pwrite at once, text output is written through at every line end,
// and the file length is always asked of the host. Every open is a plain
// open(2) without locks, the host's way of sharing a file with everybody.
//
// Text input is read through a buffer; it is the only data kept here, and it
// is only ever read ahead.
//
// The BBS's directories belong to the account the DOS side runs under, and
// anything with its rights can put a symbolic link where the next run will
// create its report. So a file is created only with O_CREAT|O_EXCL|O_NOFOLLOW
// (new, and the program's own), and a file that is emptied or written anew is
// opened with O_NOFOLLOW: a link there ends the run instead of leading the
// output onto whatever file it names.
#include "tarn/platform/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tarn/platform/console.h"
#include "tarn/platform/directory_index.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/file_errors.h"
#include "tarn/platform/host_calls.h"
#include "tarn/platform/program_end.h"

namespace tarn {

namespace platform {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr size_t kInputBufferSize = 64 * 1024;
constexpr size_t kOutputFlushSize = 64 * 1024;

struct OpenFileState {
  bool Open = false;
  int Fd = -1;
  std::string Name;  // as the program gave it
  FileMode Mode = FileMode::kInput;
  bool Device = false;                    // the console device: output only, no length
  FileAccess Access = FileAccess::kRead;  // what the host granted
  int32_t RecordLength = 0;
  int64_t Position = 0;     // byte and record access: offset of the next byte
  bool PastEnd = false;     // byte and record access: the last read went past the end
  std::vector<char> Input;  // text input read ahead
  size_t InputNext = 0;
  std::string Output;  // text output of an unfinished line
};

std::array<OpenFileState, kMaxFileNumber + 1> files;

bool IsTextOutput(const OpenFileState& f) {
  return f.Mode == FileMode::kOutput || f.Mode == FileMode::kAppend;
}

bool IsByteAccess(const OpenFileState& f) {
  return f.Mode == FileMode::kBinary || f.Mode == FileMode::kRandom;
}

std::string NumberName(int16_t number) {
  return "#" + std::to_string(number);
}

bool IsRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The open file under `number`, or the end of the run.
OpenFileState& OpenEntry(int16_t number) {
  if (number < 1 || number > kMaxFileNumber || !files[number].Open) {
    RaiseFileError(FileError::kBadFileNumber, NumberName(number));
  }
  return files[number];
}

// Takes the part of a failed text write back out of the file, so that the
// file never ends in a line cut short.
void CutFailedWrite(const OpenFileState& f, size_t written) {
  if (written == 0 || f.Device) return;
  const int error = errno;
  const off_t end = Retried([&] { return Host.lseek(f.Fd, 0, SEEK_CUR); });
  if (end >= static_cast<off_t>(written)) {
    const off_t start = end - static_cast<off_t>(written);
    if (Retried([&] { return Host.ftruncate(f.Fd, start); }) == 0) {
      Retried([&] { return Host.lseek(f.Fd, start, SEEK_SET); });
    }
  }
  errno = error;
}

// Writes all of `bytes` at the file's own offset (text output).
void WriteAll(const OpenFileState& f, const char* bytes, size_t count) {
  size_t written = 0;
  while (count > 0) {
    const ssize_t n = Retried([&] { return Host.write(f.Fd, bytes, count); });
    if (n < 0) {
      const int error = errno;
      CutFailedWrite(f, written);
      RaiseFileError(ErrorOfErrno(error), f.Name);
    }
    if (n == 0) {
      CutFailedWrite(f, written);
      RaiseFileError(FileError::kDiskFull, f.Name);
    }
    bytes += n;
    written += static_cast<size_t>(n);
    count -= static_cast<size_t>(n);
  }
}

bool failed_write_left_part = false;
FileError failed_write_error = FileError::kDeviceError;
std::string failed_write_name;

// Writes `count` bytes of `previous` back at `offset`; true when all are back.
bool PutBackWrittenPart(const OpenFileState& f, const uint8_t* previous, int64_t count,
                        int64_t offset) {
  while (count > 0) {
    const ssize_t n =
        Retried([&] { return Host.pwrite(f.Fd, previous, static_cast<size_t>(count), offset); });
    if (n <= 0) return false;
    previous += n;
    count -= n;
    offset += n;
  }
  return true;
}

// Writes all of `bytes`; false when the host refused, with the failure kept.
bool PwriteAll(const OpenFileState& f, const uint8_t* bytes, int64_t count, int64_t offset,
               const uint8_t* previous) {
  int64_t written = 0;
  while (written < count) {
    const ssize_t n = Retried([&] {
      return Host.pwrite(f.Fd, bytes + written, static_cast<size_t>(count - written),
                         offset + written);
    });
    if (n > 0) {
      written += n;
      continue;
    }
    failed_write_error = n < 0 ? ErrorOfErrno(errno) : FileError::kDiskFull;
    failed_write_name = f.Name;
    // A record is never left half new: what went out of it is put back.
    failed_write_left_part =
        written > 0 && (previous == nullptr || !PutBackWrittenPart(f, previous, written, offset));
    return false;
  }
  return true;
}

// The bytes really read; the rest of `count` is zero-filled.
int64_t PreadFilled(const OpenFileState& f, uint8_t* buffer, int64_t count, int64_t offset) {
  int64_t got = 0;
  while (got < count) {
    const ssize_t n = Retried([&] {
      return Host.pread(f.Fd, buffer + got, static_cast<size_t>(count - got), offset + got);
    });
    if (n < 0) RaiseFileError(ErrorOfErrno(errno), f.Name);
    if (n == 0) break;
    got += n;
  }
  std::memset(buffer + got, 0, static_cast<size_t>(count - got));
  return got;
}

// Hands the unfinished text to the host. The buffer is emptied first, so a
// failure that ends the program does not try the same bytes again.
void FlushOutput(OpenFileState& f) {
  if (f.Output.empty()) return;
  std::string pending;
  pending.swap(f.Output);
  WriteAll(f, pending.data(), pending.size());
}

bool PeekInput(OpenFileState& f, char& c) {
  if (f.InputNext >= f.Input.size()) {
    f.Input.resize(kInputBufferSize);
    f.InputNext = 0;
    const ssize_t n = Retried([&] { return Host.read(f.Fd, f.Input.data(), f.Input.size()); });
    if (n < 0) {
      const int error = errno;
      f.Input.clear();
      RaiseFileError(ErrorOfErrno(error), f.Name);
    }
    f.Input.resize(static_cast<size_t>(n));
    if (n == 0) return false;
  }
  c = f.Input[f.InputNext];
  return true;
}

bool TextInputEnded(OpenFileState& f) {
  char c;
  return !PeekInput(f, c) || c == kCtrlZ;
}

void RequireMode(const OpenFileState& f, bool fits) {
  if (!fits) RaiseFileError(FileError::kBadFileMode, f.Name);
}

int64_t CheckedPosition(const OpenFileState& f, int64_t position) {
  if (position < 0) RaiseFileError(FileError::kBadRecordNumber, f.Name);
  return position == 0 ? f.Position : position - 1;
}

int64_t RecordOffset(const OpenFileState& f, int64_t record) {
  if (record < 1 || record - 1 > INT64_MAX / f.RecordLength - 1) {
    RaiseFileError(FileError::kBadRecordNumber, f.Name);
  }
  return (record - 1) * f.RecordLength;
}

bool IsConsoleDevice(const std::string& name) {
  if (name.size() != 5) return false;
  for (size_t i = 0; i < 4; ++i) {
    if ((name[i] & ~0x20) != "CONS"[i]) return false;
  }
  return name[4] == ':';
}

int HostOpen(const std::string& path, int flags, mode_t mode) {
  return Retried([&] { return Host.open(path.c_str(), flags, mode); });
}

int OpenWithFallbacks(const std::string& path, int flags, FileAccess access, bool text) {
  const mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any program
  if (access != FileAccess::kReadWrite) {
    return HostOpen(path, flags | (access == FileAccess::kRead ? O_RDONLY : O_WRONLY),
                    kNewFileMode);
  }
  int fd = HostOpen(path, flags | O_RDWR, kNewFileMode);
  if (fd >= 0 || !IsRefusal(errno)) return fd;
  fd = HostOpen(path, flags | O_WRONLY, kNewFileMode);
  // Text output has no use for a read-only file: its refusal is the answer.
  if (fd >= 0 || !IsRefusal(errno) || text) return fd;
  return HostOpen(path, flags | O_RDONLY, kNewFileMode);
}

int OpenByMode(const std::string& path, FileMode mode, FileAccess access, int flags) {
  switch (mode) {
    case FileMode::kInput:
      return HostOpen(path, flags | O_RDONLY, 0);
    case FileMode::kOutput:
      return HostOpen(path, flags | O_WRONLY | O_TRUNC, 0666);
    case FileMode::kAppend:
      // Appending always wants to write; read and write where allowed.
      return OpenWithFallbacks(path, flags | O_APPEND,
                               access == FileAccess::kRead ? FileAccess::kReadWrite : access, true);
    case FileMode::kBinary:
    case FileMode::kRandom:
      break;
  }
  return OpenWithFallbacks(path, flags, access, false);
}

bool IsLinkOnHost(const std::string& host_path) {
  struct stat st;
  return Retried([&] { return Host.lstat(host_path.c_str(), &st); }) == 0 && S_ISLNK(st.st_mode);
}

// The failure that stops an open of `resolved`, if any: its drive or a
// directory on the way is missing, it names a directory or anything but a
// regular file, `must_exist` and the file itself is missing, or it is a link
// that `no_link` refuses. A link that leads nowhere is refused as well when
// the file may be created: following it would create the file it names.
bool RefusedName(const ResolvedName& resolved, bool must_exist, bool no_link, FileError& error) {
  switch (resolved.Status) {
    case NameStatus::kDriveNotMapped:
      error = FileError::kDriveNotMapped;
      return true;
    case NameStatus::kPathNotFound:
      error = !must_exist && IsLinkOnHost(resolved.HostPath) ? FileError::kSymbolicLink
                                                             : FileError::kPathNotFound;
      return true;
    case NameStatus::kMissing:
      error = FileError::kFileNotFound;
      return must_exist;
    case NameStatus::kFound:
      break;
  }
  if (no_link && IsLinkOnHost(resolved.HostPath)) {
    error = FileError::kSymbolicLink;
  } else if (resolved.Directory) {
    error = FileError::kIsDirectory;
  } else if (resolved.Special) {
    error = FileError::kNotRegularFile;
  } else {
    return false;
  }
  return true;
}

// Where a file name leads on the host, or the end of the run when the name
// is refused (see RefusedName).
ResolvedName ResolveFileName(const std::string& name, bool must_exist, bool no_link) {
  const ResolvedName resolved = ResolveDosName(name);
  FileError error;
  if (RefusedName(resolved, must_exist, no_link, error)) RaiseFileError(error, name);
  return resolved;
}

// What an open made without waiting has to pass before it is used: it is a
// regular file (a FIFO, a socket or a device took the name after we looked,
// or the host let the open through), and from here on a read or write waits
// as usual. The descriptor's status flags, or -1 with `error`.
int SettledOpen(int fd, FileError& error) {
  struct stat st;
  if (Retried([&] { return Host.fstat(fd, &st); }) != 0) {
    error = ErrorOfErrno(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? FileError::kIsDirectory : FileError::kNotRegularFile;
    return -1;
  }
  const int status = Retried([&] { return Host.get_status_flags(fd); });
  if (status < 0 || Retried([&] { return Host.set_status_flags(fd, status & ~O_NONBLOCK); }) != 0) {
    error = ErrorOfErrno(errno);
    return -1;
  }
  return status & ~O_NONBLOCK;
}

// Opens the file `resolved` names, creating it when it is missing. The name
// may change under us (the BBS creates and deletes files too), so a file
// found missing that exists by the time it is created is opened as existing,
// and one found existing that is gone by the time it is opened is created;
// a few rounds settle any such race. A link where the file is to be created
// is never followed: O_EXCL refuses it, and whatever took the name after we
// looked is opened only if it is no link.
int OpenOnHost(const std::string& name, const ResolvedName& resolved, FileMode mode,
               FileAccess access, bool no_link) {
  const std::string& path = resolved.HostPath;
  bool missing = mode != FileMode::kInput && resolved.Status == NameStatus::kMissing;
  constexpr int kRounds = 4;
  for (int round = 1;; ++round) {
    // O_NONBLOCK: a FIFO that took the name after we looked must not hold
    // the open; what was opened is checked next.
    const int flags = O_CLOEXEC | O_NONBLOCK | (no_link ? O_NOFOLLOW : 0);
    // O_CREAT only where the file is missing: a file on a read-only file
    // system can still be opened for reading.
    const int fd = missing ? OpenByMode(path, mode, access, flags | O_CREAT | O_EXCL | O_NOFOLLOW)
                           : OpenByMode(path, mode, access, flags);
    if (fd >= 0) {
      if (missing) NoteEntryCreated(path);
      return fd;
    }
    const int error = errno;
    const bool raced = missing ? error == EEXIST : error == ENOENT && mode != FileMode::kInput;
    if (!raced || round == kRounds) {
      RaiseFileError(error == EEXIST ? FileError::kDeviceError : ErrorOfErrno(error), name);
    }
    // A link that leads nowhere, where a file was to be opened in place.
    if (!missing && IsLinkOnHost(path)) RaiseFileError(FileError::kSymbolicLink, name);
    if (missing) no_link = true;
    missing = !missing;
  }
}

[[noreturn]] void CloseAndRaise(int fd, FileError error, const std::string& name) {
  Host.close(fd);
  RaiseFileError(error, name);
}

// Every end of the program closes the files that are still open, so that
// what they hold back is written; the file layer asks for that at its first
// open.
void Keep(int16_t number, OpenFileState f) {
  static bool closed_at_end = false;
  if (!closed_at_end) {
    AtProgramEnd(CloseAllFiles);
    closed_at_end = true;
  }
  files[number] = std::move(f);
}

}  // namespace

void OpenFile(const std::string& name, FileMode mode, FileAccess access, int16_t number,
              int32_t record_length, LinkRule links) {
  if (number < 1 || number > kMaxFileNumber) RaiseFileError(FileError::kBadFileNumber, name);
  if (files[number].Open) RaiseFileError(FileError::kFileAlreadyOpen, name);
  const int16_t length = static_cast<int16_t>(static_cast<uint32_t>(record_length) & 0xFFFF);
  if (mode == FileMode::kRandom && length < 1) RaiseFileError(FileError::kBadRecordLength, name);

  OpenFileState f;
  f.Name = name;
  f.Mode = mode;
  f.RecordLength = mode == FileMode::kRandom ? length : 0;

  if (IsConsoleDevice(name)) {
    if (mode != FileMode::kOutput && mode != FileMode::kAppend) {
      RaiseFileError(FileError::kBadFileMode, name);
    }
    f.Fd = Retried([] { return Host.duplicate_cloexec(STDOUT_FILENO); });
    if (f.Fd < 0) RaiseFileError(ErrorOfErrno(errno), name);
    f.Device = true;
    f.Access = FileAccess::kWrite;
    f.Open = true;
    Keep(number, std::move(f));
    return;
  }

  // Emptying a file is as bad as creating it where a link leads.
  const bool no_link = links == LinkRule::kNever || mode == FileMode::kOutput;
  const ResolvedName resolved = ResolveFileName(name, mode == FileMode::kInput, no_link);
  const int fd = OpenOnHost(name, resolved, mode, access, no_link);
  FileError error;
  const int status = SettledOpen(fd, error);
  if (status < 0) CloseAndRaise(fd, error, name);
  const int granted = status & O_ACCMODE;
  f.Access = granted == O_RDWR     ? FileAccess::kReadWrite
             : granted == O_WRONLY ? FileAccess::kWrite
                                   : FileAccess::kRead;
  f.Fd = fd;
  f.Open = true;
  Keep(number, std::move(f));
}

int OpenExistingOnHost(const std::string& name, FileAccess access, LinkRule links,
                       FileError& error) {
  const bool no_link = links == LinkRule::kNever;
  const ResolvedName resolved = ResolveDosName(name);
  if (RefusedName(resolved, true, no_link, error)) return -1;
  const int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (no_link ? O_NOFOLLOW : 0) |
                    (access == FileAccess::kRead    ? O_RDONLY
                     : access == FileAccess::kWrite ? O_WRONLY
                                                    : O_RDWR);
  const int fd = HostOpen(resolved.HostPath, flags, 0);
  if (fd < 0) {
    error = ErrorOfErrno(errno);
    return -1;
  }
  if (SettledOpen(fd, error) < 0) {
    Host.close(fd);
    return -1;
  }
  return fd;
}

void CloseFile(int16_t number) {
  if (number < 1 || number > kMaxFileNumber)
    RaiseFileError(FileError::kBadFileNumber, NumberName(number));
  OpenFileState& f = files[number];
  if (!f.Open) return;
  // Marked closed before anything can fail, so the end of the program does
  // not close it a second time.
  OpenFileState closing = std::move(f);
  files[number] = OpenFileState{};
  FlushOutput(closing);
  if (Host.close(closing.Fd) != 0 && errno != EINTR && !closing.Device) {
    RaiseFileError(ErrorOfErrno(errno), closing.Name);
  }
}

void CloseAllFiles() {
  for (int16_t number = 1; number <= kMaxFileNumber; ++number) CloseFile(number);
}

bool IsFileOpen(int16_t number) {
  return number >= 1 && number <= kMaxFileNumber && files[number].Open;
}

int16_t LowestFreeFileNumber() {
  for (int16_t number = 1; number <= kMaxFileNumber; ++number) {
    if (!files[number].Open) return number;
  }
  RaiseFileError(FileError::kBadFileNumber, NumberName(kMaxFileNumber + 1));
}

FileAccess GrantedAccess(int16_t number) {
  return OpenEntry(number).Access;
}

std::string OpenFileName(int16_t number) {
  return IsFileOpen(number) ? files[number].Name : "";
}

FileIdentity OpenFileIdentity(int16_t number) {
  OpenFileState& f = OpenEntry(number);
  struct statx st;
  if (f.Device || Retried([&] {
                    return Host.statx(f.Fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st);
                  }) != 0) {
    return FileIdentity{};
  }
  FileIdentity identity;
  identity.Device = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  identity.Inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) {
    identity.BirthSeconds = st.stx_btime.tv_sec;
    identity.BirthNanoseconds = st.stx_btime.tv_nsec;
  }
  return identity;
}

int64_t FileLength(int16_t number) {
  OpenFileState& f = OpenEntry(number);
  if (f.Device) return 0;
  FlushOutput(f);
  struct stat st;
  if (Retried([&] { return Host.fstat(f.Fd, &st); }) != 0) {
    RaiseFileError(ErrorOfErrno(errno), f.Name);
  }
  return st.st_size;
}

bool AtEndOfFile(int16_t number) {
  OpenFileState& f = OpenEntry(number);
  if (f.Mode == FileMode::kInput) return TextInputEnded(f);
  if (IsTextOutput(f)) return true;
  return f.PastEnd;
}

void GetRecord(int16_t number, int64_t record, uint8_t* buffer) {
  OpenFileState& f = OpenEntry(number);
  RequireMode(f, f.Mode == FileMode::kRandom);
  const int64_t offset = RecordOffset(f, record);
  const int64_t got = PreadFilled(f, buffer, f.RecordLength, offset);
  f.Position = offset + f.RecordLength;
  f.PastEnd = got < f.RecordLength;
}

void PutRecord(int16_t number, int64_t record, const uint8_t* buffer, const uint8_t* previous) {
  OpenFileState& f = OpenEntry(number);
  RequireMode(f, f.Mode == FileMode::kRandom);
  const int64_t offset = RecordOffset(f, record);
  if (!PwriteAll(f, buffer, f.RecordLength, offset, previous)) RaiseFailedWrite();
  f.Position = offset + f.RecordLength;
}

int64_t GetBytes(int16_t number, int64_t position, uint8_t* buffer, int64_t count) {
  OpenFileState& f = OpenEntry(number);
  RequireMode(f, IsByteAccess(f));
  const int64_t offset = CheckedPosition(f, position);
  if (count <= 0) {
    f.Position = offset;
    return 0;
  }
  const int64_t got = PreadFilled(f, buffer, count, offset);
  f.Position = offset + count;
  f.PastEnd = got < count;
  return got;
}

void PutBytes(int16_t number, int64_t position, const uint8_t* buffer, int64_t count,
              const uint8_t* previous) {
  OpenFileState& f = OpenEntry(number);
  RequireMode(f, IsByteAccess(f));
  const int64_t offset = CheckedPosition(f, position);
  if (count > 0 && !PwriteAll(f, buffer, count, offset, previous)) RaiseFailedWrite();
  f.Position = offset + (count > 0 ? count : 0);
}

bool TryPutBytes(int16_t number, int64_t position, const uint8_t* buffer, int64_t count,
                 const uint8_t* previous) {
  OpenFileState& f = OpenEntry(number);
  RequireMode(f, IsByteAccess(f));
  const int64_t offset = CheckedPosition(f, position);
  if (count > 0 && !PwriteAll(f, buffer, count, offset, previous)) return false;
  f.Position = offset + (count > 0 ? count : 0);
  return true;
}

void RaiseFailedWrite() {
  RaiseFileError(failed_write_error, failed_write_name);
}

int HostDescriptor(int16_t number) {
  return OpenEntry(number).Fd;
}

void NoteFailedWrite(int16_t number, FileError error, bool left_part) {
  failed_write_error = error;
  failed_write_name = OpenEntry(number).Name;
  failed_write_left_part = left_part;
}

bool FailedWriteLeftPartBehind() {
  return failed_write_left_part;
}

void SeekFile(int16_t number, int64_t position) {
  OpenFileState& f = OpenEntry(number);
  if (position < 1) RaiseFileError(FileError::kBadRecordNumber, f.Name);
  f.PastEnd = false;
  if (IsByteAccess(f)) {
    f.Position = position - 1;
    return;
  }
  if (f.Device) return;
  FlushOutput(f);
  f.Input.clear();
  f.InputNext = 0;
  if (Retried([&] { return Host.lseek(f.Fd, position - 1, SEEK_SET); }) < 0) {
    RaiseFileError(ErrorOfErrno(errno), f.Name);
  }
}

int64_t FilePosition(int16_t number) {
  OpenFileState& f = OpenEntry(number);
  if (IsByteAccess(f)) return f.Position + 1;
  if (f.Device) return 1;
  const off_t at = Retried([&] { return Host.lseek(f.Fd, 0, SEEK_CUR); });
  if (at < 0) RaiseFileError(ErrorOfErrno(errno), f.Name);
  if (f.Mode == FileMode::kInput) {
    return at - static_cast<int64_t>(f.Input.size() - f.InputNext) + 1;
  }
  return at + static_cast<int64_t>(f.Output.size()) + 1;
}

void WriteText(int16_t number, const std::string& text) {
  OpenFileState& f = OpenEntry(number);
  RequireMode(f, IsTextOutput(f));
  f.Output += text;
  // Whatever ends a line goes out now; a partial line waits for its end.
  if (text.find('\n') != std::string::npos || f.Output.size() >= kOutputFlushSize) FlushOutput(f);
}

void WriteLine(int16_t number, const std::string& text) {
  OpenFileState& f = OpenEntry(number);
  RequireMode(f, IsTextOutput(f));
  f.Output += text;
  f.Output += "\r\n";
  FlushOutput(f);
}

std::string ReadLine(int16_t number) {
  OpenFileState& f = OpenEntry(number);
  RequireMode(f, f.Mode == FileMode::kInput);
  if (TextInputEnded(f)) RaiseFileError(FileError::kInputPastEnd, f.Name);
  std::string line;
  char c;
  while (PeekInput(f, c)) {
    if (c == kCtrlZ) break;  // left in place: the text ends here
    ++f.InputNext;
    if (c == '\n') break;
    if (c == '\r') {
      if (PeekInput(f, c) && c == '\n') ++f.InputNext;
      break;
    }
    line += c;
  }
  return line;
}

void FlushFile(int16_t number) {
  FlushOutput(OpenEntry(number));
}

void SyncFile(int16_t number) {
  OpenFileState& f = OpenEntry(number);
  if (f.Device) return;
  FlushOutput(f);
  if (Retried([&] { return Host.fdatasync(f.Fd); }) != 0) {
    RaiseFileError(ErrorOfErrno(errno), f.Name);
  }
}

bool TrySyncFile(int16_t number) {
  OpenFileState& f = OpenEntry(number);
  if (f.Device) return true;
  FlushOutput(f);
  if (Retried([&] { return Host.fdatasync(f.Fd); }) == 0) return true;
  failed_write_error = ErrorOfErrno(errno);
  failed_write_name = f.Name;
  failed_write_left_part = false;
  return false;
}

void StartWriteBack(int16_t number, int64_t position, int64_t count) {
  OpenFileState& f = OpenEntry(number);
  if (f.Device || position < 1 || count <= 0) return;
  // The writes' errors stay recorded on the file until the next sync
  // collects them; this call neither collects nor loses them.
  Retried([&] { return Host.sync_file_range(f.Fd, position - 1, count, SYNC_FILE_RANGE_WRITE); });
}

void TruncateFile(int16_t number, int64_t length) {
  OpenFileState& f = OpenEntry(number);
  RequireMode(f, !f.Device && f.Mode != FileMode::kInput);
  FlushOutput(f);
  if (Retried([&] { return Host.ftruncate(f.Fd, length); }) != 0) {
    RaiseFileError(ErrorOfErrno(errno), f.Name);
  }
  // Text output goes on at the new end.
  if (IsTextOutput(f) && Retried([&] { return Host.lseek(f.Fd, length, SEEK_SET); }) < 0) {
    RaiseFileError(ErrorOfErrno(errno), f.Name);
  }
}

void SyncDirectoryOf(const std::string& name) {
  const ResolvedName resolved = ResolveFileName(name, true, false);
  const size_t slash = resolved.HostPath.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : resolved.HostPath.substr(0, slash);
  const int fd =
      Retried([&] { return Host.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) RaiseFileError(ErrorOfErrno(errno), name);
  const int synced = Retried([&] { return Host.fsync(fd); });
  const int error = errno;
  Host.close(fd);
  // Some file systems cannot sync a directory; their entries are as durable as they get.
  if (synced != 0 && error != EINVAL && error != EROFS) RaiseFileError(ErrorOfErrno(error), name);
}

void CreateNewFile(const std::string& name, int16_t number, const std::string& shown_name,
                   uint32_t permissions) {
  if (number < 1 || number > kMaxFileNumber) RaiseFileError(FileError::kBadFileNumber, shown_name);
  if (files[number].Open) RaiseFileError(FileError::kFileAlreadyOpen, shown_name);
  const ResolvedName resolved = ResolveDosName(name);
  if (resolved.Status == NameStatus::kDriveNotMapped) {
    RaiseFileError(FileError::kDriveNotMapped, shown_name);
  }
  if (resolved.Status == NameStatus::kPathNotFound) {
    RaiseFileError(FileError::kPathNotFound, shown_name);
  }
  // Never through an entry that is already there, a planted link least of all.
  const int fd = Retried([&] {
    return Host.open(resolved.HostPath.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions & 0666);
  });
  if (fd < 0) {
    const int error = errno;
    FileError kind = ErrorOfErrno(error);
    // O_EXCL refuses a link at the name as it refuses any entry there.
    if (error == EEXIST) {
      kind =
          IsLinkOnHost(resolved.HostPath) ? FileError::kSymbolicLink : FileError::kPermissionDenied;
    }
    RaiseFileError(kind, shown_name);
  }
  NoteEntryCreated(resolved.HostPath);
  OpenFileState f;
  f.Name = shown_name;
  f.Mode = FileMode::kBinary;
  f.Access = FileAccess::kWrite;
  f.Fd = fd;
  f.Open = true;
  Keep(number, std::move(f));
}

uint32_t FilePermissions(int16_t number) {
  OpenFileState& f = OpenEntry(number);
  struct stat st;
  if (f.Device || Retried([&] { return Host.fstat(f.Fd, &st); }) != 0) {
    RaiseFileError(f.Device ? FileError::kBadFileMode : ErrorOfErrno(errno), f.Name);
  }
  return st.st_mode & 0777;
}

void NarrowPermissions(int16_t number, uint32_t permissions) {
  const uint32_t now = FilePermissions(number);
  if ((now & ~permissions) == 0) return;
  const OpenFileState& f = files[number];
  if (Retried([&] { return Host.fchmod(f.Fd, now & permissions); }) != 0) {
    RaiseFileError(ErrorOfErrno(errno), f.Name);
  }
}

void RenameFile(const std::string& from, const std::string& to) {
  const ResolvedName source = ResolveFileName(from, true, false);
  const ResolvedName target = ResolveFileName(to, false, false);
  if (Retried([&] { return Host.rename(source.HostPath.c_str(), target.HostPath.c_str()); }) != 0) {
    RaiseFileError(ErrorOfErrno(errno), to);
  }
  NoteEntryRenamed(source.HostPath, target.HostPath);
}

bool DeleteFileIfPresent(const std::string& name) {
  const ResolvedName resolved = ResolveDosName(name);
  if (resolved.Status != NameStatus::kFound) return false;
  if (Retried([&] { return Host.unlink(resolved.HostPath.c_str()); }) != 0) {
    if (errno == ENOENT) return false;
    RaiseFileError(ErrorOfErrno(errno), name);
  }
  NoteEntryRemoved(resolved.HostPath);
  return true;
}

void DeleteFile(const std::string& name) {
  const ResolvedName resolved = ResolveFileName(name, true, false);
  if (Retried([&] { return Host.unlink(resolved.HostPath.c_str()); }) != 0) {
    RaiseFileError(ErrorOfErrno(errno), name);
  }
  NoteEntryRemoved(resolved.HostPath);
}

bool IsPlainFileOrMissing(const std::string& name) {
  const ResolvedName resolved = ResolveDosName(name);
  if (resolved.Status == NameStatus::kMissing || resolved.Status == NameStatus::kDriveNotMapped) {
    return true;
  }
  // A link that leads nowhere is found as a path that is not there.
  if (IsLinkOnHost(resolved.HostPath)) return false;
  return resolved.Status != NameStatus::kFound || (!resolved.Directory && !resolved.Special);
}

bool IsSymbolicLink(const std::string& name) {
  const ResolvedName resolved = ResolveDosName(name);
  return (resolved.Status == NameStatus::kFound || resolved.Status == NameStatus::kPathNotFound) &&
         IsLinkOnHost(resolved.HostPath);
}

}  // namespace platform

}  // namespace tarn
