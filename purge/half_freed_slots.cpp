#include "purge/half_freed_slots.h"

#include <algorithm>

#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "purge/freeing_journal.h"
#include "purge/removal_journal.h"
#include "purge/remove_user.h"
#include "purge/user_file.h"

namespace tarn {

namespace {

// A journal's bytes, or none: a missing journal or a name that is no plain
// file (left to the steps that use the journal) has nothing to mend, nor has
// a removal journal that a run without /BACKUP retired (it mended first).
std::vector<uint8_t> JournalBytes(const std::string& name, bool in_use_only) {
  if (!platform::DosNameFound(name) || !platform::IsPlainFileOrMissing(name)) return {};
  const int16_t number = platform::LowestFreeFileNumber();
  platform::OpenFile(name, platform::FileMode::kBinary, platform::FileAccess::kRead, number, 0,
                     platform::LinkRule::kNever);
  JournalHeaderBuffer header;
  platform::GetBytes(number, 1, header.data(), header.kLength);
  if (in_use_only && GetField(header, journal_header::kState) != journal_header::kInUse) {
    platform::CloseFile(number);
    return {};
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(platform::FileLength(number)));
  platform::GetBytes(number, 1, bytes.data(), static_cast<int64_t>(bytes.size()));
  platform::CloseFile(number);
  return bytes;
}

// The users the removal journal of a /BACKUP run and the freeing journal of
// a run without it name as about to be freed, each journal read whole.
std::vector<JournaledUser> UsersToBeFreed() {
  std::vector<JournaledUser> users;
  const struct {
    std::string Name;
    bool InUseOnly;
  } journals[] = {{JournalFileName(), true}, {FreeingJournalFileName(), false}};
  for (const auto& journal : journals) {
    const std::vector<uint8_t> bytes = JournalBytes(journal.Name, journal.InUseOnly);
    if (bytes.empty()) continue;
    JournalReading reading = ReadJournal(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (!reading.Damage.empty()) continue;
    for (JournaledUser& user : reading.Users) {
      if (!user.Kept && !user.Restored) users.push_back(std::move(user));
    }
  }
  std::sort(users.begin(), users.end(),
            [](const JournaledUser& a, const JournaledUser& b) { return a.Record < b.Record; });
  return users;
}

std::string RecordList(const std::vector<int64_t>& records) {
  std::string text = records.size() == 1 ? "user " : "users ";
  for (size_t i = 0; i < records.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(records[i]);
  }
  return text;
}

}  // namespace

bool IsHalfFreed(const UserRecordBuffer& listed, const UserRecordBuffer& now) {
  const UserRecordBuffer removed = RemovedUserRecord(listed);
  if (now == listed || now == removed) return false;
  for (int i = 0; i < user_record::kLength; ++i) {
    if (now.Bytes[i] != listed.Bytes[i] && now.Bytes[i] != removed.Bytes[i]) return false;
  }
  return true;
}

std::string MendHalfFreedSlots(bool list_only) {
  const std::vector<JournaledUser> users = UsersToBeFreed();
  if (users.empty() || !platform::DosNameFound(UserFileName())) return "";
  const int16_t number = platform::LowestFreeFileNumber();
  platform::OpenFile(UserFileName(), platform::FileMode::kRandom,
                     list_only ? platform::FileAccess::kRead : platform::FileAccess::kReadWrite,
                     number, user_record::kLength);
  std::vector<int64_t> half;
  UserRecordBuffer now;
  for (const JournaledUser& user : users) {
    platform::GetRecord(number, user.Record, now.data());
    if (IsHalfFreed(user.Bytes, now)) half.push_back(user.Record);
  }
  half.erase(std::unique(half.begin(), half.end()), half.end());
  if (half.empty() || list_only) {
    platform::CloseFile(number);
    if (half.empty()) return "";
    return "Removal: " + RecordList(half) +
           " left half removed by a stopped run; the next run that may change files "
           "finishes removing them";
  }
  // Each slot read again right before its write: one the BBS wrote since
  // is the BBS's.
  for (const JournaledUser& user : users) {
    if (!std::binary_search(half.begin(), half.end(), user.Record)) continue;
    platform::GetRecord(number, user.Record, now.data());
    if (!IsHalfFreed(user.Bytes, now)) continue;
    PutChangedBytes(number, user.Record, now, RemovedUserRecord(user.Bytes));
  }
  platform::SyncFile(number);
  platform::CloseFile(number);
  return "";
}

}  // namespace tarn
