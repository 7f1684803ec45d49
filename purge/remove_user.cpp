#include "purge/remove_user.h"

#include "bbsdata/records/shared_data.h"
#include "platform/dos_files.h"
#include "purge/backup.h"
#include "purge/list_line.h"
#include "purge/mail_flagging.h"
#include "purge/purge_state.h"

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

  const UserRecordBuffer& user = Shared.UserRecord;
  platform::WriteLine(kReportFileNumber,
                      ListLine(BatchListMask(), GetField(user, user_record::kHandle),
                               GetField(user, user_record::kSecurityLevel), Purge.DaysSinceCall));

  // The mail goes before the slot is freed: a crash in between must never
  // leave a free slot that still owns live mail, or the next user given that
  // slot would read the old user's private mail.
  Purge.MailFlagged += FlagUserMail(UserNumber());

  BlankUserRecord(Shared.UserRecord);
  platform::PutRecord(kUserFileNumber, Purge.RecordNumber, Shared.UserRecord.data());
  return true;
}
