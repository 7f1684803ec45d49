// A slot is freed by one write of the bytes the removal changes, from the
// names to the field after the last call. When that span crosses a page of
// userfile.dat, a kill can cut the write between the two pages (the kernel
// looks for a fatal signal after each page it copies) and a power cut can
// bring either page to the disk without the other. The purge journals the
// records before it frees them (a /BACKUP run in its removal journal, a run
// without it those of such slots in its freeing journal); the next run finds
// such a slot by the journal and frees it whole. These runs cut the write
// of a chosen slot at its page boundary for real (PurgeMain in a forked
// child whose pwrite writes the first page and then takes SIGKILL), or leave
// the other page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/records/bbs_records.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"
#include "tarn/tests/support/purge_invariants.h"

using namespace tarn;

namespace {

constexpr int64_t kPage = 4096;
constexpr int64_t kUserLength = user_record::kLength;
constexpr int kUsers = 520;

BbsTree EveryoneGoesTree() {
  BbsTree tree;
  for (int n = 1; n <= kUsers; ++n) {
    tree.Users.push_back({"Member " + std::to_string(n), 10, DaysAgo(400 + n % 50)});
  }
  for (int j = 1; j <= 2 * kUsers; ++j) {
    tree.Mail.push_back({(j * 7) % (kUsers + 1), static_cast<int16_t>(j % 10 == 0), "Letter"});
  }
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

// The offset inside record `n` of the first page boundary after its start.
int64_t BoundaryInRecord(int n) {
  const int64_t start = (n - 1) * kUserLength;
  return (start / kPage + 1) * kPage - start;
}

// The first user whose page boundary lies at an offset `fits` accepts.
template <typename Fits>
int FirstUserWithBoundary(Fits fits) {
  for (int n = 1; n <= kUsers; ++n) {
    if (fits(BoundaryInRecord(n))) return n;
  }
  return 0;
}

struct Cut {
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t From = 0, To = 0;  // the bytes of the slot to cut
  int64_t Boundary = 0;      // the file offset of the page boundary inside it
};
Cut cut;

// The write of the slot goes out up to the page boundary, then the kill.
ssize_t CuttingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  struct stat st {};
  const int64_t end = offset + static_cast<int64_t>(count);
  if (::fstat(fd, &st) == 0 && st.st_dev == cut.Device && st.st_ino == cut.Inode &&
      offset >= cut.From && end <= cut.To && offset < cut.Boundary && end > cut.Boundary) {
    platform::RealHostCalls().pwrite(fd, buffer, static_cast<size_t>(cut.Boundary - offset),
                                     offset);
    ::kill(::getpid(), SIGKILL);
  }
  return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
}

std::set<int> Everyone() {
  std::set<int> users;
  for (int n = 1; n <= kUsers; ++n) users.insert(n);
  return users;
}

std::string RecordOf(const std::string& file, int n) {
  return file.substr(static_cast<size_t>((n - 1) * kUserLength), static_cast<size_t>(kUserLength));
}

enum class Left { kFirstPage, kSecondPage };

struct Case {
  const char* What;
  int User;
  Left LeftPage;
  std::vector<std::string> KilledRun;  // with /BACKUP: its removal journal; else the freeing one
  std::vector<std::string> NextRun;
};

const std::vector<std::string> kBackupRun = With(BatchArgs(), "/BACKUP");

// Kills a run of `args` at the write of `user`'s slot, cut at its page
// boundary: the first page written, the second not.
void KillAtTheSlotOf(const BbsFixture& bbs, int user, const std::vector<std::string>& args) {
  struct stat st {};
  ASSERT_EQ(::stat(bbs.UserFile().c_str(), &st), 0);
  const int64_t start = (user - 1) * kUserLength;
  cut = Cut{st.st_dev, st.st_ino, start, start + kUserLength, start + BoundaryInRecord(user)};
  ChildRunOptions options;
  options.Directory = bbs.Main;
  options.Args = args;
  options.InChild = [] { platform::Host.pwrite = CuttingPwrite; };
  ASSERT_EQ(RunEntryInChild(PurgeMain, options).Signal, SIGKILL);
}

}  // namespace

TEST(HalfFreedSlot, TheNextRunFreesASlotWhoseWriteWasCutBetweenTwoPages) {
  // Names on the first page, the security level on the second; and the
  // security level on the first, the field after the last call on the
  // second (the boundary between them lies inside the last call date).
  const int names_apart = FirstUserWithBoundary([](int64_t b) { return b > 80 && b <= 373; });
  const int fields_apart = FirstUserWithBoundary([](int64_t b) { return b == 376; });
  ASSERT_GT(names_apart, 1);
  ASSERT_GT(fields_apart, 1);
  const Case cases[] = {
      {"/BACKUP, a kill after the first page, then a /BACKUP run", names_apart, Left::kFirstPage,
       kBackupRun, kBackupRun},
      {"/BACKUP, a kill after the first page, then a run without", names_apart, Left::kFirstPage,
       kBackupRun, BatchArgs()},
      {"a kill after the first page, then a /BACKUP run", names_apart, Left::kFirstPage,
       BatchArgs(), kBackupRun},
      {"a kill between the two freed fields", fields_apart, Left::kFirstPage, BatchArgs(),
       BatchArgs()},
      {"/BACKUP, a power cut that kept the second page only", names_apart, Left::kSecondPage,
       kBackupRun, kBackupRun},
      {"a power cut that kept the second page only", names_apart, Left::kSecondPage, BatchArgs(),
       BatchArgs()},
      {"a power cut that kept only the field after the last call", fields_apart, Left::kSecondPage,
       BatchArgs(), BatchArgs()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BbsFixture bbs(EveryoneGoesTree());
    const std::string users_before = ReadWholeFile(bbs.UserFile());
    const std::string mail_before = ReadWholeFile(bbs.MailFile());
    struct stat st {};
    ASSERT_EQ(::stat(bbs.UserFile().c_str(), &st), 0);
    const int64_t start = (c.User - 1) * kUserLength;
    cut = Cut{st.st_dev, st.st_ino, start, start + kUserLength, start + BoundaryInRecord(c.User)};

    ChildRunOptions options;
    options.Directory = bbs.Main;
    options.Args = c.KilledRun;
    options.InChild = [] { platform::Host.pwrite = CuttingPwrite; };
    const ChildRunResult killed = RunEntryInChild(PurgeMain, options);
    ASSERT_EQ(killed.Signal, SIGKILL) << killed.Output;

    const std::string listed = RecordOf(users_before, c.User);
    const std::string removed = RemovedUserRecord(listed);
    const size_t boundary = static_cast<size_t>(BoundaryInRecord(c.User));
    std::string users = ReadWholeFile(bbs.UserFile());
    ASSERT_EQ(RecordOf(users, c.User), removed.substr(0, boundary) + listed.substr(boundary));
    if (c.LeftPage == Left::kSecondPage) {
      users.replace(static_cast<size_t>(start), static_cast<size_t>(kUserLength),
                    listed.substr(0, boundary) + removed.substr(boundary));
      WriteWholeFile(bbs.UserFile(), users);
    }
    const PurgeOutcome left = CheckPurgeInvariants(users_before, mail_before, Everyone(), users,
                                                   ReadWholeFile(bbs.MailFile()));
    ASSERT_EQ(left.Violations.size(), 1u);
    EXPECT_EQ(left.Violations[0],
              "user " + std::to_string(c.User) + " is neither as before nor removed");

    // A preview says so in one line and changes nothing.
    const ProgramRun preview = bbs.Run(With(BatchArgs(), "/LIST"));
    ASSERT_EQ(preview.ExitStatus, 0) << preview.Output;
    EXPECT_NE(preview.Output.find("Removal: user " + std::to_string(c.User) +
                                  " left half removed by a stopped run; the next run that may "
                                  "change files finishes removing them"),
              std::string::npos)
        << preview.Output;
    EXPECT_TRUE(ReadWholeFile(bbs.UserFile()) == users);

    const ProgramRun next = bbs.Run(c.NextRun);
    ASSERT_EQ(next.ExitStatus, 0) << next.Output;
    const std::string users_after = ReadWholeFile(bbs.UserFile());
    EXPECT_TRUE(RecordOf(users_after, c.User) == removed);
    const PurgeOutcome outcome = CheckPurgeInvariants(users_before, mail_before, Everyone(),
                                                      users_after, ReadWholeFile(bbs.MailFile()));
    EXPECT_TRUE(outcome.Violations.empty()) << outcome.Violations.front();
    EXPECT_TRUE(outcome.Complete);
  }
}

// A slot that is the journal's record in some bytes but the BBS's in others
// is no half-freed slot: the next run leaves it alone (the run below lists
// nobody, so only the mend could write it).
TEST(HalfFreedSlot, ASlotTheBbsWroteSinceIsLeftAlone) {
  const int user = FirstUserWithBoundary([](int64_t b) { return b > 80 && b <= 373; });
  BbsFixture bbs(EveryoneGoesTree());
  KillAtTheSlotOf(bbs, user, kBackupRun);

  // The BBS changes one byte the purge never writes.
  const int64_t start = (user - 1) * kUserLength;
  std::string users = ReadWholeFile(bbs.UserFile());
  users[static_cast<size_t>(start + 700)] ^= 0x55;
  WriteWholeFile(bbs.UserFile(), users);
  const std::string slot = RecordOf(users, user);
  const ProgramRun preview = bbs.Run(With(BatchArgs(), "/LIST"));
  EXPECT_EQ(preview.Output.find("half removed"), std::string::npos) << preview.Output;
  const ProgramRun next = bbs.Run(BatchArgs(5));
  ASSERT_EQ(next.ExitStatus, 0) << next.Output;
  EXPECT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) == slot);
}

namespace {

std::string MailRecordOf(const std::string& file, size_t j) {
  return file.substr((j - 1) * mail_record::kLength, mail_record::kLength);
}

}  // namespace

// The mend finishes what the stopped run began, as any removal: the letter
// the BBS delivered to the half-freed slot since is flagged first, and noted
// in the stopped run's journal, so that a restore of that run gives it back;
// the screen says which user's removal it finished, and the report lists
// the user.
TEST(HalfFreedSlot, TheMendFlagsLateMailNotesItInTheJournalAndSaysWhoseRemovalItFinished) {
  const int user = FirstUserWithBoundary([](int64_t b) { return b > 80 && b <= 373; });
  BbsFixture bbs(EveryoneGoesTree());
  const std::string users_before = ReadWholeFile(bbs.UserFile());
  KillAtTheSlotOf(bbs, user, kBackupRun);

  // The BBS delivers a letter to the user it still sees active.
  std::string mail = ReadWholeFile(bbs.MailFile());
  const size_t letter = mail.size() / mail_record::kLength + 1;
  mail += MailRecordBytes({user, 0, "Late letter"}, static_cast<int64_t>(letter));
  WriteWholeFile(bbs.MailFile(), mail);

  // A run that lists nobody: only the mend changes anything.
  const ProgramRun next = bbs.Run(BatchArgs(5));
  ASSERT_EQ(next.ExitStatus, 0) << next.Output;
  EXPECT_NE(next.Output.find("User " + std::to_string(user) +
                             ": an earlier stopped run's removal finished\n"),
            std::string::npos)
      << next.Output;
  const std::string listed = RecordOf(users_before, user);
  EXPECT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) == RemovedUserRecord(listed));
  EXPECT_TRUE(IsFlaggedMail(MailRecordOf(ReadWholeFile(bbs.MailFile()), letter)));
  const std::vector<std::string> lines = ReportLines(ReadWholeFile(bbs.Report()));
  ASSERT_EQ(lines.size(), 1u);
  const std::string handle = "Member " + std::to_string(user);
  EXPECT_EQ(lines[0].substr(0, 40), handle + std::string(40 - handle.size(), ' '));

  // The restore of the stopped run gives the user back with the late letter.
  const ProgramRun restore = bbs.Run({"NETWORKID=1", "/RESTORE", "/BATCH"});
  ASSERT_EQ(restore.ExitStatus, 0) << restore.Output;
  EXPECT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) == listed);
  EXPECT_FALSE(IsFlaggedMail(MailRecordOf(ReadWholeFile(bbs.MailFile()), letter)));
}

namespace {

// How the user's slot came to hold what the sysop then edits.
enum class Before {
  kBackupPurge,          // a /BACKUP purge that finished
  kBackupPurgeUnmarked,  // the same, stopped right before its "slots on disk" mark
  kPlainPurgeLeftOver,   // a purge without /BACKUP, with a freeing journal a stopped run left
  kKilledBeforeFreeing,  // a /BACKUP purge killed after its journal, before the slot's write
};

int kill_record_from = 0;  // the file offset of the record whose first write kills

ssize_t KillingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_dev == cut.Device && st.st_ino == cut.Inode &&
      offset >= kill_record_from && offset < kill_record_from + kUserLength) {
    ::kill(::getpid(), SIGKILL);
  }
  return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
}

// A freeing journal as a run without /BACKUP stopped after freeing the
// slot leaves it: the user's record as listed, sealed, no mark after it.
std::string LeftOverFreeingJournal(int user, const std::string& listed) {
  const JournalHeaderBuffer header =
      EncodeJournalHeader(PairIdentity{}, "", journal_header::kRetired);
  const JournalEntryBuffer entry =
      EncodeJournalEntry(journal_entry::kUserRemoved, 1, 1, user, user, 0,
                         reinterpret_cast<const uint8_t*>(listed.data()), user_record::kLength);
  const JournalEntryBuffer seal =
      EncodeJournalSeal(1, 2, 1, DigestOfBytes(entry.data(), entry.kLength));
  return std::string(reinterpret_cast<const char*>(header.data()), header.kLength) +
         std::string(reinterpret_cast<const char*>(entry.data()), entry.kLength) +
         std::string(reinterpret_cast<const char*>(seal.data()), seal.kLength);
}

}  // namespace

// A user the sysop put back by hand (handle and security level typed back
// into the slot, the second name and the field after the last call left as
// the purge left them), or one a killed run journaled but never freed who
// then shortened the handle, gets a letter: no later run frees the slot,
// whatever it lists, and the letter stays live. Only what a cut freeing
// write leaves is half freed, and only for a run that did not finish.
TEST(HalfFreedSlot, ASlotTheSysopOrTheUserChangedIsNoHalfFreedSlot) {
  struct Case {
    const char* What;
    Before EarlierRun;
    bool Keep;  // the next run names the user in /KEEP=; else its limits list nobody
  };
  const Case cases[] = {
      {"a: after a /BACKUP purge, /KEEP= names the user", Before::kBackupPurge, true},
      {"b: after a /BACKUP purge, limits that list nobody", Before::kBackupPurge, false},
      {"a, b: the /BACKUP purge stopped before its mark", Before::kBackupPurgeUnmarked, false},
      {"c: through tpurg.frj, /KEEP= names the user", Before::kPlainPurgeLeftOver, true},
      {"d: through tpurg.frj, limits that list nobody", Before::kPlainPurgeLeftOver, false},
      {"e: journaled, never freed, the handle shortened", Before::kKilledBeforeFreeing, false},
  };
  constexpr int kUser = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BbsTree tree;
    for (int n = 1; n <= 12; ++n) {
      char handle[16];
      std::snprintf(handle, sizeof handle, "User %05d", n * 10);
      tree.Users.push_back({handle, 10, DaysAgo(500)});
    }
    for (int j = 1; j <= 36; ++j) tree.Mail.push_back({(j % 12) + 1, 0, "Note"});
    tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
    BbsFixture bbs(tree);
    const std::string listed = RecordOf(ReadWholeFile(bbs.UserFile()), kUser);
    const std::string journal = bbs.Data + "/tpurg.jnl";
    const std::string freeing = bbs.Data + "/tpurg.frj";

    switch (c.EarlierRun) {
      case Before::kBackupPurge:
      case Before::kBackupPurgeUnmarked: {
        ASSERT_EQ(bbs.Run(kBackupRun).ExitStatus, 0);
        if (c.EarlierRun == Before::kBackupPurgeUnmarked) {
          std::string j = ReadWholeFile(journal);
          ASSERT_EQ(j[j.size() - 2 * journal_entry::kLength], journal_entry::kSlotsOnDisk);
          j.resize(j.size() - 2 * journal_entry::kLength);
          WriteWholeFile(journal, j);
        }
        break;
      }
      case Before::kPlainPurgeLeftOver:
        ASSERT_EQ(bbs.Run(BatchArgs()).ExitStatus, 0);
        EXPECT_FALSE(PathExists(freeing)) << "the run that finished left its freeing journal";
        WriteWholeFile(freeing, LeftOverFreeingJournal(kUser, listed));
        break;
      case Before::kKilledBeforeFreeing: {
        struct stat st {};
        ASSERT_EQ(::stat(bbs.UserFile().c_str(), &st), 0);
        cut = Cut{st.st_dev, st.st_ino, 0, 0, 0};
        kill_record_from = (kUser - 1) * static_cast<int>(kUserLength);
        ChildRunOptions options;
        options.Directory = bbs.Main;
        options.Args = kBackupRun;
        options.InChild = [] { platform::Host.pwrite = KillingPwrite; };
        ASSERT_EQ(RunEntryInChild(PurgeMain, options).Signal, SIGKILL);
        break;
      }
    }

    std::string users = ReadWholeFile(bbs.UserFile());
    std::string slot = RecordOf(users, kUser);
    if (c.EarlierRun == Before::kKilledBeforeFreeing) {
      ASSERT_TRUE(slot == listed);
      slot.replace(0, 10, "User      ");  // "User 00060" shortened
    } else {
      ASSERT_TRUE(slot == RemovedUserRecord(listed));
      slot.replace(0, 40, listed, 0, 40);    // the handle typed back
      slot.replace(373, 2, listed, 373, 2);  // and the security level
    }
    users.replace(static_cast<size_t>((kUser - 1) * kUserLength), kUserLength, slot);
    WriteWholeFile(bbs.UserFile(), users);
    std::string mail = ReadWholeFile(bbs.MailFile());
    const size_t letter = mail.size() / mail_record::kLength + 1;
    mail += MailRecordBytes({kUser, 0, "Welcome back"}, static_cast<int64_t>(letter));
    WriteWholeFile(bbs.MailFile(), mail);

    std::vector<std::string> args = BatchArgs(c.Keep ? 20 : 5);
    if (c.Keep) {
      WriteWholeFile(bbs.Main + "/keep.txt", slot.substr(0, 10) + "\n");
      args.push_back("/KEEP=keep.txt");
    }
    const ProgramRun preview = bbs.Run(With(args, "/LIST"));
    ASSERT_EQ(preview.ExitStatus, 0) << preview.Output;
    EXPECT_EQ(preview.Output.find("half removed"), std::string::npos) << preview.Output;
    const ProgramRun next = bbs.Run(args);
    ASSERT_EQ(next.ExitStatus, 0) << next.Output;
    EXPECT_EQ(next.Output.find("stopped run"), std::string::npos) << next.Output;
    EXPECT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), kUser) == slot) << "the user was freed";
    EXPECT_FALSE(IsFlaggedMail(MailRecordOf(ReadWholeFile(bbs.MailFile()), letter)))
        << "the letter was deleted";
    EXPECT_FALSE(PathExists(freeing)) << "a left-over freeing journal outlived the next run";
  }
}

namespace {

int64_t grow_cut_at = 0;  // the file offset where the write that grows the file is cut

// A write that grows userfile.dat goes out up to the cut, then the kill: a
// file-size limit or a full disk cuts it there, and nothing undoes it.
ssize_t GrowthCuttingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  struct stat st {};
  const int64_t end = offset + static_cast<int64_t>(count);
  if (::fstat(fd, &st) == 0 && st.st_dev == cut.Device && st.st_ino == cut.Inode &&
      end > st.st_size && offset < grow_cut_at && end > grow_cut_at) {
    platform::RealHostCalls().pwrite(fd, buffer, static_cast<size_t>(grow_cut_at - offset), offset);
    ::kill(::getpid(), SIGKILL);
  }
  return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
}

}  // namespace

// A partial last record that is freed is written to its whole length, in
// the one write of its span: the file then holds whole records, and a BBS
// that drops the remainder never writes a new user over it. A cut of that
// write is mended by the next run, to the same whole file.
TEST(HalfFreedSlot, APartialLastRecordFreedIsWrittenWhole) {
  constexpr int kWhole = 4;
  constexpr int64_t kPartial = 700;  // more than half a record: the last user counts
  struct Case {
    const char* What;
    int64_t Cut;  // 0: no cut; else the offset inside the last record where the write stops
  };
  const Case cases[] = {
      {"a run that is not stopped", 0},
      {"the write cut inside the span, the file still partial", 20},
      {"the write cut past the span, the file grown but short", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BbsTree tree;
    for (int n = 1; n <= kWhole + 1; ++n) {
      tree.Users.push_back(
          {"Member " + std::to_string(n), 10, n == kWhole + 1 ? DaysAgo(400) : DaysAgo(3)});
    }
    tree.Mail = {{kWhole + 1, 0, "Letter"}, {1, 0, "Letter"}};
    tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
    BbsFixture bbs(tree);
    std::string users = ReadWholeFile(bbs.UserFile());
    users.resize(static_cast<size_t>(kWhole * kUserLength + kPartial));
    WriteWholeFile(bbs.UserFile(), users);
    std::string listed = users.substr(static_cast<size_t>(kWhole * kUserLength));
    listed.resize(static_cast<size_t>(kUserLength), '\0');  // as the purge reads it
    const std::string expected =
        users.substr(0, static_cast<size_t>(kWhole * kUserLength)) + RemovedUserRecord(listed);

    if (c.Cut == 0) {
      const ProgramRun run = bbs.Run(kBackupRun);
      ASSERT_EQ(run.ExitStatus, 0) << run.Output;
    } else {
      struct stat st {};
      ASSERT_EQ(::stat(bbs.UserFile().c_str(), &st), 0);
      cut = Cut{st.st_dev, st.st_ino, 0, 0, 0};
      grow_cut_at = kWhole * kUserLength + c.Cut;
      ChildRunOptions options;
      options.Directory = bbs.Main;
      options.Args = kBackupRun;
      options.InChild = [] { platform::Host.pwrite = GrowthCuttingPwrite; };
      ASSERT_EQ(RunEntryInChild(PurgeMain, options).Signal, SIGKILL);
      const std::string left = ReadWholeFile(bbs.UserFile());
      ASSERT_LT(left.size(), expected.size());
      const ProgramRun next = bbs.Run(BatchArgs(5));
      ASSERT_EQ(next.ExitStatus, 0) << next.Output;
      EXPECT_NE(next.Output.find("User " + std::to_string(kWhole + 1) +
                                 ": an earlier stopped run's removal finished"),
                std::string::npos)
          << next.Output;
    }
    EXPECT_TRUE(ReadWholeFile(bbs.UserFile()) == expected) << "the last record is not whole";
    EXPECT_TRUE(IsFlaggedMail(MailRecordOf(ReadWholeFile(bbs.MailFile()), 1)));
  }
}

// A journal the mend cannot use is named, not passed over in silence: the
// slot it would have mended is left as it is, for the sysop to look at.
TEST(HalfFreedSlot, ADamagedJournalIsNamedByTheMend) {
  const int user = FirstUserWithBoundary([](int64_t b) { return b > 80 && b <= 373; });
  BbsFixture bbs(EveryoneGoesTree());
  KillAtTheSlotOf(bbs, user, kBackupRun);
  const std::string journal = bbs.Data + "/tpurg.jnl";
  std::string bytes = ReadWholeFile(journal);
  bytes[journal_header::kLength + 40] ^= 1;
  WriteWholeFile(journal, bytes);
  const std::string users = ReadWholeFile(bbs.UserFile());

  for (const bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "/LIST" : "a run that lists nobody");
    const ProgramRun run = bbs.Run(preview ? With(BatchArgs(), "/LIST") : BatchArgs(5));
    ASSERT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_NE(run.Output.find("Removal: C:\\TARN\\DATA\\tpurg.jnl cannot be used to finish a "
                              "stopped run's removals: entry 1 is damaged\n"),
              std::string::npos)
        << run.Output;
    EXPECT_TRUE(ReadWholeFile(bbs.UserFile()) == users);
  }
}

namespace {

void WriteRaw(const std::string& path, const std::string& bytes, int64_t offset) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 ||
      ::pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size())) {
    _exit(124);
  }
  ::close(fd);
}

}  // namespace

// The mend reads a slot once more right before its write: a new user the BBS
// writes into it after its first look (the cut left the slot free, its
// security level on the first page) keeps the record whole. PurgeMain runs
// in a forked child, the BBS's write placed right after that first look.
TEST(HalfFreedSlot, ASlotTheBbsTakesBetweenTheMendsLookAndItsWriteStaysTheBbss) {
  const int user = FirstUserWithBoundary([](int64_t b) { return b == 376; });
  ASSERT_GT(user, 1);
  const struct {
    const char* What;
    std::vector<std::string> KilledRun;
  } cases[] = {
      {"the slot named by the removal journal of a /BACKUP run", kBackupRun},
      {"the slot named by the freeing journal of a run without /BACKUP", BatchArgs()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    BbsFixture bbs(EveryoneGoesTree());
    const std::string listed = RecordOf(ReadWholeFile(bbs.UserFile()), user);
    const size_t boundary = static_cast<size_t>(BoundaryInRecord(user));
    KillAtTheSlotOf(bbs, user, c.KilledRun);
    const int64_t start = (user - 1) * kUserLength;
    ASSERT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) ==
                RemovedUserRecord(listed).substr(0, boundary) + listed.substr(boundary));

    const std::string newcomer = UserRecordBytes({"Newcomer", 10, DaysAgo(0)}, 9100);
    const std::string users = bbs.UserFile();
    ChildRunOptions options;
    options.Directory = bbs.Main;
    options.Args = BatchArgs(5);  // lists nobody: only the mend writes
    options.InChild = [&] {
      ActAfterRead(users, start, kUserLength, 1, [&] { WriteRaw(users, newcomer, start); });
    };
    const ChildRunResult next = RunEntryInChild(PurgeMain, options);
    ASSERT_EQ(next.ExitStatus, 0) << next.Output;
    EXPECT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) == newcomer)
        << "the new user's record was written over";
  }
}

// A removal journal that a run without /BACKUP retired is history: that run
// mended the slots it named first. A slot that looks half freed against it
// later was written so by the BBS (a sysop giving the account back its level
// and what follows, by hand, say), and the mend leaves it alone.
TEST(HalfFreedSlot, ARetiredRemovalJournalIsNeverMendedFrom) {
  const int user = FirstUserWithBoundary([](int64_t b) { return b > 80 && b <= 373; });
  ASSERT_GT(user, 1);
  BbsFixture bbs(EveryoneGoesTree());
  const std::string listed = RecordOf(ReadWholeFile(bbs.UserFile()), user);
  const std::string removed = RemovedUserRecord(listed);
  const size_t boundary = static_cast<size_t>(BoundaryInRecord(user));
  const std::string half = removed.substr(0, boundary) + listed.substr(boundary);
  KillAtTheSlotOf(bbs, user, kBackupRun);
  ASSERT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) == half);

  // The next run, without /BACKUP, mends the slot, then retires the journal
  // as it removes the others.
  const ProgramRun retiring = bbs.Run(BatchArgs());
  ASSERT_EQ(retiring.ExitStatus, 0) << retiring.Output;
  ASSERT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) == removed);
  const ProgramRun retired = bbs.Run({"NETWORKID=1", "/RESTORE", "/LIST"});
  ASSERT_NE(retired.Output.find("tpurg.jnl was retired"), std::string::npos) << retired.Output;
  // A fatal end leaves its trace log, whose name the next run would wait for.
  for (const std::string& log : bbs.TraceLogs()) ::unlink((bbs.Main + "/" + log).c_str());

  std::string users = ReadWholeFile(bbs.UserFile());
  users.replace(static_cast<size_t>((user - 1) * kUserLength), static_cast<size_t>(kUserLength),
                half);
  WriteWholeFile(bbs.UserFile(), users);
  const ProgramRun preview = bbs.Run(With(BatchArgs(5), "/LIST"));
  ASSERT_EQ(preview.ExitStatus, 0) << preview.Output;
  EXPECT_EQ(preview.Output.find("half removed"), std::string::npos) << preview.Output;
  const ProgramRun next = bbs.Run(BatchArgs(5));
  ASSERT_EQ(next.ExitStatus, 0) << next.Output;
  EXPECT_TRUE(ReadWholeFile(bbs.UserFile()) == users) << "the mend wrote the slot";
}
