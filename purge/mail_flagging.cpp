#include "purge/mail_flagging.h"

#include "bbsdata/records/shared_data.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "purge/purge_state.h"

std::string MailFileName() {
  return StripTrailingBackslash(GetField(Shared.PathsRecord, paths_record::kMailDirectory)) +
         "\\email.dat";
}

int64_t FlagUserMail(int32_t user_number) {
  TracedOpen(MailFileName(), "RANDOM", "", kMailFileNumber, mail_record::kLength);
  const int64_t mail_count =
      RoundedRecordCount(platform::FileLength(kMailFileNumber), mail_record::kLength);
  int64_t flagged = 0;
  for (int64_t j = 1; j <= mail_count; ++j) {
    platform::GetRecord(kMailFileNumber, j, Shared.MailRecord.data());
    if (GetField(Shared.MailRecord, mail_record::kUserNumber) == user_number) {
      SetField(Shared.MailRecord, mail_record::kDeleted, int16_t{1});
      platform::PutRecord(kMailFileNumber, j, Shared.MailRecord.data());
      ++flagged;
    }
  }
  platform::CloseFile(kMailFileNumber);
  return flagged;
}
