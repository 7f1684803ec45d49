// What the run knows of the mail it flagged: each record a removal flagged,
// and how far the pass over the whole mail file for live mail of freed slots
// got.
#ifndef TARN_PURGE_FLAGGED_MAIL_H_
#define TARN_PURGE_FLAGGED_MAIL_H_

#include <cstdint>
#include <vector>

namespace tarn {

// A mail record that a removal flagged, with its owner, the deleted flag it
// had before, and a digest of all its other bytes as they were then.
struct FlaggedMail {
  int64_t Record = 0;
  uint64_t Digest = 0;
  int32_t UserNumber = 0;
  int16_t PreviousFlag = 0;
  bool Settled = false;  // put back, or left to the BBS, which wrote it since
};

// How far the pass over the whole mail file got.
struct FreedSlotPass {
  int64_t Checked = 0;              // records 1..Checked were looked at
  int64_t Flagged = 0;              // live records of free slots it flagged
  bool Finished = false;            // every record, those that came in meanwhile too, was looked at
  std::vector<int32_t> NotFlagged;  // owners of live records whose flag could not be written
  int64_t NotJournaled = 0;         // flags set that the removal journal could not take first
};

}  // namespace tarn

#endif  // TARN_PURGE_FLAGGED_MAIL_H_
