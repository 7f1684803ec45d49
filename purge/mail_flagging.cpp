#include "purge/mail_flagging.h"

#include <cstring>

#include "bbsdata/records/shared_data.h"
#include "general/text.h"
#include "general/traced_file.h"
#include "platform/dos_files.h"
#include "platform/mapped_file.h"
#include "purge/mail_index.h"
#include "purge/purge_state.h"

std::string MailFileName() {
  return StripTrailingBackslash(GetField(Shared.PathsRecord, paths_record::kMailDirectory)) +
         "\\email.dat";
}

namespace {

MailIndex RunMailIndex;
// email.dat's whole records, mapped once and kept across removals: each
// removal then costs no system call per mail record.
platform::FileMapping RunMailMapping;

// Keeps the mapping in step with the mail file: a file replaced under the same
// name is a different file, whose index starts afresh; a file that grew or
// shrank is mapped again over its whole records, so no byte past its end is
// ever touched.
void FollowMailFile(const std::string& name, int64_t whole_bytes) {
  platform::FileIdentity now;
  const bool exists = platform::IdentifyFile(name, &now);
  if (RunMailMapping.data != nullptr && (!exists || !(now == RunMailMapping.identity))) {
    platform::UnmapFile(&RunMailMapping);
    RunMailIndex = MailIndex{};
  }
  if (RunMailMapping.data != nullptr && RunMailMapping.length != whole_bytes) {
    platform::UnmapFile(&RunMailMapping);
  }
  if (RunMailMapping.data == nullptr && exists) {
    platform::MapFile(name, whole_bytes, &RunMailMapping);
  }
}

// Judges mail record `j` on the bytes it has now and flags it when it is the
// user's. Only the two bytes of the flag are stored: any other byte the BBS
// writes into the record at the same moment is kept.
bool FlagIfOwned(int64_t j, int32_t user_number, bool mapped) {
  uint8_t* stored = mapped ? RunMailMapping.data + (j - 1) * mail_record::kLength : nullptr;
  if (stored != nullptr) {
    std::memcpy(Shared.MailRecord.data(), stored, mail_record::kLength);
  } else {
    platform::GetRecord(kMailFileNumber, j, Shared.MailRecord.data());
  }
  const int32_t owner = GetField(Shared.MailRecord, mail_record::kUserNumber);
  if (owner != user_number) {
    if (j <= RunMailIndex.whole_records) NoteMailRecord(RunMailIndex, owner, j);
    return false;
  }
  SetField(Shared.MailRecord, mail_record::kDeleted, int16_t{1});
  if (stored != nullptr) {
    std::memcpy(stored + mail_record::kDeleted.offset,
                Shared.MailRecord.data() + mail_record::kDeleted.offset, 2);
  } else {
    platform::PutRecord(kMailFileNumber, j, Shared.MailRecord.data());
  }
  return true;
}

}  // namespace

int64_t FlagUserMail(int32_t user_number) {
  const std::string name = MailFileName();
  TracedOpen(name, "RANDOM", "", kMailFileNumber, mail_record::kLength);
  const int64_t length = platform::FileLength(kMailFileNumber);
  const int64_t whole = length / mail_record::kLength;
  const int64_t mail_count = RoundedRecordCount(length, mail_record::kLength);
  FollowMailFile(name, whole * mail_record::kLength);
  const bool mapped = RunMailMapping.data != nullptr;
  UpdateMailIndex(RunMailIndex, kMailFileNumber, length, mapped ? RunMailMapping.data : nullptr);

  std::vector<int64_t> candidates = MailCandidates(RunMailIndex, user_number);
  // A partial last record that the count reaches is judged afresh every time.
  if (mail_count > whole) candidates.push_back(mail_count);

  int64_t flagged = 0;
  for (const int64_t j : candidates) {
    if (j > mail_count) continue;  // the file was cut short meanwhile
    if (FlagIfOwned(j, user_number, mapped && j <= whole)) ++flagged;
  }
  platform::CloseFile(kMailFileNumber);
  return flagged;
}
