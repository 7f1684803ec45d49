// What a /RESTORE run works on: the journal it read, the group of users
// being put back with where each stands, and the counts for its summary.
// RestoreRun makes one and hands it down; nothing else holds it.
#ifndef TARN_PURGE_RESTORE_STATE_H_
#define TARN_PURGE_RESTORE_STATE_H_

#include <cstdint>
#include <vector>

#include "tarn/purge/journal_writer.h"
#include "tarn/purge/purge_settings.h"
#include "tarn/purge/removal_journal.h"

namespace tarn {

// A restore's group's slots cost one sync of userfile.dat, its mail one of
// email.dat, its two notes in the journal (slots put back, users finished)
// two each: the entries, then their seal.
constexpr int kDefaultRestoreGroupSize = 16384;

struct Restoring {
  const JournaledUser* User = nullptr;
  int32_t DaysSinceCall = 0;
  bool Answered = false;  // the sysop answered Y on the user's open screen line
  bool Taken = false;     // the slot is the BBS's: left alone, and the mail too
  bool Back = false;      // the slot holds the journal's record, on the disk
  bool HalfBack = false;  // a put-back cut short that could not be undone
  bool MailDone = false;
};

// Where a restore's group stands, for the undoing after a file error.
enum class RestoreStage { kIdle, kPuttingBack, kUnflagging, kNoting };

struct RestoreState {
  PurgeSettings Settings;  // the run's switches
  JournalReading Journal;  // the journal read whole; Group points into its Users
  JournalWriter Writer;    // the same journal, open for the restore's notes
  std::vector<Restoring> Group;
  RestoreStage Stage = RestoreStage::kIdle;
  int64_t PuttingBack = -1;  // the group's user whose slot is being written
  bool MailFileUsed = false;
  bool MailFilePresent = false;
  int GroupSize = kDefaultRestoreGroupSize;  // users a group of put-backs holds at most
  // Counts for the summary.
  int64_t Restored = 0, Taken = 0, PassedOver = 0, RestoredBefore = 0;
  int64_t Unflagged = 0, LeftAlone = 0;
};

}  // namespace tarn

#endif  // TARN_PURGE_RESTORE_STATE_H_
