// Runs a program's entry (PurgeMain) in a forked child, whose host-call
// table a test may replace first: to journal every write and sync for the
// power-cut simulator, or to make one host call fail.
#ifndef TARN_TESTS_SUPPORT_CHILD_RUN_H_
#define TARN_TESTS_SUPPORT_CHILD_RUN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ChildRunOptions {
  std::string Directory;          // the child's working directory
  std::vector<std::string> Args;  // after the program name
  std::string Input;              // the child's standard input
  std::function<void()> InChild;  // runs in the child right before the entry
};

struct ChildRunResult {
  int ExitStatus = -1;  // -1 when the child died of a signal
  int Signal = 0;
  std::string Output;  // standard output and standard error
};

// The child runs with the fixed test clock and a plain console.
ChildRunResult RunEntryInChild(int (*entry)(int, char**), const ChildRunOptions& options);

// ---- The power-cut journal ----

// One write, cut or sync of a tracked file, in the order the child made them.
struct JournalEntry {
  enum Kind : uint8_t { kWrite, kTruncate, kSync } Action;
  uint8_t File;    // index into the tracked paths
  int64_t Offset;  // kWrite: where; kTruncate: the new length
  std::string Bytes;
};

// In the child: replaces the host calls so that every write (a store into a
// mapping being one), truncation and sync of the files at `tracked` (identified by device and
// inode) is appended to the journal file `journal` before it is made. A file not there yet is
// tracked from the open that makes it at that path, whatever it is renamed to.
void JournalTrackedFiles(const std::vector<std::string>& tracked, const std::string& journal);
std::vector<JournalEntry> ReadJournal(const std::string& journal);

// A file's bytes as a power cut after the first `cut` journal entries would
// leave them: every write and truncation up to the file's last sync within
// those entries is on the disk; of the later ones, each page of each write
// (and each truncation) is kept or dropped by a coin of `random`, as the
// page cache reaches the disk page by page. `Synced` is the file after everything up to that sync.
struct PowerCutFile {
  std::string Synced;   // advanced by AdvanceTo, entry by entry
  size_t Applied = 0;   // journal entries looked at so far
  size_t LastSync = 0;  // entries before this index are all on the disk
};
void ApplyJournalEntry(std::string& bytes, const JournalEntry& entry);
std::string DiskAfterPowerCut(PowerCutFile& file, const std::vector<JournalEntry>& journal,
                              uint8_t index, size_t cut, uint64_t& random);

// ---- Fault injection ----

// The host calls by name, as the fault injector counts them.
enum class HostCallKind : uint8_t {
  kOpen,
  kClose,
  kRead,
  kPread,
  kWrite,
  kPwrite,
  kLseek,
  kFstat,
  kStat,
  kLstat,
  kStatx,
  kGetStatusFlags,
  kDuplicate,
  kFsync,
  kFdatasync,
  kFtruncate,
  kRename,
  kUnlink,
  kOpendir,
  kReaddir,
  kClosedir,
  kChdir,
  kGetcwd,
  kSetStatusFlags,
  kSyncFileRange,
  kMmap,
  kMunmap,
  kStore,  // a store into a mapped stretch of a file
};
const char* HostCallName(HostCallKind kind);

enum class Fault : uint8_t {
  kNone,
  kNoSpace,
  kIoError,
  kInterrupted,
  kShortWrite,
  // A short write, and the next write to the same file fails: the bytes of
  // a record cut in two, as the file-size limit or a dying disk leave them.
  kShortThenNoSpace,
  kShortThenIoError,
  kShortThenTooLarge,
  // The call and every later call of its kind fail with EIO.
  kIoErrorFromHereOn,
  // A store into a mapping faults, as a file cut short or a disk that
  // cannot make the page writable makes it fault.
  kBusError,
  // A store faults, and the pwrite that then tries the same bytes fails:
  // the disk full, or failing.
  kBusErrorThenNoSpace,
  kBusErrorThenIoError,
};
const char* FaultName(Fault fault);

// In the child: every host call is counted, its kind appended to the file
// `calls`; call number `failing` (from 0) fails once with `fault` (or as the
// fault says), and the host path it concerned (when known) is written to
// `calls` + ".failed".
void InjectHostFault(const std::string& calls, int64_t failing, Fault fault);
std::vector<HostCallKind> ReadHostCalls(const std::string& calls);

// The faults a host call of `kind` is made to meet once, in turn: ENOSPC
// and EIO where it writes or syncs, EIO where it reads or looks, EINTR
// everywhere, and a short write for each write; a store into a mapping
// faults (SIGBUS).
std::vector<Fault> FaultsOnceFor(HostCallKind kind);

// In the child: the first pwrite to the file at `path` (by device and inode)
// goes out only `cut_at` bytes far; every later pwrite to it fails (EIO),
// the putting back of those bytes too.
void CutFirstPwriteTo(const std::string& path, size_t cut_at);

// ---- A moment between two reads ----

// The program reads a record again right before it writes it, so that a
// write of the BBS in between is seen. To place such a write exactly there:
// `action` runs once, right after the `nth` pread (from 1) that takes any
// byte of [offset, offset + length) of the file at `path` (by device and
// inode) has its bytes, before the program looks at them. The pread in
// force is wrapped, so this goes with the other replacements above; in a
// test's own process, put the table back afterwards (RealHostCalls()). The
// action may place the next moment, whose reads are counted from there.
void ActAfterRead(const std::string& path, int64_t offset, int64_t length, int nth,
                  std::function<void()> action);
// True once the action has run.
bool ReadActionRan();

#endif  // TARN_TESTS_SUPPORT_CHILD_RUN_H_
