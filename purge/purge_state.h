// The purge run's own state: its settings from the command line and the pass
// over the user file. RemoveUser works on the record the pass stands on.
#ifndef TPURG_PURGE_PURGE_STATE_H_
#define TPURG_PURGE_PURGE_STATE_H_

#include <cstdint>
#include <string>

#include "purge/keep_list.h"
#include "purge/purge_decision.h"
#include "records/bbs_records.h"

namespace tarn {

struct PurgeState {
  PurgeSettings Settings;  // read once from the command line
  KeepList Keep;           // the handles of the /KEEP= files
  bool BackupMade = false;

  // The pass. Record numbers are user numbers; a user file may hold more than
  // 32767 records, so they are kept wider than the BBS's own 16 bits.
  int64_t RecordCount = 0;
  int64_t RecordNumber = 0;
  int32_t Today = 0;
  int32_t LastCall = 0;
  int32_t DaysSinceCall = 0;
  std::string Answer;

  // The user record exactly as it was listed, for the stale record guard.
  UserRecordBuffer ListedRecord;

  // Counts for the summary.
  int64_t UsersVisited = 0;
  int64_t UsersListed = 0;
  int64_t UsersRemoved = 0;
  int64_t UsersKept = 0;  // listed and due, but changed by the BBS meanwhile
  int64_t MailFlagged = 0;
  // Due, but named in a /KEEP= file, so never listed.
  int64_t UsersOnKeepList = 0;
};

extern PurgeState Purge;

constexpr int16_t kUserFileNumber = 1;
constexpr int16_t kReportFileNumber = 2;
constexpr int16_t kMailFileNumber = 3;

}  // namespace tarn

#endif  // TPURG_PURGE_PURGE_STATE_H_
