// Files by number, in place of DOS's file handles.
//
// Files are named by numbers 1-255 that stay open across procedure calls.
// Every open is shared with other programs and takes no lock: the BBS keeps
// writing the same files while we run. Names are DOS names (see dos_names.h):
// backslashes or slashes, letter case ignored, drive letters mapped to host
// directories.
//
// No symbolic link is ever followed to a file that an open creates or
// empties: a link in the place of such a file ends the run (kSymbolicLink),
// and a file created new is created with O_EXCL, so it is the program's own.
// A link may stand only for an existing data file that is opened in place,
// as a sysop who keeps userfile.dat on another disk has it.
//
// Only regular files are opened: a FIFO, a socket or a device at a file's
// name (which anything with the BBS account's rights can make) ends the run
// with kNotRegularFile, a directory with kIsDirectory. No open waits: a FIFO
// would hold it until some other program opened the far end, for ever in a
// nightly job.
//
// A failure that the caller did not ask to survive ends the program with one
// line naming the failure and the file as the program named it (exit status
// kExitFileError, see file_errors.h), never with a crash. Every end of the
// program closes the files still open.
#ifndef TARN_PLATFORM_DOS_FILES_H_
#define TARN_PLATFORM_DOS_FILES_H_

#include <cstdint>
#include <string>

#include "tarn/platform/file_errors.h"

namespace tarn {

namespace platform {

constexpr int16_t kMaxFileNumber = 255;

enum class FileMode {
  kInput,   // sequential text input; the file must exist
  kOutput,  // sequential text output; created, or emptied when it exists
  kAppend,  // sequential text output after the existing end; created if missing
  kBinary,  // byte-addressed, positions from 1; created empty if missing
  kRandom,  // fixed-length records numbered from 1; created empty if missing
};

enum class FileAccess {
  kReadWrite,  // read and write, falling back to write only, then read only
  kRead,
  kWrite,
};

// Whether a link may stand in the place of the file an open names. A kOutput
// open empties its file and so never follows one, whatever the rule.
enum class LinkRule {
  kFollowToExisting,  // a data file: an existing file a link leads to is opened in place
  kNever,             // a file of the program's own: a link in its place ends the run
};

// Opens `name` under `number`. `record_length` is used by kRandom only; its
// low 16 bits, read as signed, must lie in 1..32767.
void OpenFile(const std::string& name, FileMode mode, FileAccess access, int16_t number,
              int32_t record_length, LinkRule links = LinkRule::kFollowToExisting);
// For a caller that keeps host descriptors of its own (the emulated PC's DOS
// handles): an existing file opened in place by the rules of OpenFile (DOS
// names, `links` as for OpenFile, regular files only, an open that never
// waits), with exactly the access asked for, no fallback. It is never
// created or emptied, and no failure ends the program: the descriptor, or -1
// with the failure in `error`.
int OpenExistingOnHost(const std::string& name, FileAccess access, LinkRule links,
                       FileError& error);

void CloseFile(int16_t number);  // closing a number that is not open does nothing
void CloseAllFiles();
bool IsFileOpen(int16_t number);
int16_t LowestFreeFileNumber();

// The access the host granted: a kReadWrite open may have fallen back to
// kWrite or kRead. Lets a caller find out before its first write that the
// file cannot be written.
FileAccess GrantedAccess(int16_t number);

// The name the file was opened under, as the program gave it.
std::string OpenFileName(int16_t number);

int64_t FileLength(int16_t number);

// Which host file is open under `number`, so that a file replaced under the
// same name (a new copy renamed over it, or deleted and written anew) can be
// told from the one before. The birth time tells a new file that was given a
// freed inode number, where the file system keeps it.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t BirthSeconds = 0;
  uint32_t BirthNanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity OpenFileIdentity(int16_t number);

// Text input: true when no further byte (or a Ctrl-Z) is next.
// Byte and record access: true when the last read went past the end.
bool AtEndOfFile(int16_t number);

// Fixed records. Record numbers start at 1. A record wholly or partly past the
// end of the file reads with zero bytes for the missing part. `buffer` holds
// the record length given at open.
//
// A write that fails after part of its bytes went out (a short write, then
// the file-size limit, a full disk or an I/O error) would leave a record half
// new. Given `previous`, the bytes the place held before (as last read, of
// the same length), the part that went out is written back from it, so the
// record is as it was when the run ends with the error.
void GetRecord(int16_t number, int64_t record, uint8_t* buffer);
void PutRecord(int16_t number, int64_t record, const uint8_t* buffer,
               const uint8_t* previous = nullptr);

// Byte access. Positions start at 1; position 0 means "the current position".
// A read past the end zero-fills the rest and returns the bytes really read.
// `previous` as for PutRecord.
int64_t GetBytes(int16_t number, int64_t position, uint8_t* buffer, int64_t count);
void PutBytes(int16_t number, int64_t position, const uint8_t* buffer, int64_t count,
              const uint8_t* previous = nullptr);

// PutBytes for a run of writes that should each be tried even when one
// fails (putting back many flags on a failing disk): a failed write returns
// false instead of ending the program. RaiseFailedWrite ends it afterwards
// with the failure of the last write that failed.
bool TryPutBytes(int16_t number, int64_t position, const uint8_t* buffer, int64_t count,
                 const uint8_t* previous = nullptr);
[[noreturn]] void RaiseFailedWrite();

// For writes the file layer makes by other means than pwrite (stores into a
// mapping, mapped_stretch.h): the host descriptor open under `number`, and
// the noting of such a write's failure, which RaiseFailedWrite then reports.
int HostDescriptor(int16_t number);
void NoteFailedWrite(int16_t number, FileError error, bool left_part);

// True when the last write that failed left part of its bytes in the file:
// it had no `previous`, or writing that back failed too.
bool FailedWriteLeftPartBehind();
void SeekFile(int16_t number, int64_t position);
int64_t FilePosition(int16_t number);  // the next byte's 1-based position

// Text. Output lines end in CR LF. Input accepts CR LF, a lone CR and a lone
// LF as line ends, and a Ctrl-Z byte ends the text. Reading past the end is
// kInputPastEnd.
void WriteText(int16_t number, const std::string& text);
void WriteLine(int16_t number, const std::string& text);
std::string ReadLine(int16_t number);

// Pushes buffered output of `number` to the host file.
void FlushFile(int16_t number);

// Deletes a file by DOS name; a missing file is kFileNotFound. A link is
// deleted itself, never what it leads to.
void DeleteFile(const std::string& name);
// Deletes the file when it is there; false when it was not.
bool DeleteFileIfPresent(const std::string& name);

// Durability. SyncFile returns once the file's data has reached the disk
// (its pending text output first). SyncDirectoryOf does the same for the
// directory entries of the directory that holds `name`, so that a file
// created or renamed there survives a power cut.
void SyncFile(int16_t number);
void SyncDirectoryOf(const std::string& name);
// SyncFile for a sync whose failure must not stop what follows (a record
// that must be written whatever becomes of the file synced before it):
// false instead of ending the program; RaiseFailedWrite ends it afterwards.
bool TrySyncFile(int16_t number);

// Write-behind: asks the host to start writing the changed pages of bytes
// `position` to `position` + `count` - 1 to the disk now, without waiting,
// so that the next SyncFile finds little left to do. It promises nothing
// and fails never: a write the disk refuses is reported by that sync.
void StartWriteBack(int16_t number, int64_t position, int64_t count);

// Cuts the file to `length` bytes; text output goes on at the new end.
void TruncateFile(int16_t number, int64_t length);

// Creates `name`, which must not exist yet, for byte-addressed writing. An
// entry of that name already there, a symbolic link among them, is never
// followed or reused: Permission denied. Errors name `shown_name`. The new
// file gets no permission beyond `permissions` (narrowed by the umask too).
void CreateNewFile(const std::string& name, int16_t number, const std::string& shown_name,
                   uint32_t permissions = 0666);

// The permission bits (rwx for owner, group, others) of the open file.
uint32_t FilePermissions(int16_t number);
// Takes from the open file every permission bit `permissions` lacks, so that
// a file made from another is never more readable than that one.
void NarrowPermissions(int16_t number, uint32_t permissions);

// Renames `from` over `to` in one step, replacing `to` when it exists.
// Errors name `to`.
void RenameFile(const std::string& from, const std::string& to);

// True when `name` is a symbolic link, whether or not it leads anywhere.
bool IsSymbolicLink(const std::string& name);

// False when `name` is a symbolic link (leading anywhere or nowhere), a
// directory, a FIFO, a socket or a device: a name no file of the program's
// own may take. A name that cannot be looked up is left to the open.
bool IsPlainFileOrMissing(const std::string& name);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_DOS_FILES_H_
