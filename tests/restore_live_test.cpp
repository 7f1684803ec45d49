// The BBS writes while a purge with /BACKUP or a restore runs. These runs
// play it at one chosen moment: PurgeMain runs in a forked child whose
// pwrite, when the run writes a chosen user's slot, first (or right after)
// does what the BBS would do then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/purge/remove_user.h"
#include "tarn/purge/restore_run.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/child_purge_run.h"
#include "tarn/tests/restore_test_fixture.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"

using namespace tarn;

using namespace restore_test;

namespace {

// What the BBS does at the write of slot `at`: `before` the write, or
// `after` it; each a list of (file, offset, bytes), an offset of -1
// appending.
struct BbsWrite {
  std::string Path;
  off_t Offset;
  std::string Bytes;
};
struct Moment {
  int At = 0;
  std::vector<BbsWrite> Before, After;
  bool Interrupt = false;    // SIGTERM arrives right after the write
  bool FailJournal = false;  // the next write of a journal entry fails (EIO)
  bool Played = false;
};

struct Play {
  dev_t Device = 0;
  ino_t Inode = 0;
  std::vector<Moment> Moments;
  bool JournalFails = false;
};
Play play;

void RawWrite(const BbsWrite& w) {
  const int fd = ::open(w.Path.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat st {};
  ::fstat(fd, &st);
  const off_t offset = w.Offset < 0 ? st.st_size : w.Offset;
  if (fd < 0 || platform::RealHostCalls().pwrite(fd, w.Bytes.data(), w.Bytes.size(), offset) !=
                    static_cast<ssize_t>(w.Bytes.size())) {
    _exit(124);
  }
  ::close(fd);
}

ssize_t PlayingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  // Only the journal writes entries one at a time.
  if (play.JournalFails && count == 1088) {
    play.JournalFails = false;
    errno = EIO;
    return -1;
  }
  struct stat st {};
  // A slot is written by one write of the bytes that change, inside it.
  const bool slot = count <= kUserLength && ::fstat(fd, &st) == 0 && st.st_dev == play.Device &&
                    st.st_ino == play.Inode;
  Moment* now = nullptr;
  for (Moment& m : play.Moments) {
    if (slot && !m.Played &&
        offset / static_cast<off_t>(kUserLength) == static_cast<off_t>(m.At - 1))
      now = &m;
  }
  if (now != nullptr) {
    now->Played = true;
    for (const BbsWrite& w : now->Before) RawWrite(w);
  }
  const ssize_t written = platform::RealHostCalls().pwrite(fd, buffer, count, offset);
  if (now != nullptr) {
    for (const BbsWrite& w : now->After) RawWrite(w);
    if (now->FailJournal) play.JournalFails = true;
    if (now->Interrupt) ::raise(SIGTERM);
  }
  return written;
}

void PlayOn(const BbsFixture& bbs, std::vector<Moment> moments) {
  struct stat st {};
  ASSERT_EQ(::stat(bbs.UserFile().c_str(), &st), 0);
  play = Play{st.st_dev, st.st_ino, std::move(moments)};
}

ChildRunResult RunPlayed(const BbsFixture& bbs, const std::vector<std::string>& args,
                         void (*groups)()) {
  ChildRunOptions options;
  options.Directory = bbs.Main;
  options.Args = args;
  options.InChild = [groups] {
    groups();
    platform::Host.pwrite = PlayingPwrite;
  };
  return RunEntryInChild(ChildPurgeMain, options);
}

constexpr int kUsers = 300;

BbsTree LiveTree() {
  BbsTree tree;
  for (int n = 1; n <= kUsers; ++n) {
    tree.Users.push_back(
        {"Member " + std::to_string(n), 10, n % 3 == 1 ? DaysAgo(400 + n) : DaysAgo(9)});
  }
  for (int j = 1; j <= 1500; ++j) {
    tree.Mail.push_back({(j * 7) % (kUsers + 1), static_cast<int16_t>(j % 10 == 0), "Letter"});
  }
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

const std::vector<std::string> kPurge = {"NETWORKID=1", "/BATCH", "/BACKUP", "/NOTCALLED=365",
                                         "/MAXSECURITY=20"};
const std::vector<std::string> kRestore = {"NETWORKID=1", "/RESTORE", "/BATCH"};

}  // namespace

// The journal holds each record as it was when its slot was freed, not as
// the backup copy has it, and the flags the pass after a group set on mail
// delivered during the removal. A restore then gives back both: the user as
// the BBS last wrote them, and the letter delivered that night.
TEST(RestoreLive, TheJournalHoldsTheRecordAtItsRemovalAndTheLateFlags) {
  BbsFixture bbs(LiveTree());
  const std::string users_before = ReadWholeFile(bbs.UserFile());
  const std::string mail_before = ReadWholeFile(bbs.MailFile());
  // When the first slot is freed: a letter for user 4, in the same group and
  // not yet freed, and user 292, not yet read by the pass, changed (a sysop
  // edited the record), after userfile.bak was made.
  const std::string letter = MailRecordBytes({4, 0, "Delivered at 03:30"}, 9001);
  std::string edited = RecordOf(users_before, kUserLength, 292);
  edited[700] ^= 0x55;
  PlayOn(bbs, {{1,
                {{bbs.MailFile(), -1, letter},
                 {bbs.UserFile(), static_cast<off_t>(291 * kUserLength), edited}},
                {}}});
  const ChildRunResult purge = RunPlayed(bbs, kPurge, [] { ChildPurgeRun().GroupSize = 4; });
  ASSERT_EQ(purge.ExitStatus, 0) << purge.Output;
  const std::string users_purged = ReadWholeFile(bbs.UserFile());
  const std::string mail_purged = ReadWholeFile(bbs.MailFile());
  ASSERT_EQ(RecordOf(users_purged, kUserLength, 292), RemovedUserRecord(edited));
  ASSERT_EQ(RecordOf(mail_purged, kMailLength, 1501), FlaggedForm(letter)) << "the pass flags it";
  ASSERT_EQ(RecordOf(ReadWholeFile(bbs.Data + "/userfile.bak"), kUserLength, 292),
            RecordOf(users_before, kUserLength, 292));

  const ProgramRun restore = bbs.Run(kRestore);
  ASSERT_EQ(restore.ExitStatus, 0) << restore.Output;
  std::string users_expected = users_before;
  PutRecordInto(users_expected, kUserLength, 292, edited);
  EXPECT_TRUE(ReadWholeFile(bbs.UserFile()) == users_expected) << "users not as the BBS left them";
  EXPECT_TRUE(ReadWholeFile(bbs.MailFile()) == mail_before + letter)
      << "mail not as before the purge, with the letter delivered during it";
}

// A slot the BBS gives to a new user while the restore works stays the new
// user's, with the old user's mail still deleted: taken right before the
// restore writes it, or right after, before the restore looks again.
TEST(RestoreLive, ASlotTheBbsTakesWhileTheRestoreWorksStaysTheBbss) {
  PurgedBbs p(LiveTree());
  const std::vector<int> removed(p.Removed.begin(), p.Removed.end());
  ASSERT_GT(removed.size(), 20u);
  const int before_write = removed[1], after_write = removed[2];
  const std::string first = UserRecordBytes({"Newcomer One", 10, DaysAgo(0)}, 8001);
  const std::string second = UserRecordBytes({"Newcomer Two", 10, DaysAgo(0)}, 8002);
  const auto slot = [](int n) { return static_cast<off_t>((n - 1) * kUserLength); };
  PlayOn(p.Bbs, {{removed[0], {{p.Bbs.UserFile(), slot(before_write), first}}, {}},
                 {after_write, {}, {{p.Bbs.UserFile(), slot(after_write), second}}}});
  const ChildRunResult run =
      RunPlayed(p.Bbs, kRestore, [] { ChildPurgeRun().RestoreGroupSize = 1000; });
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("Users restored: " + std::to_string(removed.size() - 2) +
                            ", slots taken: 2;"),
            std::string::npos)
      << run.Output;

  const std::string users = ReadWholeFile(p.Bbs.UserFile());
  const std::string mail = ReadWholeFile(p.Bbs.MailFile());
  EXPECT_EQ(RecordOf(users, kUserLength, static_cast<size_t>(before_write)), first);
  EXPECT_EQ(RecordOf(users, kUserLength, static_cast<size_t>(after_write)), second);
  for (const int n : removed) {
    if (n == before_write || n == after_write) continue;
    EXPECT_EQ(RecordOf(users, kUserLength, static_cast<size_t>(n)),
              RecordOf(p.UsersBefore, kUserLength, static_cast<size_t>(n)))
        << n;
  }
  for (size_t j = 1; j * kMailLength <= mail.size(); ++j) {
    const std::string is = RecordOf(mail, kMailLength, j);
    const int32_t owner = OwnerOf(is);
    const std::string expected = owner == before_write || owner == after_write
                                     ? RecordOf(p.MailPurged, kMailLength, j)
                                     : RecordOf(p.MailBefore, kMailLength, j);
    EXPECT_EQ(is, expected) << "mail " << j << " of user " << owner;
  }
}

// A flag of the pass after a group that the journal cannot take first is
// set all the same: no free slot may own live mail, whatever becomes of a
// later restore. The run then ends with the journal's failure.
TEST(RestoreLive, AJournalThatFailsALateFlagStillHasTheFlagSet) {
  BbsFixture bbs(LiveTree());
  const std::string letter = MailRecordBytes({4, 0, "Delivered at 03:30"}, 9001);
  Moment m;
  m.At = 1;
  m.Before = {{bbs.MailFile(), -1, letter}};
  m.FailJournal = true;
  PlayOn(bbs, {m});
  const ChildRunResult purge = RunPlayed(bbs, kPurge, [] { ChildPurgeRun().GroupSize = 4; });
  EXPECT_EQ(purge.ExitStatus, 2) << purge.Output;
  EXPECT_NE(purge.Output.find("tpurg: Device I/O error: C:\\TARN\\DATA\\tpurg.jnl\n"),
            std::string::npos)
      << purge.Output;
  const std::string mail = ReadWholeFile(bbs.MailFile());
  EXPECT_EQ(RecordOf(mail, kMailLength, 1501), FlaggedForm(letter));
  EXPECT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), kUserLength, 4)[373] == 0) << "user 4 freed";
}

// SIGTERM stops a restore between two users: the group under way is put
// back whole, mail and all, and the rest is left for a run after.
TEST(RestoreLive, ATerminatedRestoreStopsBetweenUsersWithTheirMailFinished) {
  PurgedBbs p(LiveTree());
  const std::vector<int> removed(p.Removed.begin(), p.Removed.end());
  Moment m;
  m.At = removed[1];
  m.Interrupt = true;
  PlayOn(p.Bbs, {m});
  const ChildRunResult run =
      RunPlayed(p.Bbs, kRestore, [] { ChildPurgeRun().RestoreGroupSize = 5; });
  EXPECT_EQ(run.ExitStatus, 1) << run.Output;
  EXPECT_NE(run.Output.find("*** Interrupted - run stopped after restoring 5 user(s) ***"),
            std::string::npos)
      << run.Output;
  const RestoreOutcome outcome =
      CheckRestoreInvariants(p, ReadWholeFile(p.Bbs.UserFile()), ReadWholeFile(p.Bbs.MailFile()));
  EXPECT_TRUE(outcome.Violations.empty()) << outcome.Violations.front();
  EXPECT_EQ(outcome.Restored, std::set<int>(removed.begin(), removed.begin() + 5));
  // Their mail is back: every record of theirs is as before the purge.
  const std::string mail = ReadWholeFile(p.Bbs.MailFile());
  for (size_t j = 1; j * kMailLength <= mail.size(); ++j) {
    if (outcome.Restored.count(OwnerOf(RecordOf(p.MailBefore, kMailLength, j)))) {
      EXPECT_EQ(RecordOf(mail, kMailLength, j), RecordOf(p.MailBefore, kMailLength, j)) << j;
    }
  }
  EXPECT_EQ(p.Bbs.Run(kRestore).ExitStatus, 0);
  EXPECT_EQ(ReadWholeFile(p.Bbs.UserFile()), p.UsersBefore);
  EXPECT_EQ(ReadWholeFile(p.Bbs.MailFile()), p.MailBefore);
}
