// The BBS keeps delivering mail while a group is removed: to users it sees
// active, which a listed user is until the purge frees the slot. Mail that
// arrives after the group's mail was flagged and before the slot is freed,
// appended or written over an old record, must not end up live in a free
// slot, however the run ends. These runs play the BBS at one chosen moment:
// PurgeMain runs in a forked child whose pwrite, when the purge frees a
// chosen user's slot, first does what the BBS would do right then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/child_purge_run.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"

using namespace tarn;

namespace {

constexpr int kUsers = 30;
constexpr int kMail = 150;
constexpr size_t kUserLength = 1048;
constexpr size_t kMailLength = 582;

bool Qualifies(int n) {
  return n % 2 == 1 && n % 9 != 0;
}

int NextListed(int n) {
  for (int next = n + 1; next <= kUsers; ++next) {
    if (Qualifies(next)) return next;
  }
  return 0;
}

BbsTree LiveTree() {
  BbsTree tree;
  for (int n = 1; n <= kUsers; ++n) {
    tree.Users.push_back({"Caller " + std::to_string(n), static_cast<int16_t>(n % 9 == 0 ? 90 : 10),
                          n % 2 == 1 ? DaysAgo(500) : DaysAgo(20)});
  }
  for (int j = 1; j <= kMail; ++j) {
    // Every tenth record is old deleted mail, which the BBS may write over.
    tree.Mail.push_back({(j * 13) % kUsers + 1, static_cast<int16_t>(j % 10 == 0), "Note"});
  }
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

int32_t Owner(const std::string& record) {
  uint32_t owner = 0;
  for (int i = 3; i >= 0; --i) owner = owner << 8 | static_cast<uint8_t>(record[4 + i]);
  return static_cast<int32_t>(owner);
}

bool Flagged(const std::string& record) {
  return record[332] == 1 && record[333] == 0;
}

bool FreeSlot(const std::string& record) {
  return static_cast<uint8_t>(record[373]) == 0 && static_cast<uint8_t>(record[374]) == 0;
}

std::string At(const std::string& file, size_t length, size_t number) {
  return file.substr((number - 1) * length, length);
}

// What the BBS does when the purge frees the slot of user `at`.
struct BbsMoment {
  const char* What;
  int At;
  bool AppendForNext = false;   // mail appended for the next listed user
  bool RewriteForNext = false;  // an old deleted record written over as mail for that user
  bool NewUserInSlot = false;   // right after the write, a new user takes the slot, gets mail
  bool CallInNext = false;      // the next listed user calls in and deletes one of their mails
  bool FailAfterNext = false;   // freeing the listed user after the next fails with EIO
  bool Interrupt = false;       // SIGTERM arrives
  int GroupSize = kDefaultRemovalGroupSize;  // the program's own: all in one group
  int Status = 0;
};

// The mail records the BBS writes.
std::string Delivered(int user) {
  return MailRecordBytes({user, 0, "Just delivered"}, 9001);
}
std::string WrittenOver(int user) {
  return MailRecordBytes({user, 0, "Over an old one"}, 9002);
}
std::string DeletedOnTheCall(int user) {
  return MailRecordBytes({user, 1, "Read and deleted"}, 9003);
}
std::string Welcome(int user) {
  return MailRecordBytes({user, 0, "Welcome"}, 9004);
}

// The child's side: set before the run, read by the pwrite below.
struct Play {
  BbsMoment Moment;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string UserPath, MailPath;
  std::string NewUser;                      // the record a newcomer writes into the slot
  std::string CalledIn;                     // the next listed user's record after the call
  size_t Rewritten = 0, DeletedByCall = 0;  // mail records written over
  bool Played = false;
};
Play play;

void RawPwrite(const std::string& path, const std::string& bytes, off_t offset) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || platform::RealHostCalls().pwrite(fd, bytes.data(), bytes.size(), offset) !=
                    static_cast<ssize_t>(bytes.size())) {
    _exit(124);
  }
  ::close(fd);
}

void RawAppend(const std::string& path, const std::string& bytes) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  RawPwrite(path, bytes, st.st_size);
}

ssize_t PlayingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  struct stat st {};
  // A slot is freed by one write of the bytes that change, inside it.
  const bool slot = ::fstat(fd, &st) == 0 && st.st_dev == play.Device && st.st_ino == play.Inode &&
                    count <= kUserLength;
  const int user = static_cast<int>(offset / static_cast<off_t>(kUserLength)) + 1;
  const BbsMoment& m = play.Moment;
  const int next = NextListed(m.At);
  if (slot && m.FailAfterNext && user == NextListed(next)) {
    errno = EIO;
    return -1;
  }
  const bool now = slot && user == m.At && !play.Played;
  if (now) {
    play.Played = true;
    if (m.AppendForNext) RawAppend(play.MailPath, Delivered(next));
    if (m.RewriteForNext) {
      RawPwrite(play.MailPath, WrittenOver(next),
                static_cast<off_t>((play.Rewritten - 1) * kMailLength));
    }
    if (m.CallInNext) {
      RawPwrite(play.UserPath, play.CalledIn, static_cast<off_t>((next - 1) * kUserLength));
      RawPwrite(play.MailPath, DeletedOnTheCall(next),
                static_cast<off_t>((play.DeletedByCall - 1) * kMailLength));
    }
    if (m.Interrupt) ::raise(SIGTERM);
  }
  const ssize_t written = platform::RealHostCalls().pwrite(fd, buffer, count, offset);
  if (now && m.NewUserInSlot) {
    RawPwrite(play.UserPath, play.NewUser, offset);
    RawAppend(play.MailPath, Welcome(user));
  }
  return written;
}

// The first record of `user` in the mail as laid out, live or deleted as asked.
size_t MailOf(const std::string& mail, int user, bool deleted) {
  for (size_t j = 1; j * kMailLength <= mail.size(); ++j) {
    const std::string record = At(mail, kMailLength, j);
    if (Owner(record) == user && Flagged(record) == deleted) return j;
  }
  return 0;
}

}  // namespace

TEST(LiveMail, MailDeliveredWhileAGroupIsRemovedNeverEndsLiveInAFreeSlot) {
  const BbsMoment moments[] = {
      {.What = "mail appended for the next user of the group", .At = 3, .AppendForNext = true},
      {.What = "an old record written over as mail for the next user",
       .At = 5,
       .RewriteForNext = true},
      {.What = "a new user takes the freed slot and gets mail at once",
       .At = 7,
       .AppendForNext = true,
       .NewUserInSlot = true},
      {.What = "the run stops with a failed write after the next user's slot",
       .At = 11,
       .AppendForNext = true,
       .RewriteForNext = true,
       .FailAfterNext = true,
       .Status = 2},
      {.What = "the run is stopped with SIGTERM, between two groups",
       .At = 13,
       .AppendForNext = true,
       .RewriteForNext = true,
       .Interrupt = true,
       .GroupSize = 4,
       .Status = 1},
      {.What = "the next user calls in and deletes a mail of their own",
       .At = 3,
       .CallInNext = true},
  };
  for (const BbsMoment& m : moments) {
    SCOPED_TRACE(m.What);
    BbsFixture bbs(LiveTree());
    const std::string users_before = ReadWholeFile(bbs.UserFile());
    const std::string mail_before = ReadWholeFile(bbs.MailFile());
    const int next = NextListed(m.At);
    play = Play{};
    play.Moment = m;
    play.UserPath = bbs.UserFile();
    play.MailPath = bbs.MailFile();
    play.NewUser = UserRecordBytes({"Newcomer", 10, DaysAgo(0)}, 700);
    play.CalledIn = UserRecordBytes({"Caller " + std::to_string(next), 10, DaysAgo(0)}, next);
    play.Rewritten = MailOf(mail_before, Owner(At(mail_before, kMailLength, 10)), true);
    play.DeletedByCall = MailOf(mail_before, next, false);
    ASSERT_GT(play.Rewritten, 0u);
    ASSERT_TRUE(!m.CallInNext || play.DeletedByCall > 0);
    struct stat st {};
    ASSERT_EQ(::stat(bbs.UserFile().c_str(), &st), 0);
    play.Device = st.st_dev;
    play.Inode = st.st_ino;

    ChildRunOptions options;
    options.Directory = bbs.Main;
    options.Args = BatchArgs();
    options.InChild = [&] {
      ChildPurgeRun().GroupSize = m.GroupSize;
      platform::Host.pwrite = PlayingPwrite;
    };
    const ChildRunResult run = RunEntryInChild(ChildPurgeMain, options);
    EXPECT_EQ(run.ExitStatus, m.Status) << run.Output;

    // Every mail record as the BBS last wrote it.
    std::map<size_t, std::string> written;
    size_t end = mail_before.size() / kMailLength;
    if (m.AppendForNext) written[++end] = Delivered(next);
    if (m.RewriteForNext) written[play.Rewritten] = WrittenOver(next);
    if (m.CallInNext) written[play.DeletedByCall] = DeletedOnTheCall(next);
    if (m.NewUserInSlot) written[++end] = Welcome(m.At);

    const std::string users = ReadWholeFile(bbs.UserFile());
    const std::string mail = ReadWholeFile(bbs.MailFile());
    ASSERT_EQ(mail.size(), mail_before.size() + (m.AppendForNext + m.NewUserInSlot) * kMailLength);
    // Freed by the run and free at the end; the slot a newcomer took was
    // freed too, so its old mail may be flagged, but the newcomer's is theirs.
    std::set<int> freed, removed;
    for (int n = 1; n <= kUsers; ++n) {
      const std::string is = At(users, kUserLength, n);
      const std::string was = At(users_before, kUserLength, n);
      if (m.NewUserInSlot && n == m.At) {
        EXPECT_EQ(is, play.NewUser) << "the newcomer's record";
        removed.insert(n);
      } else if (m.CallInNext && n == next) {
        EXPECT_EQ(is, play.CalledIn) << "a user who called in stays";
      } else if (is != was) {
        ASSERT_TRUE(Qualifies(n) && FreeSlot(is)) << "user " << n;
        freed.insert(n);
        removed.insert(n);
      }
    }
    EXPECT_GT(freed.size(), 2u);
    int live_in_freed = 0;
    for (size_t j = 1; j * kMailLength <= mail.size(); ++j) {
      const std::string is = At(mail, kMailLength, j);
      const std::string was = written.count(j) ? written[j] : At(mail_before, kMailLength, j);
      const int owner = Owner(was);
      if (freed.count(owner) && !Flagged(is)) ++live_in_freed;
      if (is == was) continue;
      std::string flagged = was;
      flagged[332] = 1;
      flagged[333] = 0;
      EXPECT_TRUE(is == flagged &&
                  (freed.count(owner) || (removed.count(owner) && !written.count(j))))
          << "mail " << j << " of user " << owner << " changed beyond the flag of a freed slot";
    }
    EXPECT_EQ(live_in_freed, 0) << "live mail records in freed slots";
    if (m.CallInNext) {
      EXPECT_EQ(At(mail, kMailLength, play.DeletedByCall), written[play.DeletedByCall])
          << "the mail the user deleted on the call came back to life";
    }
  }
}
