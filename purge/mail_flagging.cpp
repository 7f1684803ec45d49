#include "purge/mail_flagging.h"

#include "general/configured_file.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "purge/mail_index.h"
#include "purge/purge_state.h"
#include "records/shared_data.h"

std::string MailFileName() {
  return ConfiguredFileName(paths_record::kMailDirectory, "email.dat");
}

namespace {

MailIndex RunMailIndex;

}  // namespace

void OpenMailFile() {
  TracedOpen(MailFileName(), "RANDOM", "", kMailFileNumber, mail_record::kLength);
}

void CloseMailFile() {
  platform::CloseFile(kMailFileNumber);
}

std::vector<FlaggedMail> FlagUserMail(int32_t user_number) {
  const int64_t length = platform::FileLength(kMailFileNumber);
  const int64_t mail_count = RoundedRecordCount(length, mail_record::kLength);
  UpdateMailIndex(RunMailIndex, kMailFileNumber, length);

  std::vector<int64_t> candidates = MailCandidates(RunMailIndex, user_number);
  // A partial last record that the count reaches is judged afresh every time.
  if (mail_count > RunMailIndex.whole_records) candidates.push_back(mail_count);

  std::vector<FlaggedMail> flagged;
  for (const int64_t j : candidates) {
    if (j > mail_count) continue;  // the file was cut short meanwhile
    platform::GetRecord(kMailFileNumber, j, Shared.MailRecord.data());
    const int32_t owner = GetField(Shared.MailRecord, mail_record::kUserNumber);
    if (owner != user_number) {
      if (j <= RunMailIndex.whole_records) NoteMailRecord(RunMailIndex, owner, j);
      continue;
    }
    flagged.push_back({j, GetField(Shared.MailRecord, mail_record::kDeleted)});
    SetField(Shared.MailRecord, mail_record::kDeleted, int16_t{1});
    platform::PutRecord(kMailFileNumber, j, Shared.MailRecord.data());
  }
  return flagged;
}

void RestoreMailFlags(int32_t user_number, const std::vector<FlaggedMail>& flagged) {
  for (const FlaggedMail& mail : flagged) {
    platform::GetRecord(kMailFileNumber, mail.record, Shared.MailRecord.data());
    if (GetField(Shared.MailRecord, mail_record::kUserNumber) != user_number ||
        GetField(Shared.MailRecord, mail_record::kDeleted) != 1) {
      continue;  // the BBS has written this record since: its bytes stand
    }
    SetField(Shared.MailRecord, mail_record::kDeleted, mail.previous_flag);
    platform::PutRecord(kMailFileNumber, mail.record, Shared.MailRecord.data());
  }
}
