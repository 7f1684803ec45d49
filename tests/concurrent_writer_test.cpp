// The BBS keeps running while the purge works on its files: callers log in,
// which rewrites their user record, and mail arrives, which appends to
// email.dat. None of those changes may be lost, and a user who called in
// after being listed must not be removed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tarn/purge/purge_run.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/records/bbs_records.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"
#include "tarn/tests/support/purge_invariants.h"

using namespace tarn;

namespace {

constexpr size_t kUserLength = user_record::kLength;
constexpr size_t kMailLength = mail_record::kLength;

std::string Record(const std::string& file, size_t length, size_t number) {
  return file.substr((number - 1) * length, length);
}

// A user calling in: the BBS writes the whole record back with today's date
// as the last call and one more call in a counter of its own.
std::string CalledIn(std::string record, int calls) {
  const std::string today = DaysAgo(0);
  record.replace(user_record::kLastCall.Offset, user_record::kLastCall.Width, today);
  record[600] = static_cast<char>(calls);
  return record;
}

void WriteAt(int fd, const std::string& bytes, size_t offset) {
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
}

struct Child {
  pid_t Pid = -1;
  bool Ended = false;  // already waited for, ending with `Status`
  int Status = 0;
  int Input = -1;   // the child's standard input, -1 when not kept
  int Output = -1;  // its standard output and error
};

Child StartTpurg(const std::string& directory, const std::vector<std::string>& args,
                 bool keep_input) {
  const StartedProgram started = StartProgram(TpurgBinary(), args, directory);
  Child child;
  child.Pid = started.Pid;
  child.Input = started.Input;
  child.Output = started.Output;
  if (!keep_input) {
    close(child.Input);
    child.Input = -1;
  }
  return child;
}

// Reads what is there, waiting up to `timeout_ms` for the first byte; false
// at the end of the output.
bool ReadSome(int fd, std::string& into, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

int Finish(Child& child, std::string& output) {
  if (child.Input >= 0) close(child.Input);
  while (ReadSome(child.Output, output, 60000)) {
  }
  close(child.Output);
  int status = child.Status;
  if (!child.Ended) waitpid(child.Pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool MailFileOpenIn(pid_t pid) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fd_dir.c_str());
  if (!dir) return false;
  bool open = false;
  while (dirent* entry = readdir(dir)) {
    char target[4096];
    const std::string link = fd_dir + "/" + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 &&
        std::string(target, static_cast<size_t>(n)).find("email.dat") != std::string::npos) {
      open = true;
    }
  }
  closedir(dir);
  return open;
}

BbsTree ManyOldUsers(int users, int mail) {
  BbsTree tree;
  for (int n = 1; n <= users; ++n) {
    TreeUser user{"Member " + std::to_string(n), static_cast<int16_t>(n % 10 == 0 ? 255 : 10),
                  DaysAgo(400 + n % 500)};
    tree.Users.push_back(user);
  }
  for (int j = 1; j <= mail; ++j) {
    tree.Mail.push_back({(j * 31) % (users + 1), 0, "Letter " + std::to_string(j)});
  }
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

bool Qualifies(int n) {
  return n % 10 != 0;  // the others are sysops, above /MAXSECURITY=
}

const std::vector<std::string> kBatch = BatchArgs();

// What the other process did, for the checks afterwards.
struct BbsChanges {
  std::map<size_t, std::string> Users;  // record number: the bytes it wrote last
  std::vector<std::string> Appended;    // mail records, in order
  std::map<size_t, std::string> Mail;   // mail records written in place: the bytes last written
};

// Checks the files after a run during which the BBS made `changes`: its
// user records are there as it wrote them, its mail is there (the purge may
// only have set the deleted flag of a listed user's mail), the untouched
// users were dealt with by the purge, and no other byte changed.
void ExpectNothingLost(const std::string& users_before, const std::string& mail_before,
                       const BbsFixture& bbs, const BbsChanges& changes,
                       const std::set<size_t>& may_remove, int* lost) {
  const std::string users = ReadWholeFile(bbs.UserFile());
  const std::string mail = ReadWholeFile(bbs.MailFile());
  ASSERT_EQ(users.size(), users_before.size());
  ASSERT_EQ(mail.size(), mail_before.size() + changes.Appended.size() * kMailLength)
      << "appended mail lost";
  std::set<size_t> removed;
  for (size_t n = 1; n * kUserLength <= users.size(); ++n) {
    const std::string is = Record(users, kUserLength, n);
    if (auto change = changes.Users.find(n); change != changes.Users.end()) {
      if (is != change->second) {
        ++*lost;
        ADD_FAILURE() << "user " << n << " called in during the run, but "
                      << (is == RemovedUserRecord(change->second) ? "was removed anyway"
                          : is == RemovedUserRecord(Record(users_before, kUserLength, n))
                              ? "its record was overwritten with the removed old record"
                              : "its record was overwritten");
      }
      continue;
    }
    const std::string was = Record(users_before, kUserLength, n);
    if (is == RemovedUserRecord(was) && may_remove.count(n)) {
      removed.insert(n);
    } else {
      EXPECT_EQ(is, was) << "user " << n;
    }
  }
  const size_t whole = mail_before.size() / kMailLength;
  for (size_t j = 1; j * kMailLength <= mail.size(); ++j) {
    const std::string is = Record(mail, kMailLength, j);
    const std::string was = changes.Mail.count(j) ? changes.Mail.at(j)
                            : j <= whole          ? Record(mail_before, kMailLength, j)
                                                  : changes.Appended[j - whole - 1];
    const int32_t owner = MailOwner(was);
    if (is == was) {
      EXPECT_FALSE(j <= whole && removed.count(static_cast<size_t>(owner)))
          << "mail " << j << " of removed user " << owner << " is not flagged";
      continue;
    }
    if (is != FlaggedMailRecord(was) || !may_remove.count(static_cast<size_t>(owner))) {
      ++*lost;
      ADD_FAILURE() << "mail " << j << " of user " << owner << " changed";
    }
  }
}

}  // namespace

// A batch run on a BBS of `users` users, of whom `Qualifies` ones are listed,
// stopped again and again (SIGSTOP) at whatever instruction it has reached.
// At each stop `bbs_turn` acts as the BBS: it is told the lowest listed user
// whose record is not yet free and not already changed by the BBS, which is
// the user the purge is removing or about to remove, and whether the purge
// has email.dat open (it then is inside that user's mail pass).
struct StopAndGoRun {
  StopAndGoRun(int users, int mail) : Bbs(ManyOldUsers(users, mail)), Users(users) {
    UsersBefore = ReadWholeFile(Bbs.UserFile());
    MailBefore = ReadWholeFile(Bbs.MailFile());
    for (size_t n = 1; n <= static_cast<size_t>(users); ++n) {
      if (Qualifies(static_cast<int>(n))) MayRemove.insert(n);
    }
  }

  template <typename Turn>
  void Run(Turn bbs_turn) {
    UsersFd = open(Bbs.UserFile().c_str(), O_RDWR | O_CLOEXEC);
    MailFd = open(Bbs.MailFile().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    MailInPlaceFd = open(Bbs.MailFile().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(UsersFd, 0);
    ASSERT_GE(MailFd, 0);
    ASSERT_GE(MailInPlaceFd, 0);
    Child purge = StartTpurg(Bbs.Main, kBatch, false);
    for (;;) {
      // The output is drained so the purge never waits on a full pipe.
      if (!ReadSome(purge.Output, Output, 0)) break;
      if (kill(purge.Pid, SIGSTOP) != 0) break;
      // The stop takes effect some time after kill() returns; only once
      // waitpid has seen it is the purge really standing still.
      int status = 0;
      if (waitpid(purge.Pid, &status, WUNTRACED) != purge.Pid) break;
      if (!WIFSTOPPED(status)) {
        purge.Ended = true;
        purge.Status = status;
        break;
      }
      ++Stops;
      bbs_turn(CurrentRemoval(), MailFileOpenIn(purge.Pid));
      kill(purge.Pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(PauseMicroseconds));
    }
    close(UsersFd);
    close(MailFd);
    close(MailInPlaceFd);
    ASSERT_EQ(Finish(purge, Output), 0) << Output;
  }

  // Removals go in record order, so the search goes on from the last one.
  size_t CurrentRemoval() {
    std::string now(UsersBefore.size(), '\0');
    if (pread(UsersFd, now.data(), now.size(), 0) != static_cast<ssize_t>(now.size())) return 0;
    for (; Removing <= static_cast<size_t>(Users); ++Removing) {
      const std::string_view slot = std::string_view(now).substr((Removing - 1) * kUserLength);
      const bool free_slot = SecurityLevel(slot) == 0 && slot[user_record::kHandle.Offset] == ' ';
      if (MayRemove.count(Removing) && !Changes.Users.count(Removing) && !free_slot) break;
    }
    return Removing;
  }

  // A user calling in: the BBS writes the user's whole record.
  void CallIn(size_t n, int calls) {
    Changes.Users[n] = CalledIn(Record(UsersBefore, kUserLength, n), calls);
    WriteAt(UsersFd, Changes.Users[n], (n - 1) * kUserLength);
  }

  void PostMail(int32_t owner, int serial) {
    const std::string letter = MailRecordBytes({owner, 0, "New letter"}, 100000 + serial);
    ASSERT_EQ(write(MailFd, letter.data(), kMailLength), static_cast<ssize_t>(kMailLength));
    Changes.Appended.push_back(letter);
  }

  // Whether the BBS, looking now, sees user `n`'s slot taken.
  bool SeesActive(size_t n) {
    std::string now(kUserLength, '\0');
    const off_t at = static_cast<off_t>((n - 1) * kUserLength);
    return pread(UsersFd, now.data(), now.size(), at) == static_cast<ssize_t>(now.size()) &&
           SecurityLevel(now) > 0;
  }

  // The BBS gives the deleted mail record `j` to a new letter; false when
  // the record is not deleted now.
  bool WriteMailOver(size_t j, int32_t owner, int serial) {
    std::string now(kMailLength, '\0');
    const off_t at = static_cast<off_t>((j - 1) * kMailLength);
    if (pread(MailInPlaceFd, now.data(), now.size(), at) != static_cast<ssize_t>(now.size()) ||
        !IsFlaggedMail(now)) {
      return false;
    }
    const std::string letter =
        MailRecordBytes({owner, 0, "In a deleted one's place"}, 200000 + serial);
    WriteAt(MailInPlaceFd, letter, static_cast<size_t>(at));
    Changes.Mail[j] = letter;
    return true;
  }

  BbsFixture Bbs;
  int Users;
  std::string UsersBefore, MailBefore, Output;
  std::set<size_t> MayRemove;
  BbsChanges Changes;
  int UsersFd = -1, MailFd = -1, MailInPlaceFd = -1, Stops = 0;
  int PauseMicroseconds = 500;  // how long the purge runs between two stops
  size_t Removing = 1;
};

int KeptAsChanged(const std::string& output) {
  const size_t at = output.find("kept as changed: ");
  return at == std::string::npos ? 0 : std::stoi(output.substr(at + 17));
}

// While the purge runs, users call in: some a little ahead of the purge (it
// may have read their record already, so only its re-read before the
// removal can notice), some far ahead, some it has passed; and mail arrives
// for all kinds of users. The stops fall at any instruction, inside
// removals too; only the user being removed at that moment is left alone
// here (the next test is about that one). How far the purge gets between
// two stops is the scheduler's choice: on a busy machine a run sees fewer
// stops, so runs follow one another, each checked in full, until the BBS
// has made enough changes and caught a user between listing and removal.
TEST(ConcurrentBbs, BatchRunLosesNoChangeOfTheRunningBbs) {
  constexpr int kMostRuns = 20;
  size_t rewritten = 0, appended = 0;
  int runs = 0, stops = 0, kept = 0, lost = 0;
  while (runs < kMostRuns && (rewritten <= 100 || kept == 0)) {
    SCOPED_TRACE("run " + std::to_string(runs));
    ++runs;
    StopAndGoRun run(3000, 6000);
    int serial = 0;
    run.Run([&](size_t removing, bool) {
      ++serial;
      const std::vector<long> offsets = {1 + serial % 7, 8 + serial * 37 % 250, 300 + serial % 900,
                                         -1 - serial * 53 % 400};
      for (const long offset : offsets) {
        const long n = static_cast<long>(removing) + offset;
        if (n < 1 || n > run.Users || run.Changes.Users.count(static_cast<size_t>(n))) continue;
        run.CallIn(static_cast<size_t>(n), 1 + serial % 100);
      }
      run.PostMail(static_cast<int32_t>(serial * 13 % run.Users + 1), serial);
    });
    if (HasFatalFailure()) return;
    ExpectNothingLost(run.UsersBefore, run.MailBefore, run.Bbs, run.Changes, run.MayRemove, &lost);
    rewritten += run.Changes.Users.size();
    appended += run.Changes.Appended.size();
    stops += run.Stops;
    kept += KeptAsChanged(run.Output);
  }
  ASSERT_GT(rewritten, 100u) << stops << " stops in " << runs << " runs";
  EXPECT_GT(kept, 0) << "no user was caught between listing and removal";
  std::printf(
      "concurrent batch run: %d runs, %d stops, %zu user records rewritten, %zu mail records "
      "appended, %d users kept as changed; changes lost: %d\n",
      runs, stops, rewritten, appended, kept, lost);
}

// A user calls in while the purge is flagging that very user's mail. The
// user must stay, with the mail as it was.
TEST(ConcurrentBbs, AUserWhoCallsInDuringTheirRemovalIsKept) {
  StopAndGoRun run(1500, 30000);
  run.Run([&](size_t removing, bool in_mail_pass) {
    if (in_mail_pass && removing <= static_cast<size_t>(run.Users)) run.CallIn(removing, 1);
  });
  ASSERT_FALSE(run.Changes.Users.empty())
      << "the purge was never caught in a mail pass (" << run.Stops << " stops)";
  int lost = 0;
  ExpectNothingLost(run.UsersBefore, run.MailBefore, run.Bbs, run.Changes, run.MayRemove, &lost);
  // Their record changed before the purge freed the slot, so the flags the
  // purge set on their mail must be undone too.
  const std::string mail = ReadWholeFile(run.Bbs.MailFile());
  int mail_lost = 0;
  for (size_t j = 1; j * kMailLength <= run.MailBefore.size(); ++j) {
    const std::string was = Record(run.MailBefore, kMailLength, j);
    if (run.Changes.Users.count(static_cast<size_t>(MailOwner(was))) &&
        Record(mail, kMailLength, j) != was) {
      ++mail_lost;
    }
  }
  EXPECT_EQ(mail_lost, 0) << "mail records of users who called in during their removal were "
                             "left flagged as deleted";
  std::printf(
      "call-ins during a removal: %zu made in %d stops; users removed anyway: %d, mail "
      "records left flagged: %d\n",
      run.Changes.Users.size(), run.Stops, lost, mail_lost);
}

// Interactive mode with a sysop who takes time over each answer, the answers
// coming through a pipe. While a prompt waits the BBS calls that very user
// in, calls in a user further down the file, rewrites a user already passed
// and posts mail.
TEST(ConcurrentBbs, InteractiveRunWithSlowAnswersKeepsUsersWhoCalledInMeanwhile) {
  constexpr int kUsers = 90;
  BbsFixture bbs(ManyOldUsers(kUsers, 400));
  const std::string users_before = ReadWholeFile(bbs.UserFile());
  const std::string mail_before = ReadWholeFile(bbs.MailFile());
  const int users_fd = open(bbs.UserFile().c_str(), O_RDWR | O_CLOEXEC);
  const int mail_fd = open(bbs.MailFile().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(users_fd, 0);
  ASSERT_GE(mail_fd, 0);

  Child purge = StartTpurg(
      bbs.Main, {"NETWORKID=1", "/INTERACTIVE", "/NOTCALLED=365", "/MAXSECURITY=20"}, true);
  BbsChanges changes;
  std::set<size_t> answered_yes, called_at_prompt;
  std::string output;
  size_t seen = 0;
  int prompts = 0;
  // A prompt is a list line of a "Member n" that has no answer after it yet.
  while (ReadSome(purge.Output, output, 20000)) {
    const size_t line_start = output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1;
    if (line_start < seen || output.compare(line_start, 7, "Member ") != 0) continue;
    const std::string line = output.substr(line_start);
    if (line.size() < 62) continue;
    seen = output.size();
    const size_t n = std::stoul(line.substr(7));
    ++prompts;
    if (n % 3 == 0) {
      // The user being asked about calls in while the sysop thinks.
      changes.Users[n] = CalledIn(Record(users_before, kUserLength, n), 1);
      WriteAt(users_fd, changes.Users[n], (n - 1) * kUserLength);
      called_at_prompt.insert(n);
    }
    if (n + 7 <= kUsers && !changes.Users.count(n + 7)) {
      changes.Users[n + 7] = CalledIn(Record(users_before, kUserLength, n + 7), 2);
      WriteAt(users_fd, changes.Users[n + 7], (n + 6) * kUserLength);
    }
    const std::string letter =
        MailRecordBytes({static_cast<int32_t>(n % kUsers + 1), 0, "While asked"}, 5000 + n);
    ASSERT_EQ(write(mail_fd, letter.data(), kMailLength), static_cast<ssize_t>(kMailLength));
    changes.Appended.push_back(letter);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool yes = n % 4 != 1;
    if (yes) answered_yes.insert(n);
    ASSERT_EQ(write(purge.Input, yes ? "y" : "n", 1), 1);
  }
  close(users_fd);
  close(mail_fd);
  ASSERT_EQ(Finish(purge, output), 0) << output;
  ASSERT_GT(prompts, 20) << output;

  int lost = 0;
  ExpectNothingLost(users_before, mail_before, bbs, changes, answered_yes, &lost);
  const std::string users = ReadWholeFile(bbs.UserFile());
  int kept_lines = 0;
  for (const size_t n : answered_yes) {
    if (changes.Users.count(n)) continue;
    EXPECT_EQ(Record(users, kUserLength, n),
              RemovedUserRecord(Record(users_before, kUserLength, n)))
        << "user " << n << " was answered Y";
  }
  for (const size_t n : called_at_prompt) {
    const std::string handle = "Member " + std::to_string(n);
    const size_t at = output.find(handle + " ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = output.substr(at, output.find('\n', at) - at);
    if (answered_yes.count(n)) {
      EXPECT_NE(line.find("Y kept"), std::string::npos) << line;
      kept_lines += line.find("Y kept") != std::string::npos;
    }
  }
  std::printf(
      "interactive run with slow answers: %d prompts, %zu user records rewritten, %zu "
      "mail records appended, %d users kept on the prompt; changes lost: %d\n",
      prompts, changes.Users.size(), changes.Appended.size(), kept_lines, lost);
}

namespace {

// A BBS write that lands outside the program's host-call table.
void WriteRaw(const std::string& path, const std::string& bytes, size_t offset) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
                    static_cast<ssize_t>(bytes.size())) {
    _exit(124);
  }
  close(fd);
}

}  // namespace

// The question may stand for minutes, so the record is read again right
// after the sysop's Y, before any mail is flagged: a user who called in
// meanwhile keeps the mail untouched on the disk the whole time, and a
// letter the BBS writes back on that call (the user reads it) stays live.
// PurgeMain runs in a forked child: the user calls in right after the pass
// has read the record, and the BBS writes the letter back, as it finds it
// on the disk, at the next reading of the record.
TEST(ConcurrentBbs, AUserWhoCallsInWhileAskedHasNoMailFlaggedMeanwhile) {
  BbsTree tree;
  tree.Users = {{"Stays Here", 10, DaysAgo(5)}, {"Asked About", 10, DaysAgo(500)}};
  tree.Mail = {{2, 0, "Read on the call"}, {1, 0, "b"}, {2, 0, "c"}};
  tree.Networks = {{4, "FIDO", ""}};
  BbsFixture bbs(tree);
  const std::string users_before = ReadWholeFile(bbs.UserFile());
  const std::string mail_before = ReadWholeFile(bbs.MailFile());
  const std::string called_in = CalledIn(Record(users_before, kUserLength, 2), 1);

  ChildRunOptions options;
  options.Directory = bbs.Main;
  options.Args = {"NETWORKID=1", "/INTERACTIVE", "/NOTCALLED=365", "/MAXSECURITY=20"};
  options.Input = "y";
  const std::string users_path = bbs.UserFile(), mail_path = bbs.MailFile();
  options.InChild = [&] {
    ActAfterRead(users_path, kUserLength, kUserLength, 1, [&] {
      WriteRaw(users_path, called_in, kUserLength);
      ActAfterRead(users_path, kUserLength, kUserLength, 1, [&] {
        std::string letter = Record(ReadWholeFile(mail_path), kMailLength, 1);
        ++letter[mail_record::kTimesRead.Offset];
        WriteRaw(mail_path, letter, 0);
      });
    });
  };
  const ChildRunResult run = RunEntryInChild(PurgeMain, options);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("Y kept"), std::string::npos) << run.Output;
  EXPECT_TRUE(Record(ReadWholeFile(bbs.UserFile()), kUserLength, 2) == called_in);
  std::string read_letter = Record(mail_before, kMailLength, 1);
  ++read_letter[mail_record::kTimesRead.Offset];
  const std::string mail = ReadWholeFile(bbs.MailFile());
  EXPECT_TRUE(Record(mail, kMailLength, 1) == read_letter)
      << "the letter read on the call is deleted, or the BBS never wrote it";
  EXPECT_TRUE(mail.substr(kMailLength) == mail_before.substr(kMailLength));
}

// A /BACKUP run reads each slot again right before the journal takes its
// record: a user who called in since being listed is kept there, with the
// mail put back, and the journal never names the user, so no restore can
// put back the record as listed over the call.
TEST(ConcurrentBbs, AUserWhoCallsInBeforeTheJournalTakesTheSlotIsNeverJournaled) {
  BbsTree tree;
  tree.Users = {
      {"Stays Here", 10, DaysAgo(5)}, {"Calls In", 10, DaysAgo(500)}, {"Goes", 10, DaysAgo(500)}};
  tree.Mail = {{2, 0, "kept for the caller"}, {3, 0, "b"}, {1, 0, "c"}};
  tree.Networks = {{4, "FIDO", ""}};
  BbsFixture bbs(tree);
  const std::string users_before = ReadWholeFile(bbs.UserFile());
  const std::string mail_before = ReadWholeFile(bbs.MailFile());
  const std::string called_in = CalledIn(Record(users_before, kUserLength, 2), 1);

  ChildRunOptions options;
  options.Directory = bbs.Main;
  options.Args = {"NETWORKID=1", "/BATCH", "/BACKUP", "/NOTCALLED=365", "/MAXSECURITY=20"};
  const std::string users_path = bbs.UserFile();
  // Right after the pass has read the record.
  options.InChild = [&] {
    ActAfterRead(users_path, kUserLength, kUserLength, 1,
                 [&] { WriteRaw(users_path, called_in, kUserLength); });
  };
  const ChildRunResult run = RunEntryInChild(PurgeMain, options);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("changed, kept"), std::string::npos) << run.Output;
  const std::string users = ReadWholeFile(bbs.UserFile());
  EXPECT_TRUE(Record(users, kUserLength, 2) == called_in);
  EXPECT_EQ(Record(users, kUserLength, 3)[user_record::kSecurityLevel.Offset], 0);
  const std::string mail = ReadWholeFile(bbs.MailFile());
  EXPECT_TRUE(Record(mail, kMailLength, 1) == Record(mail_before, kMailLength, 1))
      << "the caller's letter stays deleted";
  const std::string journal = ReadWholeFile(bbs.Data + "/tpurg.jnl");
  const JournalReading reading = ReadJournal(reinterpret_cast<const uint8_t*>(journal.data()),
                                             static_cast<int64_t>(journal.size()));
  ASSERT_TRUE(reading.Damage.empty()) << reading.Damage;
  std::set<int64_t> named;
  for (const JournaledUser& user : reading.Users) named.insert(user.Record);
  EXPECT_EQ(named, (std::set<int64_t>{3}));
}

namespace {

// Mail records whose owner's slot this run freed, that are not flagged
// deleted: the slot's next user would read them.
int LiveMailInFreedSlots(const StopAndGoRun& run) {
  const std::string users = ReadWholeFile(run.Bbs.UserFile());
  const std::string mail = ReadWholeFile(run.Bbs.MailFile());
  int live = 0;
  for (size_t j = 1; j * kMailLength <= mail.size(); ++j) {
    const std::string record = Record(mail, kMailLength, j);
    const int32_t owner = MailOwner(record);
    if (owner < 1 || owner > run.Users || IsFlaggedMail(record)) continue;
    const std::string is = Record(users, kUserLength, static_cast<size_t>(owner));
    if (is == RemovedUserRecord(Record(run.UsersBefore, kUserLength, static_cast<size_t>(owner)))) {
      ++live;
    }
  }
  return live;
}

}  // namespace

// The BBS delivers mail, at random moments, to users it sees active at that
// moment: often to the very users the purge is about to free, whose mail the
// purge flagged a moment ago, by appending a record or by giving a deleted
// record to the new letter. Whatever it delivered while a slot was still
// taken must be flagged by the time the run ends: no freed slot may own live
// mail. Many runs, each stopped and continued again and again at random.
TEST(ConcurrentBbs, MailDeliveredToUsersSeenActiveNeverEndsLiveInAFreedSlot) {
  constexpr int kRuns = 24;
  int deliveries = 0, in_place = 0, to_freed = 0, live_in_freed = 0, lost = 0, stops = 0;
  for (int r = 0; r < kRuns; ++r) {
    SCOPED_TRACE("run " + std::to_string(r));
    std::mt19937 random(20261222u + static_cast<unsigned>(r));
    StopAndGoRun run(700, 1400);
    int serial = 0;
    run.Run([&](size_t removing, bool) {
      run.PauseMicroseconds = 50 + static_cast<int>(random() % 950);
      if (random() % 4 == 0) return;  // the BBS is busy with something else
      std::vector<size_t> to;
      for (size_t n = removing; n < removing + 6 && n <= static_cast<size_t>(run.Users); ++n) {
        if (random() % 2 == 0) to.push_back(n);
      }
      to.push_back(1 + random() % static_cast<size_t>(run.Users));
      for (const size_t n : to) {
        if (!run.SeesActive(n)) continue;
        ++serial;
        const int32_t owner = static_cast<int32_t>(n);
        const size_t j = 1 + random() % (run.MailBefore.size() / kMailLength);
        if (random() % 3 == 0 && run.WriteMailOver(j, owner, serial)) {
          ++in_place;
        } else {
          run.PostMail(owner, serial);
        }
        ++deliveries;
      }
    });
    stops += run.Stops;
    ExpectNothingLost(run.UsersBefore, run.MailBefore, run.Bbs, run.Changes, run.MayRemove, &lost);
    const std::string users = ReadWholeFile(run.Bbs.UserFile());
    for (const std::string& letter : run.Changes.Appended) {
      const size_t owner = static_cast<size_t>(MailOwner(letter));
      to_freed += Record(users, kUserLength, owner) != Record(run.UsersBefore, kUserLength, owner);
    }
    const int live = LiveMailInFreedSlots(run);
    EXPECT_EQ(live, 0) << "live mail records in slots this run freed";
    live_in_freed += live;
  }
  std::printf(
      "mail delivered during %d runs: %d stops, %d deliveries to users seen active (%d written "
      "over deleted records), %d appended for users the run then freed; live records in freed "
      "slots: %d; other changes lost: %d\n",
      kRuns, stops, deliveries, in_place, to_freed, live_in_freed, lost);
  EXPECT_GT(to_freed, kRuns) << "too few deliveries fell between a flag pass and a freeing";
}
