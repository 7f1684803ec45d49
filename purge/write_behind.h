// Write-behind for a run of writes that goes through a file front to back:
// every few mebibytes the pages written so far are sent on towards the disk,
// while the run goes on, so that the sync at its end finds little left to do.
// It changes nothing a sync promises: only the sync makes the writes durable.
#ifndef TARN_PURGE_WRITE_BEHIND_H_
#define TARN_PURGE_WRITE_BEHIND_H_

#include <cstdint>

namespace tarn {

// The flags and freed slots of a group go to the disk while it goes on,
// every this many bytes of the file, so that its sync finds little left.
constexpr int64_t kDefaultWriteBehindBytes = 4 << 20;

struct WriteBehind {
  int16_t FileNumber = 0;
  int64_t Every = 0;    // bytes of the file between two sendings; 0 or less: never
  int64_t From = -1;    // the first byte offset not yet sent; -1 before the first write
  int64_t Written = 0;  // the end of the writes so far, as a byte offset
};

WriteBehind WriteBehindFor(int16_t file_number, int64_t every);

// Notes a write of `count` bytes at 1-based `position`, after it was made.
// Writes come in file order; the page the last write ended in is left for
// the next sending, as the next write may change it again.
void NoteWrite(WriteBehind& behind, int64_t position, int64_t count);

}  // namespace tarn

#endif  // TARN_PURGE_WRITE_BEHIND_H_
