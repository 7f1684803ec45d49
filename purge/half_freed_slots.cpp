#include "tarn/purge/half_freed_slots.h"

#include <algorithm>
#include <cstring>

#include "tarn/general/calendar.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/purge/file_numbers.h"
#include "tarn/purge/freeing_journal.h"
#include "tarn/purge/list_line.h"
#include "tarn/purge/mail_flagging.h"
#include "tarn/purge/purge_decision.h"
#include "tarn/purge/record_position.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/purge/remove_user.h"
#include "tarn/purge/user_file.h"
#include "tarn/purge/user_numbers.h"

namespace tarn {

namespace {

constexpr int64_t kPage = 4096;

// A journal's bytes, or none: a missing journal or a name that is no plain
// file (left to the steps that use the journal) has nothing to mend, nor has
// a removal journal that a run without /BACKUP retired (it mended first).
std::vector<uint8_t> JournalBytes(const std::string& name, bool in_use_only) {
  if (!platform::DosNameFound(name) || !platform::IsPlainFileOrMissing(name)) return {};
  const int16_t number = platform::LowestFreeFileNumber();
  platform::OpenFile(name, platform::FileMode::kBinary, platform::FileAccess::kRead, number, 0,
                     platform::LinkRule::kNever);
  std::vector<uint8_t> bytes(static_cast<size_t>(platform::FileLength(number)));
  platform::GetBytes(number, 1, bytes.data(), static_cast<int64_t>(bytes.size()));
  platform::CloseFile(number);
  if (in_use_only && bytes.size() >= static_cast<size_t>(journal_header::kLength)) {
    JournalHeaderBuffer header;
    std::memcpy(header.data(), bytes.data(), header.kLength);
    if (GetField(header, journal_header::kMagic) == journal_header::kMagicText &&
        GetField(header, journal_header::kState) != journal_header::kInUse) {
      return {};
    }
  }
  return bytes;
}

std::string ListLineOf(const UserRecordBuffer& listed) {
  const int32_t days =
      DaysSinceCall(DayNumber(platform::DateText(), DateForm::kMmDdYyyy),
                    DayNumber(GetField(listed, user_record::kLastCall), DateForm::kYymmdd));
  return ListLine(BatchListMask(), GetField(listed, user_record::kHandle),
                  GetField(listed, user_record::kSecurityLevel), days);
}

// The live mail of `users`, flagged and synced before their slots are
// freed; with the stopped run's removal journal open, the flags go to it
// in a batch of their own, sealed, first.
void FlagMailOfMendedUsers(PurgeRun& run, const std::vector<int64_t>& users) {
  if (!platform::DosNameFound(MailFileName())) return;
  std::vector<int32_t> numbers(users.begin(), users.end());
  std::vector<FlaggedMail> flagged;
  OpenMailFile();
  FlagGroupMail(run.Mail, run.Journal, run.WriteBehindBytes, numbers, flagged);
  if (!flagged.empty()) platform::SyncFile(kMailFileNumber);
  CloseMailFile();
}

// The removed form, read from a partial last record: a freeing write that
// grows the file, cut past the span.
bool IsFreedButShort(int16_t number, const JournaledUser& user, const UserRecordBuffer& now) {
  return platform::FileLength(number) <
             RecordPosition(user.Record, user_record::kLength, user_record::kLength) - 1 &&
         now == RemovedUserRecord(user.Bytes);
}

bool IsToBeMended(int16_t number, const JournaledUser& user, const UserRecordBuffer& now) {
  return IsHalfFreed(user.Record, user.Bytes, now) || IsFreedButShort(number, user, now);
}

// Frees the slot whole, to the record's end.
void FreeWhole(int16_t number, const JournaledUser& user, const UserRecordBuffer& now) {
  const UserRecordBuffer removed = RemovedUserRecord(user.Bytes);
  if (!(now == removed)) {
    PutChangedBytes(number, user.Record, now, removed);
    return;
  }
  const int64_t from = platform::FileLength(number);
  const int64_t start = RecordPosition(user.Record, user_record::kLength, 0) - 1;
  const int offset = static_cast<int>(from - start);
  platform::PutBytes(number, from + 1, removed.data() + offset, user_record::kLength - offset,
                     now.data() + offset);
}

}  // namespace

bool IsCutWrite(int64_t record, const UserRecordBuffer& from, const UserRecordBuffer& to,
                const UserRecordBuffer& now) {
  if (now == from || now == to) return false;
  const SlotSpan span = ChangedSpan(from, to);
  if (span.Count == 0) return false;
  const int first = span.First, end = span.First + span.Count;
  if (std::memcmp(now.data(), from.data(), static_cast<size_t>(first)) != 0 ||
      std::memcmp(now.data() + end, from.data() + end,
                  static_cast<size_t>(user_record::kLength - end)) != 0) {
    return false;
  }
  // The bytes of `to` up to some cut, those of `from` after it.
  int cut = first;
  while (cut < end && now.Bytes[cut] == to.Bytes[cut]) ++cut;
  if (std::memcmp(now.data() + cut, from.data() + cut, static_cast<size_t>(end - cut)) == 0) {
    return true;
  }
  // The bytes of `from` up to the page boundary inside the span, those of `to` after it.
  const int64_t at = RecordPosition(record, user_record::kLength, first) - 1;
  const int64_t boundary = (at / kPage + 1) * kPage;
  const int64_t inside = boundary - at;  // from the span's start
  if (inside >= span.Count) return false;
  const int k = first + static_cast<int>(inside);
  return std::memcmp(now.data() + first, from.data() + first, static_cast<size_t>(k - first)) ==
             0 &&
         std::memcmp(now.data() + k, to.data() + k, static_cast<size_t>(end - k)) == 0;
}

bool IsHalfFreed(int64_t record, const UserRecordBuffer& listed, const UserRecordBuffer& now) {
  return IsCutWrite(record, listed, RemovedUserRecord(listed), now);
}

std::string MendedUserLine(int64_t record) {
  return "User " + std::to_string(record) + ": an earlier stopped run's removal finished";
}

namespace {

// The users of `reading` whose slots a stopped run left half freed, not
// yet mended (`mended`), read from the user file as it is.
std::vector<const JournaledUser*> HalfFreedUsers(const JournalReading& reading,
                                                 const std::vector<int64_t>& mended) {
  std::vector<const JournaledUser*> half;
  const int16_t number = platform::LowestFreeFileNumber();
  platform::OpenFile(UserFileName(), platform::FileMode::kRandom, platform::FileAccess::kRead,
                     number, user_record::kLength);
  UserRecordBuffer now;
  for (const JournaledUser& user : reading.Users) {
    // Users the run kept, a restore gave back, or whose slot writes the
    // run saw on the disk are no stopped run's.
    if (user.Kept || user.Restored || user.SlotsOnDisk) continue;
    if (std::find(mended.begin(), mended.end(), user.Record) != mended.end()) continue;
    platform::GetRecord(number, user.Record, now.data());
    if (IsToBeMended(number, user, now)) half.push_back(&user);
  }
  platform::CloseFile(number);
  return half;
}

// Frees the slots of `half` whole, their mail flagged first; with the
// removal journal (`removal`), the flags go to it and its slots are marked
// on the disk after.
void FreeHalfFreedSlots(PurgeRun& run, const std::string& journal_name, bool removal,
                        const JournalReading& reading,
                        const std::vector<const JournaledUser*>& half, MendOutcome& outcome) {
  std::vector<int64_t> records;
  for (const JournaledUser* user : half) records.push_back(user->Record);
  // A file the host lets us only read stops the run before the first
  // flag, not after it with the slots still active.
  const int16_t number = platform::LowestFreeFileNumber();
  platform::OpenFile(UserFileName(), platform::FileMode::kRandom, platform::FileAccess::kReadWrite,
                     number, user_record::kLength);
  if (removal) {
    OpenJournalToAppend(run.Journal, reading);
    if (platform::GrantedAccess(kJournalFileNumber) == platform::FileAccess::kRead) {
      platform::RaiseFileError(platform::FileError::kPermissionDenied, journal_name);
    }
  }
  FlagMailOfMendedUsers(run, records);
  FinishJournalBatch(run.Journal, kJournalFileNumber);
  // Each slot read again right before its write: one the BBS wrote since
  // is the BBS's.
  UserRecordBuffer now;
  bool written = false;
  for (const JournaledUser* user : half) {
    platform::GetRecord(number, user->Record, now.data());
    if (!IsToBeMended(number, *user, now)) continue;
    FreeWhole(number, *user, now);
    written = true;
    outcome.Users.push_back(user->Record);
    outcome.ListLines.push_back(ListLineOf(user->Bytes));
  }
  if (written) platform::SyncFile(number);
  platform::CloseFile(number);
  if (removal) {
    JournalSlotsOnDisk(run.Journal, kJournalFileNumber);
    CloseJournal(run.Journal);
  }
}

// The refusal of a run that may change files while the removal journal
// `name`, read sound and in use, shows a restore stopped part-way; "" when
// it shows none.
std::string StoppedRestoreRefusal(const std::string& name, const JournalReading& reading) {
  if (reading.Retired) return "";
  std::vector<int64_t> stopped;
  const int16_t number = platform::LowestFreeFileNumber();
  platform::OpenFile(UserFileName(), platform::FileMode::kRandom, platform::FileAccess::kRead,
                     number, user_record::kLength);
  UserRecordBuffer now;
  for (const JournaledUser& user : reading.Users) {
    if (user.Kept || user.Restored) continue;
    if (user.PutBack) {
      stopped.push_back(user.Record);
      continue;
    }
    // A slot the purge freed on the disk is cut between its two forms
    // only by a restore's write.
    if (!user.SlotsOnDisk) continue;
    platform::GetRecord(number, user.Record, now.data());
    if (IsCutWrite(user.Record, RemovedUserRecord(user.Bytes), user.Bytes, now)) {
      stopped.push_back(user.Record);
    }
  }
  platform::CloseFile(number);
  if (stopped.empty()) return "";
  std::sort(stopped.begin(), stopped.end());
  return "*** Fatal Error - " + name + " shows a /RESTORE stopped part-way (" +
         UserNumberList(stopped) +
         " put back or half put back, the restore not finished): run /RESTORE again first; "
         "nothing was removed ***";
}

}  // namespace

MendOutcome MendHalfFreedSlots(PurgeRun& run, bool list_only) {
  MendOutcome outcome;
  const struct {
    std::string Name;
    bool Removal;  // the removal journal, which a restore reads; else the freeing journal
  } journals[] = {{JournalFileName(), true}, {FreeingJournalFileName(), false}};
  std::vector<int64_t> preview;
  for (const auto& journal : journals) {
    const std::vector<uint8_t> bytes = JournalBytes(journal.Name, journal.Removal);
    if (bytes.empty()) continue;
    const JournalReading reading = ReadJournal(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (!reading.Damage.empty()) {
      outcome.Note += std::string(outcome.Note.empty() ? "" : "\n") + "Removal: " + journal.Name +
                      " cannot be used to finish a stopped run's removals: " + reading.Damage;
      continue;
    }
    const bool user_file_found = platform::DosNameFound(UserFileName());
    if (journal.Removal && !list_only && user_file_found) {
      MendOutcome refused;
      refused.Refusal = StoppedRestoreRefusal(journal.Name, reading);
      if (!refused.Refusal.empty()) return refused;
    }
    const std::vector<const JournaledUser*> half = user_file_found
                                                       ? HalfFreedUsers(reading, outcome.Users)
                                                       : std::vector<const JournaledUser*>{};
    if (list_only) {
      for (const JournaledUser* user : half) preview.push_back(user->Record);
      continue;
    }
    if (!half.empty())
      FreeHalfFreedSlots(run, journal.Name, journal.Removal, reading, half, outcome);
    // Its slots are whole now: a freeing journal has nothing more to tell.
    if (!journal.Removal && user_file_found) platform::DeleteFileIfPresent(journal.Name);
  }
  if (!preview.empty()) {
    std::sort(preview.begin(), preview.end());
    outcome.Note += std::string(outcome.Note.empty() ? "" : "\n") +
                    "Removal: " + UserNumberList(preview) +
                    " left half removed by a stopped run; the next run that may change files "
                    "finishes removing them";
  }
  return outcome;
}

}  // namespace tarn
