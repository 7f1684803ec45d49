// The group of removals under way: its users in record order, the mail
// flags it set, where it stands, and what a file error inside it must undo.
#ifndef TARN_PURGE_REMOVAL_GROUP_H_
#define TARN_PURGE_REMOVAL_GROUP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/purge/flagged_mail.h"
#include "tarn/records/bbs_records.h"

namespace tarn {

// Each group costs a sync of email.dat and a pass over the whole of it for
// late mail; a user of it costs about a hundred bytes: a whole user file
// fits in one group.
constexpr int kDefaultRemovalGroupSize = 32767;

// One user of the group being removed.
// The record as listed is kept as its digest only: a whole group of the
// user file's 32,767 slots stays small. Before its slot is journaled or
// freed the record is read again, and only one that still has that digest
// goes on, so the bytes the journal keeps and the slot's write replaces are
// the record as listed.
struct PendingRemoval {
  int64_t Record = 0;
  uint64_t ListedDigest = 0;  // RecordDigest of the record as listed
  bool Crossing = false;      // its freeing write crosses a page of the user file
  int32_t DaysSinceCall = 0;
  std::string ListLine;   // the list line of the listed user: screen line and report line
  bool Answered = false;  // the sysop answered Y on the user's open screen line
  bool Kept = false;      // the BBS changed the record: the user stays
  bool Removed = false;   // the slot is free
  bool InReport = false;  // the group's report lines name the user
  // A write of the slot failed half way and what went out of it could not
  // be put back: the record is partly blanked.
  bool HalfRemoved = false;
  int64_t MailFlagged = 0;
};

// Where a group stands, for the undoing after a file error.
enum class RemovalStage { kIdle, kFlagging, kReporting, kFreeing, kRestoring, kPassingMail };

struct RemovalGroup {
  std::vector<PendingRemoval> Users;  // in record order
  // Where each user of the group stands in Users, by user number (-1: not
  // in the group); up to the highest user number of the group.
  std::vector<int32_t> IndexOfUser;
  std::vector<FlaggedMail> Flagged;      // every flag the group set and has not put back
  std::vector<FlaggedMail> PuttingBack;  // flags of users who stay, being put back
  RemovalStage Stage = RemovalStage::kIdle;
  int64_t ReportStart = 0;  // length of the report before the group's lines
  bool LinesInReport = false;
  bool ReportCut = false;   // cut back to ReportStart, the removed users' lines not yet written
  bool BackupMade = false;  // by this group, before its first change
  int64_t Freeing = -1;     // the user whose slot is being written
  UserRecordBuffer FreeingListed;  // that slot's record as listed, read right before
};

// What a file error inside a group left, for the undoing.
struct RemovalUndoing {
  RemovalStage Stage = RemovalStage::kIdle;  // where the group stood at the failure
  bool SlotLeftCut = false;                  // the failed slot write left part of itself behind
};

}  // namespace tarn

#endif  // TARN_PURGE_REMOVAL_GROUP_H_
