#include "tarn/purge/restore_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "tarn/platform/dos_files.h"
#include "tarn/platform/host_calls.h"
#include "tarn/purge/file_numbers.h"
#include "tarn/purge/mail_flag.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/purge/remove_user.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/support/fresh_directory_test.h"
#include "tarn/tests/support/patterned_records.h"

namespace tarn {

namespace {

// The journal of one /BACKUP purge group that removed users 1 and 2: the
// flags of their letters 1, 2 (user 1's) and 3 (user 2's), the users, the
// batch's seal.
std::string JournalOfOneGroup() {
  const PairIdentity pair{2096, 1, 1746, 2};
  const JournalHeaderBuffer header = EncodeJournalHeader(
      pair, "2026-12-22 03:30:00", journal_header::kInUse, journal_header::kCurrentVersion);
  std::string bytes = RecordText(header);
  int64_t n = 0;
  const auto add = [&](char kind, int64_t record, int32_t user, const uint8_t* data, int count) {
    bytes += RecordText(EncodeJournalEntry(kind, 1, ++n, record, user, 0, data, count));
  };
  for (const auto& [record, owner] : {std::pair{1, 1}, {2, 1}, {3, 2}}) {
    const MailRecordBuffer mail = PatternedLetter(owner, 0, record);
    add(journal_entry::kMailFlagged, record, owner, mail.data(), mail.kLength);
  }
  for (int user = 1; user <= 2; ++user) {
    const UserRecordBuffer record = PatternedUser(user);
    add(journal_entry::kUserRemoved, user, user, record.data(), record.kLength);
  }
  const size_t first = journal_header::kLength;
  const uint64_t digest = DigestOfBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + first,
                                        static_cast<int64_t>(bytes.size() - first));
  bytes += RecordText(EncodeJournalSeal(1, n + 1, n, digest));
  return bytes;
}

// A BBS after that purge: user 1's slot as the purge left it, user 2's
// taken by a new user; letter 1 as the purge flagged it, letter 2 flagged
// and then rewritten by the BBS, letter 3 (user 2's) flagged.
class RestoreGroupTest : public FreshDirectoryTest {
 protected:
  void SetUp() override {
    FreshDirectoryTest::SetUp();
    DirPath = Dir.path();
    SetField(Shared.PathsRecord, paths_record::kDataDirectory, DirPath + "/");
    SetField(Shared.PathsRecord, paths_record::kMailDirectory, DirPath + "/");
    platform::OpenFile(DirPath + "/trace.log", platform::FileMode::kOutput,
                       platform::FileAccess::kReadWrite, 9, 0);
    WriteFile("userfile.dat",
              RecordText(RemovedUserRecord(PatternedUser(1))) + RecordText(PatternedUser(50)));
    MailRecordBuffer rewritten = PatternedLetter(1, kMailDeleted, 2);
    SetField(rewritten, mail_record::kSubject, "Re: a new letter");
    WriteFile("email.dat", RecordText(PatternedLetter(1, kMailDeleted, 1)) + RecordText(rewritten) +
                               RecordText(PatternedLetter(2, kMailDeleted, 3)));
    WriteFile("tpurg.jnl", JournalOfOneGroup());
    Restore.Journal = ReadJournal(reinterpret_cast<const uint8_t*>(ReadFile("tpurg.jnl").data()),
                                  static_cast<int64_t>(ReadFile("tpurg.jnl").size()));
    ASSERT_EQ(Restore.Journal.Damage, "");
    ASSERT_EQ(Restore.Journal.Users.size(), 2u);
    Restore.MailFilePresent = true;
    for (const JournaledUser& user : Restore.Journal.Users) {
      Restore.Group.push_back(Restoring{.User = &user});
    }
    platform::OpenFile(DirPath + "/userfile.dat", platform::FileMode::kRandom,
                       platform::FileAccess::kReadWrite, kPurgeUserFileNumber,
                       user_record::kLength);
    platform::OpenFile(DirPath + "/tpurg.txt", platform::FileMode::kOutput,
                       platform::FileAccess::kReadWrite, kReportFileNumber, 0);
    OpenJournalToAppend(Restore.Writer, Restore.Journal);
  }
  void TearDown() override {
    platform::SetFileErrorCleanup(nullptr);
    CloseJournal(Restore.Writer);
    platform::Host = platform::RealHostCalls();
    FreshDirectoryTest::TearDown();
  }
  std::string LetterNow(int64_t record) const {
    return ReadFile("email.dat")
        .substr(static_cast<size_t>(record - 1) * mail_record::kLength, mail_record::kLength);
  }
  // The journal as the next restore reads it.
  JournalReading Journal() const {
    const std::string bytes = ReadFile("tpurg.jnl");
    return ReadJournal(reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<int64_t>(bytes.size()));
  }

  std::string DirPath;
  RestoreState Restore;
};

// The slot as the purge left it is put back and its untouched letter
// unflagged; the slot the BBS gave away stays the BBS's, and so does the
// mail of its old user and the letter the BBS rewrote. The journal notes the
// slot put back and the user finished.
TEST_F(RestoreGroupTest, PutsBackOnlyWhatThePurgeLeftAndNotesIt) {
  const std::string rewritten = LetterNow(2), theirs = LetterNow(3);
  RestoreGroup(Restore);
  EXPECT_EQ(ReadFile("userfile.dat"), RecordText(PatternedUser(1)) + RecordText(PatternedUser(50)));
  EXPECT_EQ(LetterNow(1), RecordText(PatternedLetter(1, 0, 1)));
  EXPECT_EQ(LetterNow(2), rewritten);
  EXPECT_EQ(LetterNow(3), theirs);
  EXPECT_EQ(Restore.Restored, 1);
  EXPECT_EQ(Restore.Taken, 1);
  EXPECT_EQ(Restore.Unflagged, 1);
  EXPECT_EQ(Restore.LeftAlone, 1);
  EXPECT_TRUE(Restore.Group.empty());
  EXPECT_NE(ReadFile("tpurg.txt").find("USER 1"), std::string::npos);
  EXPECT_EQ(ReadFile("tpurg.txt").find("USER 2"), std::string::npos);
  CloseJournal(Restore.Writer);
  const JournalReading journal = Journal();
  ASSERT_EQ(journal.Damage, "");
  ASSERT_EQ(journal.Users.size(), 2u);
  EXPECT_TRUE(journal.Users[0].PutBack);
  EXPECT_TRUE(journal.Users[0].Restored);
  EXPECT_FALSE(journal.Users[1].PutBack);
  EXPECT_FALSE(journal.Users[1].Restored);
}

// A flag that cannot be written back stops the run after the slot was put
// back and noted so, never before: the line says what a rerun finishes,
// and the journal tells that rerun the slot is the user's.
TEST_F(RestoreGroupTest, AFailedUnflaggingLeavesTheSlotNotedAsPutBackForTheRerun) {
  platform::Host.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
    if (count == kMailFlagLength) {
      errno = ENOSPC;
      return -1;
    }
    return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
  };
  EXPECT_EXIT(RestoreGroup(Restore), ::testing::ExitedWithCode(2),
              "Disk full: .*email\\.dat; left so: user 1 put back, their mail still flagged as "
              "deleted \\(run /RESTORE again to finish\\)\n$");
  CloseJournal(Restore.Writer);
  const JournalReading journal = Journal();
  ASSERT_EQ(journal.Damage, "");
  EXPECT_TRUE(journal.Users[0].PutBack);
  EXPECT_FALSE(journal.Users[0].Restored);
  EXPECT_EQ(ReadFile("userfile.dat"), RecordText(PatternedUser(1)) + RecordText(PatternedUser(50)));
  EXPECT_EQ(MailFlagOf(reinterpret_cast<const uint8_t*>(LetterNow(1).data())), kMailDeleted);
}

// The journal's notes of a group, each failing in turn: its two batches,
// the slots put back (entry and seal) and the users finished, go after the
// six entries and the seal of the purge's batch. A group stopped before its
// slots are noted has put back user 1 with the mail still flagged, and says
// so; the journal does not name the slot put back, and a rerun finds the
// slot holding the journal's record. A group stopped at its last note has
// nothing left undone to say.
struct FailedNote {
  const char* Name;
  off_t From;  // the first byte of the journal whose write fails
  const char* Line;
  bool LetterUnflagged;
  bool NotedPutBack;
};

constexpr off_t kNotes = journal_header::kLength + 7 * journal_entry::kLength;

const FailedNote kFailedNotes[] = {
    {"TheSlotsPutBack", kNotes,
     "Disk full: .*tpurg\\.jnl; left so: user 1 put back, their mail still flagged as deleted "
     "\\(run /RESTORE again to finish\\)\n$",
     false, false},
    {"TheUsersFinished", kNotes + 2 * journal_entry::kLength, "Disk full: .*tpurg\\.jnl\n$", true,
     true},
};

class RestoreNoteTest : public RestoreGroupTest, public ::testing::WithParamInterface<FailedNote> {
 protected:
  static inline off_t FailingFrom = 0;  // for the host call, which takes no context
};

TEST_P(RestoreNoteTest, AFailedNoteSaysWhatTheGroupLeft) {
  const FailedNote& c = GetParam();
  FailingFrom = c.From;
  platform::Host.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
    if (offset >= FailingFrom && count % journal_entry::kLength == 0) {
      errno = ENOSPC;
      return -1;
    }
    return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
  };
  EXPECT_EXIT(RestoreGroup(Restore), ::testing::ExitedWithCode(2), c.Line);
  EXPECT_EQ(ReadFile("userfile.dat"), RecordText(PatternedUser(1)) + RecordText(PatternedUser(50)));
  EXPECT_EQ(LetterNow(1) == RecordText(PatternedLetter(1, 0, 1)), c.LetterUnflagged);
  const JournalReading journal = Journal();
  ASSERT_EQ(journal.Damage, "");
  EXPECT_EQ(journal.Users[0].PutBack, c.NotedPutBack);
  EXPECT_FALSE(journal.Users[0].Restored);
}

INSTANTIATE_TEST_SUITE_P(EachNote, RestoreNoteTest, ::testing::ValuesIn(kFailedNotes),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace tarn
