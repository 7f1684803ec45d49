#include "tarn/purge/mail_flagging.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tarn/platform/dos_files.h"
#include "tarn/platform/host_calls.h"
#include "tarn/purge/write_behind.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/support/child_run.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace {

std::string Record(int32_t user, int16_t deleted = 0) {
  MailRecordBuffer record;
  for (int i = 0; i < mail_record::kLength; ++i) record.Bytes[i] = static_cast<uint8_t>(i * 3 + 1);
  SetField(record, mail_record::kUserNumber, user);
  SetField(record, mail_record::kDeleted, deleted);
  return std::string(reinterpret_cast<const char*>(record.data()), mail_record::kLength);
}

// A mail directory with its email.dat, and the trace log open as file 9.
class MailFlaggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = Temp.path();
    SetField(Shared.PathsRecord, paths_record::kMailDirectory, Dir + "/");
    platform::OpenFile(Dir + "/trace.log", platform::FileMode::kOutput,
                       platform::FileAccess::kReadWrite, 9, 0);
  }
  void TearDown() override {
    platform::CloseAllFiles();
    platform::Host = platform::RealHostCalls();
  }
  std::string MailPath() const { return Dir + "/email.dat"; }
  std::string Mail() const {
    std::ifstream in(MailPath(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void SetMail(const std::string& bytes) const {
    std::ofstream(MailPath(), std::ios::binary | std::ios::trunc) << bytes;
  }
  void Append(const std::string& bytes) const {
    std::ofstream(MailPath(), std::ios::binary | std::ios::app) << bytes;
  }
  // The BBS writes record `j` in place.
  void PutRecordAt(int64_t j, const std::string& bytes) const {
    std::fstream file(MailPath(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp((j - 1) * mail_record::kLength);
    file << bytes;
  }
  // One removal's mail pass, as RemoveUser makes it.
  size_t Flag(int32_t user) {
    OpenMailFile();
    const size_t flagged = FlagUserMail(Index, Journal, user).size();
    CloseMailFile();
    return flagged;
  }
  bool Deleted(int64_t record) const {
    return Mail().at(static_cast<size_t>((record - 1) * mail_record::kLength + 332)) == 1;
  }
  TempDir Temp;
  std::string Dir;
  MailIndex Index;
  JournalWriter Journal;  // closed: no run's journal takes the flags
};

}  // namespace

TEST_F(MailFlaggingTest, FlagsOnlyTheUsersRecordsAndKeepsEveryOtherByte) {
  SetMail(Record(5) + Record(6) + Record(5, 1) + Record(0) + Record(-5) + Record(5 + 65536));
  const std::string before = Mail();
  EXPECT_EQ(Flag(5), 2u);
  std::string expected = before;
  expected[332] = 1;
  expected[2 * 582 + 332] = 1;  // already deleted: counted, and left as it is
  EXPECT_EQ(Mail(), expected);
}

TEST_F(MailFlaggingTest, LaterRemovalsSeeAppendedAndRewrittenRecords) {
  SetMail(Record(1) + Record(2) + Record(3));
  EXPECT_EQ(Flag(1), 1u);  // the first removal reads the whole file

  // Meanwhile the BBS appends mail for user 2 and rewrites record 2 for user 3.
  Append(Record(2));
  std::string mail = Mail();
  mail.replace(582, 582, Record(3));
  SetMail(mail);

  EXPECT_EQ(Flag(2), 1u) << "record 2 now belongs to user 3; record 4 is new";
  EXPECT_FALSE(Deleted(2));
  EXPECT_TRUE(Deleted(4));
  EXPECT_EQ(Flag(3), 2u) << "record 2 was noted under its new user";
  EXPECT_TRUE(Deleted(2));
  EXPECT_TRUE(Deleted(3));
}

TEST_F(MailFlaggingTest, APartialLastRecordIsJudgedAfreshAndCompletedWhenItMatches) {
  SetMail(Record(1) + Record(9).substr(0, 300));  // 1.52 records: counted as 2
  EXPECT_EQ(Flag(1), 1u);
  EXPECT_EQ(Mail().size(), 582u + 300u);
  EXPECT_EQ(Flag(9), 1u);
  ASSERT_EQ(Mail().size(), 2u * 582u) << "the matching partial record is written whole";
  std::string expected = Record(9).substr(0, 300) + std::string(282, '\0');
  expected[332] = 1;
  EXPECT_EQ(Mail().substr(582), expected);
}

TEST_F(MailFlaggingTest, AShrunkFileIsReadAgainFromTheStart) {
  SetMail(Record(1) + Record(2) + Record(2));
  EXPECT_EQ(Flag(1), 1u);
  SetMail(Record(2));
  EXPECT_EQ(Flag(2), 1u);
  EXPECT_EQ(Mail().size(), 582u) << "records past the new end are never written";
}

TEST_F(MailFlaggingTest, RestoringPutsBackThePreviousFlagsOfRecordsStillTheUsers) {
  SetMail(Record(4) + Record(4, 1) + Record(4));
  const std::string before = Mail();
  OpenMailFile();
  std::vector<FlaggedMail> flagged = FlagUserMail(Index, Journal, 4);
  ASSERT_EQ(flagged.size(), 3u);
  // Meanwhile the BBS gives record 3 to user 8, flag set as it wants it.
  std::string mail = Mail();
  mail.replace(2 * 582, 582, Record(8, 1));
  SetMail(mail);
  RestoreMailFlags(flagged);
  CloseMailFile();
  EXPECT_EQ(Mail().substr(0, 2 * 582), before.substr(0, 2 * 582));
  EXPECT_EQ(Mail().substr(2 * 582), Record(8, 1)) << "a record written since is left alone";
}

// One pass flags a whole group's mail, read in blocks that hold several
// candidates and one by one where they lie far apart; each flag is its own
// two-byte write, so bytes the BBS changed around it since the read stay.
TEST_F(MailFlaggingTest, AGroupsMailIsFlaggedInOnePass) {
  std::string mail;
  for (int j = 1; j <= 400; ++j) mail += Record(j % 50 == 0 ? 7 : (j < 20 ? j % 4 : 30));
  SetMail(mail);
  const std::string before = Mail();
  OpenMailFile();
  std::vector<FlaggedMail> flagged;
  FlagGroupMail(Index, Journal, kDefaultWriteBehindBytes, {1, 3, 7}, flagged);
  CloseMailFile();
  std::string expected = before;
  size_t count = 0;
  for (int j = 1; j <= 400; ++j) {
    const int owner = j % 50 == 0 ? 7 : (j < 20 ? j % 4 : 30);
    if (owner == 1 || owner == 3 || owner == 7) {
      expected[(j - 1) * 582 + 332] = 1;
      ++count;
    }
  }
  EXPECT_EQ(flagged.size(), count);
  EXPECT_TRUE(Mail() == expected);
  for (size_t i = 1; i < flagged.size(); ++i) EXPECT_LT(flagged[i - 1].Record, flagged[i].Record);
}

// The BBS may rewrite a flagged record whole in the meantime, keeping the
// deleted flag set (its user deleted the mail on a call, say). Putting the
// old flag back would bring that mail back to life: only records otherwise
// as they were when flagged get their flag back.
TEST_F(MailFlaggingTest, RestoringLeavesARecordTheBbsRewroteWithItsFlagSet) {
  SetMail(Record(4) + Record(4) + Record(4));
  const std::string before = Mail();
  OpenMailFile();
  std::vector<FlaggedMail> flagged = FlagUserMail(Index, Journal, 4);
  ASSERT_EQ(flagged.size(), 3u);
  std::string rewritten = Record(4, 1);
  rewritten[462] = 9;  // read once more
  std::string mail = Mail();
  mail.replace(582, 582, rewritten);
  SetMail(mail);
  RestoreMailFlags(flagged);
  CloseMailFile();
  EXPECT_EQ(Mail().substr(0, 582), before.substr(0, 582));
  EXPECT_EQ(Mail().substr(582, 582), rewritten) << "the BBS's record came back to life";
  EXPECT_EQ(Mail().substr(2 * 582), before.substr(2 * 582));
  for (const FlaggedMail& m : flagged) EXPECT_TRUE(m.Settled);
}

namespace {

// The slots of users 2 and 5 were freed; a new user has taken 5's since.
bool SlotFreeButFive(int32_t user) {
  return user != 5;
}

std::string* arriving_mail = nullptr;  // appended at the first look at a slot
bool SlotFreeWhileMailArrives(int32_t) {
  if (arriving_mail != nullptr) {
    std::ofstream(*arriving_mail, std::ios::binary | std::ios::app) << Record(2);
    arriving_mail = nullptr;
  }
  return true;
}

}  // namespace

// After slots were freed, every record of the file is looked at, not only
// the ones a removal knew of: the live mail of the freed slots that are still
// free gets its flag (and nothing else), a slot a new user took keeps its
// mail, other users' mail and mail already deleted stay as they are.
TEST_F(MailFlaggingTest, ThePassOverTheWholeFileFlagsLiveMailOfFreeSlotsOnly) {
  std::string mail;
  for (int j = 1; j <= 4000; ++j) {
    const int32_t owner = j % 997 == 0 ? 2 : j % 1499 == 0 ? 5 : 7;
    mail += Record(owner, static_cast<int16_t>(j == 1994));  // 1994 is 2's, deleted already
  }
  SetMail(mail + Record(2).substr(0, 400));  // a partial last record, counted
  const std::string before = Mail();
  OpenMailFile();
  FreedSlotPass pass;
  FlagMailOfFreedSlots(Journal, {2, 5}, SlotFreeButFive, pass);
  CloseMailFile();
  std::string expected = before;
  int64_t flagged = 0;
  for (int j = 1; j <= 4001; ++j) {
    if ((j % 997 == 0 && j != 1994) || j == 4001) {
      expected[static_cast<size_t>((j - 1) * 582 + 332)] = 1;
      ++flagged;
    }
  }
  EXPECT_EQ(pass.Flagged, flagged);
  EXPECT_EQ(pass.Checked, 4001);
  EXPECT_TRUE(Mail() == expected) << "only the flags of slot 2's live mail may change";
  EXPECT_EQ(Mail().size(), before.size()) << "the partial record stays the BBS's to complete";
}

TEST_F(MailFlaggingTest, MailArrivingWhileThePassRunsIsLookedAtToo) {
  SetMail(Record(7) + Record(2) + Record(7));
  std::string path = MailPath();
  arriving_mail = &path;
  OpenMailFile();
  FreedSlotPass pass;
  FlagMailOfFreedSlots(Journal, {2}, SlotFreeWhileMailArrives, pass);
  CloseMailFile();
  EXPECT_EQ(pass.Checked, 4);
  EXPECT_EQ(pass.Flagged, 2);
  EXPECT_TRUE(Deleted(2));
  EXPECT_TRUE(Deleted(4)) << "the record appended during the pass is live";
  EXPECT_FALSE(Deleted(1));
}

// The slot's number is never a reason to pass over its mail: the lone
// freed slot of user 1 gets its look too, as does any set of them.
TEST_F(MailFlaggingTest, ThePassLooksAtTheMailOfAnySetOfFreedSlots) {
  const struct {
    std::vector<int32_t> Freed;
    std::vector<int64_t> Flagged;  // the records whose flag the pass sets
  } cases[] = {
      {{1}, {2}},
      {{3}, {4}},
      {{1, 3}, {2, 4}},
      {{9}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Freed));
    SetMail(Record(7) + Record(1) + Record(1, 1) + Record(3));
    const std::string before = Mail();
    OpenMailFile();
    FreedSlotPass pass;
    FlagMailOfFreedSlots(
        Journal, c.Freed, [](int32_t) { return true; }, pass);
    CloseMailFile();
    std::string expected = before;
    for (const int64_t j : c.Flagged) expected[static_cast<size_t>((j - 1) * 582 + 332)] = 1;
    EXPECT_EQ(pass.Flagged, static_cast<int64_t>(c.Flagged.size()));
    EXPECT_TRUE(Mail() == expected);
  }
}

// The BBS may pack the file between the pass's read of a block and its
// flag: a letter of another user moved into a record the block showed as a
// freed slot's. The record is judged on the bytes it has right before the
// write, so that letter lives on.
TEST_F(MailFlaggingTest, ThePassJudgesARecordOnItsBytesRightBeforeItsFlag) {
  SetMail(Record(7) + Record(2) + Record(7));
  const std::string moved = Record(9);
  ActAfterRead(MailPath(), mail_record::kLength, mail_record::kLength, 1,
               [&] { PutRecordAt(2, moved); });
  OpenMailFile();
  FreedSlotPass pass;
  FlagMailOfFreedSlots(
      Journal, {2}, [](int32_t) { return true; }, pass);
  CloseMailFile();
  platform::Host = platform::RealHostCalls();
  ASSERT_TRUE(ReadActionRan()) << "the block read of record 2 never came";
  EXPECT_EQ(pass.Flagged, 0);
  EXPECT_TRUE(Mail().substr(582, 582) == moved) << "the letter of user 9 was deleted";
}

namespace {

int stores_made = 0;
int pwrites_made = 0;
void CountedStore(int fd, void* address, off_t offset, const void* bytes, size_t count) {
  ++stores_made;
  platform::RealHostCalls().store_mapped(fd, address, offset, bytes, count);
}
ssize_t CountedPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  ++pwrites_made;
  return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
}

}  // namespace

// Where a mebibyte of the file holds 64 flags or more they are stored into
// a mapping of it, elsewhere each is one pwrite; the first removal reads the
// whole file, a later one the records the index gives it. Either way only
// the flag bytes change.
TEST_F(MailFlaggingTest, DenseFlagsAreStoredThroughAMappingAndSparseOnesWrittenOneByOne) {
  constexpr int kRecords = 2 * 1801 + 500;  // two whole stretches and part of a third
  std::string mail;
  std::string expected;
  for (int j = 1; j <= kRecords; ++j) {
    // User 5: every 10th record of the first stretch (180 flags), three in
    // the rest. User 6: every 4th record of the second stretch.
    const bool five = j <= 1801 ? j % 10 == 0 : j == 2000 || j == 3700 || j == 4000;
    const bool six = !five && j > 1801 && j <= 3602 && j % 4 == 0;
    mail += Record(five ? 5 : six ? 6 : 7);
  }
  SetMail(mail);
  platform::Host.store_mapped = CountedStore;
  platform::Host.pwrite = CountedPwrite;
  stores_made = pwrites_made = 0;
  EXPECT_EQ(Flag(5), 183u);
  EXPECT_EQ(stores_made, 180);
  EXPECT_EQ(pwrites_made, 3);
  stores_made = pwrites_made = 0;
  EXPECT_EQ(Flag(6), 449u);  // 450 fourth records, one of them user 5's
  EXPECT_EQ(stores_made, 449);
  EXPECT_EQ(pwrites_made, 0);
  for (int j = 1; j <= kRecords; ++j) {
    std::string record = mail.substr((j - 1) * 582, 582);
    if (record != Record(7)) record[332] = 1;
    expected += record;
  }
  EXPECT_EQ(Mail(), expected);
}

}  // namespace tarn
