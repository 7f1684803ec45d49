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

// Each user in a group costs a little over a kilobyte, and each group one
// more sync of email.dat that writes back every page the group changed:
// half of a full user file fits in one group.
constexpr int kDefaultRemovalGroupSize = 16384;

// One user of the group being removed.
struct PendingRemoval {
  int64_t Record = 0;
  UserRecordBuffer Listed;  // the record exactly as it was listed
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
};

// What a file error inside a group left, for the undoing.
struct RemovalUndoing {
  RemovalStage Stage = RemovalStage::kIdle;  // where the group stood at the failure
  bool SlotLeftCut = false;                  // the failed slot write left part of itself behind
};

}  // namespace tarn

#endif  // TARN_PURGE_REMOVAL_GROUP_H_
