#include "purge/remove_user.h"

#include "platform/dos_files.h"
#include "purge/backup.h"
#include "purge/list_line.h"
#include "purge/mail_flagging.h"
#include "purge/purge_state.h"
#include "records/shared_data.h"

namespace {

int32_t UserNumber() {
  return static_cast<int32_t>(Purge.RecordNumber);
}

// The BBS may have rewritten the record since it was listed (the user called
// in while the sysop thought about the answer). Reads it afresh into
// `UserRecord`.
bool RecordChangedSinceListed() {
  platform::GetRecord(kUserFileNumber, Purge.RecordNumber, Shared.UserRecord.data());
  return !(Shared.UserRecord == Purge.ListedRecord);
}

void BlankUserRecord(UserRecordBuffer& record) {
  SetField(record, user_record::kSecurityLevel, int16_t{0});
  SetField(record, user_record::kHandle, "");
  SetField(record, user_record::kSecondName, "");
  SetField(record, user_record::kAfterLastCall, int16_t{0});
}

}  // namespace

bool RemoveUser() {
  if (RecordChangedSinceListed()) return false;
  BackUpBeforeFirstChange();
  const UserRecordBuffer listed = Shared.UserRecord;
  // A user file the host lets us only read would stop the run after the
  // mail was flagged, leaving a live user without mail: stop before instead.
  if (platform::GrantedAccess(kUserFileNumber) == platform::FileAccess::kRead) {
    platform::RaiseFileError(platform::FileError::kPermissionDenied,
                             platform::OpenFileName(kUserFileNumber));
  }

  // The mail goes before the slot is freed: a crash in between must never
  // leave a free slot that still owns live mail, or the next user given that
  // slot would read the old user's private mail.
  OpenMailFile();
  const std::vector<FlaggedMail> flagged = FlagUserMail(UserNumber());
  CloseMailFile();
  // A user who called in while the mail was flagged stays, with the mail.
  if (RecordChangedSinceListed()) {
    OpenMailFile();
    RestoreMailFlags(UserNumber(), flagged);
    CloseMailFile();
    return false;
  }
  Purge.MailFlagged += static_cast<int64_t>(flagged.size());

  platform::WriteLine(kReportFileNumber,
                      ListLine(BatchListMask(), GetField(listed, user_record::kHandle),
                               GetField(listed, user_record::kSecurityLevel), Purge.DaysSinceCall));
  BlankUserRecord(Shared.UserRecord);
  platform::PutRecord(kUserFileNumber, Purge.RecordNumber, Shared.UserRecord.data());
  return true;
}
