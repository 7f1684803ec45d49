// A journal a run writes (the removal journal of /BACKUP, the freeing
// journal without it), while it is open as its file number: where the next
// entry goes and the batch under way (removal_journal.h).
#ifndef TARN_PURGE_JOURNAL_WRITER_H_
#define TARN_PURGE_JOURNAL_WRITER_H_

#include <cstdint>
#include <vector>

namespace tarn {

// A 64-bit digest of a byte stream fed in pieces of any size.
struct JournalDigest {
  uint64_t Hash = 0x9E3779B97F4A7C15ULL;
  uint64_t Length = 0;
  uint8_t Pending[8] = {};
  int PendingCount = 0;
};

struct JournalWriter {
  bool Open = false;
  bool Failed = false;           // a late flag's batch could not be written or synced
  int16_t Version = 0;           // the layout of the file it writes to
  int64_t Length = 0;            // where the next write goes, in bytes from 0
  int64_t Entries = 0;           // the number of the last entry written or pending
  uint32_t Batches = 0;          // batches finished: written, synced, sealed, synced
  std::vector<uint8_t> Pending;  // entries of the batch not written yet
  // The batch under way: its first entry's number (past Entries: none yet)
  // and the digest of its entries so far, for its seal.
  int64_t BatchFirst = 1;
  JournalDigest BatchDigest;
  int64_t TearFrom = 0;  // a torn tail's first entry, for the next batch to pass over; 0: none
};

}  // namespace tarn

#endif  // TARN_PURGE_JOURNAL_WRITER_H_
