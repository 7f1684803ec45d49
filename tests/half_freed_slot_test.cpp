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

#include <set>
#include <string>
#include <vector>

#include "platform/host_calls.h"
#include "purge/purge_run.h"
#include "records/bbs_records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/child_run.h"
#include "tests/support/purge_invariants.h"

using namespace tarn;

namespace {

constexpr int64_t kPage = 4096;
constexpr int64_t kUserLength = user_record::kLength;
constexpr int kUsers = 520;

BbsTree EveryoneGoesTree() {
  BbsTree tree;
  for (int n = 1; n <= kUsers; ++n) {
    tree.users.push_back({"Member " + std::to_string(n), 10, DaysAgo(400 + n % 50)});
  }
  for (int j = 1; j <= 2 * kUsers; ++j) {
    tree.mail.push_back({(j * 7) % (kUsers + 1), static_cast<int16_t>(j % 10 == 0), "Letter"});
  }
  tree.networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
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
  dev_t device = 0;
  ino_t inode = 0;
  int64_t from = 0, to = 0;  // the bytes of the slot to cut
  int64_t boundary = 0;      // the file offset of the page boundary inside it
};
Cut cut;

// The write of the slot goes out up to the page boundary, then the kill.
ssize_t CuttingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  struct stat st {};
  const int64_t end = offset + static_cast<int64_t>(count);
  if (::fstat(fd, &st) == 0 && st.st_dev == cut.device && st.st_ino == cut.inode &&
      offset >= cut.from && end <= cut.to && offset < cut.boundary && end > cut.boundary) {
    platform::RealHostCalls().pwrite(fd, buffer, static_cast<size_t>(cut.boundary - offset),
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
  const char* what;
  int user;
  Left left;
  std::vector<std::string> killed_run;  // with /BACKUP: its removal journal; else the freeing one
  std::vector<std::string> next_run;
};

const std::vector<std::string> kBackupRun = With(BatchArgs(), "/BACKUP");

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
    SCOPED_TRACE(c.what);
    BbsFixture bbs(EveryoneGoesTree());
    const std::string users_before = ReadWholeFile(bbs.UserFile());
    const std::string mail_before = ReadWholeFile(bbs.MailFile());
    struct stat st {};
    ASSERT_EQ(::stat(bbs.UserFile().c_str(), &st), 0);
    const int64_t start = (c.user - 1) * kUserLength;
    cut = Cut{st.st_dev, st.st_ino, start, start + kUserLength, start + BoundaryInRecord(c.user)};

    ChildRunOptions options;
    options.directory = bbs.main;
    options.args = c.killed_run;
    options.in_child = [] { platform::Host.pwrite = CuttingPwrite; };
    const ChildRunResult killed = RunEntryInChild(PurgeMain, options);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.output;

    const std::string listed = RecordOf(users_before, c.user);
    const std::string removed = RemovedUserRecord(listed);
    const size_t boundary = static_cast<size_t>(BoundaryInRecord(c.user));
    std::string users = ReadWholeFile(bbs.UserFile());
    ASSERT_EQ(RecordOf(users, c.user), removed.substr(0, boundary) + listed.substr(boundary));
    if (c.left == Left::kSecondPage) {
      users.replace(static_cast<size_t>(start), static_cast<size_t>(kUserLength),
                    listed.substr(0, boundary) + removed.substr(boundary));
      WriteWholeFile(bbs.UserFile(), users);
    }
    const PurgeOutcome left = CheckPurgeInvariants(users_before, mail_before, Everyone(), users,
                                                   ReadWholeFile(bbs.MailFile()));
    ASSERT_EQ(left.violations.size(), 1u);
    EXPECT_EQ(left.violations[0],
              "user " + std::to_string(c.user) + " is neither as before nor removed");

    // A preview says so in one line and changes nothing.
    const ProgramRun preview = bbs.Run(With(BatchArgs(), "/LIST"));
    ASSERT_EQ(preview.exit_status, 0) << preview.output;
    EXPECT_NE(preview.output.find("Removal: user " + std::to_string(c.user) +
                                  " left half removed by a stopped run; the next run that may "
                                  "change files finishes removing them"),
              std::string::npos)
        << preview.output;
    EXPECT_TRUE(ReadWholeFile(bbs.UserFile()) == users);

    const ProgramRun next = bbs.Run(c.next_run);
    ASSERT_EQ(next.exit_status, 0) << next.output;
    const std::string users_after = ReadWholeFile(bbs.UserFile());
    EXPECT_TRUE(RecordOf(users_after, c.user) == removed);
    const PurgeOutcome outcome = CheckPurgeInvariants(users_before, mail_before, Everyone(),
                                                      users_after, ReadWholeFile(bbs.MailFile()));
    EXPECT_TRUE(outcome.violations.empty()) << outcome.violations.front();
    EXPECT_TRUE(outcome.complete);
  }
}

// A slot that is the journal's record in some bytes but the BBS's in others
// is no half-freed slot: the next run leaves it alone (the run below lists
// nobody, so only the mend could write it).
TEST(HalfFreedSlot, ASlotTheBbsWroteSinceIsLeftAlone) {
  const int user = FirstUserWithBoundary([](int64_t b) { return b > 80 && b <= 373; });
  BbsFixture bbs(EveryoneGoesTree());
  struct stat st {};
  ASSERT_EQ(::stat(bbs.UserFile().c_str(), &st), 0);
  const int64_t start = (user - 1) * kUserLength;
  cut = Cut{st.st_dev, st.st_ino, start, start + kUserLength, start + BoundaryInRecord(user)};
  ChildRunOptions options;
  options.directory = bbs.main;
  options.args = kBackupRun;
  options.in_child = [] { platform::Host.pwrite = CuttingPwrite; };
  ASSERT_EQ(RunEntryInChild(PurgeMain, options).signal, SIGKILL);

  // The BBS changes one byte the purge never writes.
  std::string users = ReadWholeFile(bbs.UserFile());
  users[static_cast<size_t>(start + 700)] ^= 0x55;
  WriteWholeFile(bbs.UserFile(), users);
  const std::string slot = RecordOf(users, user);
  const ProgramRun preview = bbs.Run(With(BatchArgs(), "/LIST"));
  EXPECT_EQ(preview.output.find("half removed"), std::string::npos) << preview.output;
  const ProgramRun next = bbs.Run(BatchArgs(5));
  ASSERT_EQ(next.exit_status, 0) << next.output;
  EXPECT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) == slot);
}

namespace {

// Kills a run of `args` at the write of `user`'s slot, cut at its page
// boundary: the first page written, the second not.
void KillAtTheSlotOf(const BbsFixture& bbs, int user, const std::vector<std::string>& args) {
  struct stat st {};
  ASSERT_EQ(::stat(bbs.UserFile().c_str(), &st), 0);
  const int64_t start = (user - 1) * kUserLength;
  cut = Cut{st.st_dev, st.st_ino, start, start + kUserLength, start + BoundaryInRecord(user)};
  ChildRunOptions options;
  options.directory = bbs.main;
  options.args = args;
  options.in_child = [] { platform::Host.pwrite = CuttingPwrite; };
  ASSERT_EQ(RunEntryInChild(PurgeMain, options).signal, SIGKILL);
}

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
    const char* what;
    std::vector<std::string> killed_run;
  } cases[] = {
      {"the slot named by the removal journal of a /BACKUP run", kBackupRun},
      {"the slot named by the freeing journal of a run without /BACKUP", BatchArgs()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFixture bbs(EveryoneGoesTree());
    const std::string listed = RecordOf(ReadWholeFile(bbs.UserFile()), user);
    const size_t boundary = static_cast<size_t>(BoundaryInRecord(user));
    KillAtTheSlotOf(bbs, user, c.killed_run);
    const int64_t start = (user - 1) * kUserLength;
    ASSERT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) ==
                RemovedUserRecord(listed).substr(0, boundary) + listed.substr(boundary));

    const std::string newcomer = UserRecordBytes({"Newcomer", 10, DaysAgo(0)}, 9100);
    const std::string users = bbs.UserFile();
    ChildRunOptions options;
    options.directory = bbs.main;
    options.args = BatchArgs(5);  // lists nobody: only the mend writes
    options.in_child = [&] {
      ActAfterRead(users, start, kUserLength, 1, [&] { WriteRaw(users, newcomer, start); });
    };
    const ChildRunResult next = RunEntryInChild(PurgeMain, options);
    ASSERT_EQ(next.exit_status, 0) << next.output;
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
  ASSERT_EQ(retiring.exit_status, 0) << retiring.output;
  ASSERT_TRUE(RecordOf(ReadWholeFile(bbs.UserFile()), user) == removed);
  const ProgramRun retired = bbs.Run({"NETWORKID=1", "/RESTORE", "/LIST"});
  ASSERT_NE(retired.output.find("tpurg.jnl was retired"), std::string::npos) << retired.output;
  // A fatal end leaves its trace log, whose name the next run would wait for.
  for (const std::string& log : bbs.TraceLogs()) ::unlink((bbs.main + "/" + log).c_str());

  std::string users = ReadWholeFile(bbs.UserFile());
  users.replace(static_cast<size_t>((user - 1) * kUserLength), static_cast<size_t>(kUserLength),
                half);
  WriteWholeFile(bbs.UserFile(), users);
  const ProgramRun preview = bbs.Run(With(BatchArgs(5), "/LIST"));
  ASSERT_EQ(preview.exit_status, 0) << preview.output;
  EXPECT_EQ(preview.output.find("half removed"), std::string::npos) << preview.output;
  const ProgramRun next = bbs.Run(BatchArgs(5));
  ASSERT_EQ(next.exit_status, 0) << next.output;
  EXPECT_TRUE(ReadWholeFile(bbs.UserFile()) == users) << "the mend wrote the slot";
}
