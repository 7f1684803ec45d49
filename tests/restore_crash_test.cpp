// A restore stopped at any moment, however: killed before any write or sync
// it makes, by a power cut at thousands of moments, or by any host call
// failing once. At every stop no free slot owns mail the purge had deleted,
// every record is as the purge left it or as it was before the purge; and a
// restore run again finishes the job, to the very files a restore that was
// never stopped leaves. PurgeMain runs in a forked child whose host-call
// table is replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/purge/restore_run.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/child_purge_run.h"
#include "tarn/tests/restore_test_fixture.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"

using namespace tarn;

using namespace restore_test;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kRestore = {"NETWORKID=1", "/RESTORE", "/BATCH"};

BbsTree CrashTree(int users, int mail) {
  BbsTree tree;
  for (int n = 1; n <= users; ++n) {
    TreeUser user{"Caller " + std::to_string(n), static_cast<int16_t>(n % 9 == 0 ? 90 : 10),
                  n % 2 == 1 ? DaysAgo(500 + n) : DaysAgo(20)};
    if (n % 23 == 0) user = TreeUser{"", 0, DaysAgo(900)};  // a free slot
    tree.Users.push_back(user);
  }
  for (int j = 1; j <= mail; ++j) {
    tree.Mail.push_back({(j * 13) % (users + 1), static_cast<int16_t>(j % 7 == 0), "Note"});
  }
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

// What a stopped run leaves that would hold up the next: its trace log
// (the fixed clock gives every run the same name, and a run waits for a
// name whose log is not empty) and xgate.net.
void ClearLeftovers(const PurgedBbs& p) {
  for (const std::string& log : p.Bbs.TraceLogs()) fs::remove(p.Bbs.Main + "/" + log);
  fs::remove(p.Bbs.Data + "/xgate.net");
}

// Runs the restore again to its end; what it leaves must be what a restore
// never stopped leaves, with a sound journal. "" when so.
std::string FinishAndCompare(const PurgedBbs& p) {
  ClearLeftovers(p);
  const ProgramRun run = p.Bbs.Run(kRestore);
  if (run.ExitStatus != 0)
    return "the run after ended with status " + std::to_string(run.ExitStatus) + ": " + run.Output;
  const std::string users = ReadWholeFile(p.Bbs.UserFile());
  const std::string mail = ReadWholeFile(p.Bbs.MailFile());
  if (users != p.UsersBefore) return "userfile.dat differs from a restore never stopped";
  if (mail != p.MailBefore) return "email.dat differs from a restore never stopped";
  const std::string journal = ReadWholeFile(p.Journal());
  const JournalReading r =
      ReadJournal(reinterpret_cast<const uint8_t*>(journal.data()), journal.size());
  if (!r.Damage.empty()) return "tpurg.jnl: " + r.Damage;
  for (const JournaledUser& user : r.Users) {
    if (!user.Restored) return "user " + std::to_string(user.Record) + " not noted as restored";
  }
  return "";
}

struct Tally {
  int Runs = 0, Violations = 0, Midway = 0;
  std::vector<std::string> First;
  void Fail(const std::string& what) {
    ++Violations;
    if (First.size() < 10) First.push_back(what);
  }
  std::string Detail() const {
    std::string text;
    for (const std::string& line : First) text += line + "\n";
    return text;
  }
};

// Checks a stopped run's files, then runs the restore again.
void JudgeStop(const PurgedBbs& p, const std::string& what, Tally& t) {
  ++t.Runs;
  const RestoreOutcome outcome =
      CheckRestoreInvariants(p, ReadWholeFile(p.Bbs.UserFile()), ReadWholeFile(p.Bbs.MailFile()));
  for (const std::string& v : outcome.Violations) t.Fail(what + v);
  if (!outcome.Restored.empty() && !outcome.Complete) ++t.Midway;
  const std::string finish = FinishAndCompare(p);
  if (!finish.empty()) t.Fail(what + finish);
}

// ---- Killed at a write ----

int mutating_calls = 0;
int kill_at = -1;
void KillHere() {
  if (mutating_calls++ == kill_at) _exit(137);
}
ssize_t KillingWrite(int fd, const void* b, size_t n) {
  KillHere();
  return platform::RealHostCalls().write(fd, b, n);
}
ssize_t KillingPwrite(int fd, const void* b, size_t n, off_t o) {
  KillHere();
  return platform::RealHostCalls().pwrite(fd, b, n, o);
}
int KillingFdatasync(int fd) {
  KillHere();
  return platform::RealHostCalls().fdatasync(fd);
}
int KillingFsync(int fd) {
  KillHere();
  return platform::RealHostCalls().fsync(fd);
}
int KillingFtruncate(int fd, off_t length) {
  KillHere();
  return platform::RealHostCalls().ftruncate(fd, length);
}

// Killed right before its `at`-th write, sync or cut (from 0), as SIGKILL
// or a crash would stop it there; true when it was killed.
bool RunRestoreKilledAt(const PurgedBbs& p, int at) {
  ClearLeftovers(p);
  ChildRunOptions options;
  options.Directory = p.Bbs.Main;
  options.Args = kRestore;
  options.InChild = [at] {
    ChildPurgeRun().RestoreGroupSize = 3;
    mutating_calls = 0;
    kill_at = at;
    platform::Host.write = KillingWrite;
    platform::Host.pwrite = KillingPwrite;
    platform::Host.fdatasync = KillingFdatasync;
    platform::Host.fsync = KillingFsync;
    platform::Host.ftruncate = KillingFtruncate;
  };
  const ChildRunResult run = RunEntryInChild(ChildPurgeMain, options);
  EXPECT_TRUE(run.ExitStatus == 137 || run.ExitStatus == 0) << run.Output;
  return run.ExitStatus == 137;
}

}  // namespace

// Killed before each of its writes, syncs and cuts in turn, the restore
// leaves files the BBS can live with, and a restore run again finishes the
// job. The journal it starts from was torn by a power cut, so that its cut
// is among the moments too.
TEST(RestoreStopped, KilledBeforeAnyWriteThenRunAgainEndsAsIfNeverStopped) {
  PurgedBbs p(CrashTree(40, 300));
  ASSERT_GT(p.Removed.size(), 15u);
  // A batch begun and never finished after the last one.
  std::string journal = p.PurgedTree.at(p.Journal());
  journal += std::string(300, '\0');
  p.PurgedTree[p.Journal()] = journal;
  Tally t;
  for (int at = 0;; ++at) {
    p.LayOutPurged();
    if (!RunRestoreKilledAt(p, at)) break;
    JudgeStop(p, "killed at write " + std::to_string(at) + ": ", t);
  }
  std::printf(
      "restore killed at each of %d writes, syncs and cuts; killed midway: %d; "
      "violations: %d\n",
      t.Runs, t.Midway, t.Violations);
  EXPECT_EQ(t.Violations, 0) << t.Detail();
  EXPECT_GT(t.Midway, 5) << "too few kills landed between the first user put back and the last";
}

namespace {

constexpr size_t kUserFile = 0, kMailFile = 1, kJournalFile = 2;

int CutPoints() {
  const char* text = std::getenv("TPURG_POWER_CUTS");
  const int cuts = text ? std::atoi(text) : 0;
  return cuts > 0 ? cuts : 5000;
}

struct PowerCuts {
  int States = 0, Reruns = 0, Syncs = 0, Violations = 0;
  std::vector<std::string> First;
};

// Runs the restore in a child with its writes journaled, then builds the
// disk a power cut would leave at `cuts` moments, checks each by the rules,
// and runs the restore again on every `rerun_every`-th.
PowerCuts SimulateRestorePowerCuts(const PurgedBbs& p, int cuts, int rerun_every, bool skip_syncs) {
  p.LayOutPurged();
  const std::string record = p.Bbs.Root + "/journal";
  const std::vector<std::string> tracked = {p.Bbs.UserFile(), p.Bbs.MailFile(), p.Journal()};
  ChildRunOptions options;
  options.Directory = p.Bbs.Main;
  options.Args = kRestore;
  options.InChild = [&] {
    ChildPurgeRun().RestoreGroupSize = 4;
    JournalTrackedFiles(tracked, record);
    if (skip_syncs) platform::Host.fdatasync = [](int) { return 0; };
  };
  const ChildRunResult run = RunEntryInChild(ChildPurgeMain, options);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  const std::vector<JournalEntry> entries = ReadJournal(record);
  PowerCuts sim;
  for (const JournalEntry& e : entries) sim.Syncs += e.Action == JournalEntry::kSync;
  PowerCutFile users{p.UsersPurged}, mail{p.MailPurged}, journal{p.PurgedTree.at(p.Journal())};
  uint64_t random = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i <= cuts; ++i) {
    const size_t cut = entries.size() * static_cast<size_t>(i) / static_cast<size_t>(cuts);
    const std::string disk_users = DiskAfterPowerCut(users, entries, kUserFile, cut, random);
    const std::string disk_mail = DiskAfterPowerCut(mail, entries, kMailFile, cut, random);
    const std::string disk_journal = DiskAfterPowerCut(journal, entries, kJournalFile, cut, random);
    ++sim.States;
    std::vector<std::string> faults = CheckRestoreInvariants(p, disk_users, disk_mail).Violations;
    if (!skip_syncs && i % rerun_every == 0) {
      ++sim.Reruns;
      p.LayOutPurged();
      WriteWholeFile(p.Bbs.UserFile(), disk_users);
      WriteWholeFile(p.Bbs.MailFile(), disk_mail);
      WriteWholeFile(p.Journal(), disk_journal);
      const std::string finish = FinishAndCompare(p);
      if (!finish.empty()) faults.push_back(finish);
    }
    sim.Violations += static_cast<int>(faults.size());
    for (const std::string& f : faults) {
      if (sim.First.size() < 8) sim.First.push_back("cut " + std::to_string(cut) + ": " + f);
    }
  }
  return sim;
}

std::string Details(const PowerCuts& sim) {
  std::string text;
  for (const std::string& line : sim.First) text += line + "\n";
  return text;
}

}  // namespace

TEST(RestoreStopped, APowerCutAtAnyMomentLeavesNoFreeSlotOwningLiveMailAndARerunFinishes) {
  PurgedBbs p(CrashTree(240, 2400));
  ASSERT_GT(p.Removed.size(), 80u);
  const PowerCuts sim = SimulateRestorePowerCuts(p, CutPoints(), 100, false);
  std::printf(
      "restore power cuts: %d disk states (%d syncs in the run), %d run again; "
      "violations: %d\n",
      sim.States, sim.Syncs, sim.Reruns, sim.Violations);
  EXPECT_EQ(sim.Violations, 0) << Details(sim);
  EXPECT_GE(sim.Syncs, 20);
}

// The simulator must see the fault it is there for: without the syncs, a
// cut soon finds mail unflagged for a slot whose put-back never reached the
// disk.
TEST(RestoreStopped, WithoutTheSyncsTheSimulatorFindsLiveMailInFreeSlots) {
  PurgedBbs p(CrashTree(240, 2400));
  const PowerCuts sim = SimulateRestorePowerCuts(p, 2000, 1, true);
  std::printf("restore power cuts with the syncs left out: %d disk states; violations: %d\n",
              sim.States, sim.Violations);
  EXPECT_GT(sim.Violations, 0);
}

namespace {

// A slot write cut short whose rest fails too, besides the faults of every call.
std::vector<Fault> FaultsFor(HostCallKind kind) {
  std::vector<Fault> faults = FaultsOnceFor(kind);
  if (kind == HostCallKind::kWrite || kind == HostCallKind::kPwrite) {
    faults.push_back(Fault::kShortThenIoError);
  }
  return faults;
}

ChildRunResult RunRestoreWithFault(const PurgedBbs& p, int64_t failing, Fault fault) {
  ClearLeftovers(p);
  const std::string calls = p.Bbs.Root + "/calls";
  ChildRunOptions options;
  options.Directory = p.Bbs.Main;
  options.Args = kRestore;
  options.InChild = [&] {
    ChildPurgeRun().RestoreGroupSize = 3;
    InjectHostFault(calls, failing, fault);
  };
  return RunEntryInChild(ChildPurgeMain, options);
}

const std::regex kErrorLine("(^|\n)tpurg: ([A-Za-z/ ]+): ([^\n]*)\n");

}  // namespace

// Every host call of a restore failing once in turn: an interrupted call or
// a short write is made again and the run finishes; any other failure ends
// the run with status 2 and one line naming the failure, leaving files by
// the rules; and a restore run again finishes the job.
TEST(RestoreStopped, EveryHostCallFailingOnceStopsCleanlyOrIsRetriedAndARerunFinishes) {
  PurgedBbs p(CrashTree(30, 200));
  p.LayOutPurged();
  const ChildRunResult clean = RunRestoreWithFault(p, -1, Fault::kNone);
  ASSERT_EQ(clean.ExitStatus, 0) << clean.Output;
  const std::vector<HostCallKind> calls = ReadHostCalls(p.Bbs.Root + "/calls");
  ASSERT_GT(calls.size(), 100u);
  Tally t;
  int stopped = 0, retried = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    for (const Fault fault : FaultsFor(calls[i])) {
      const std::string what = "call " + std::to_string(i) + " (" + HostCallName(calls[i]) +
                               ") failing with " + FaultName(fault) + ": ";
      p.LayOutPurged();
      const ChildRunResult run = RunRestoreWithFault(p, static_cast<int64_t>(i), fault);
      const bool benign = fault == Fault::kInterrupted || fault == Fault::kShortWrite;
      std::smatch match;
      const bool error_line = std::regex_search(run.Output, match, kErrorLine);
      if (run.ExitStatus == 0) {
        ++retried;
        if (error_line) t.Fail(what + "status 0 after an error line: " + run.Output);
        const RestoreOutcome outcome = CheckRestoreInvariants(p, ReadWholeFile(p.Bbs.UserFile()),
                                                              ReadWholeFile(p.Bbs.MailFile()));
        if (!outcome.Complete) t.Fail(what + "status 0 without the whole restore");
        ++t.Runs;
        continue;  // nothing left for a run after to do
      } else if (run.ExitStatus == 2 && !benign) {
        ++stopped;
        if (!error_line) t.Fail(what + "no error line in: " + run.Output);
        if (std::regex_search(match.suffix().str(), kErrorLine)) {
          t.Fail(what + "more than one error line: " + run.Output);
        }
      } else {
        t.Fail(what + "status " + std::to_string(run.ExitStatus) + ": " + run.Output);
      }
      JudgeStop(p, what, t);
    }
  }
  std::printf(
      "restore fault injection: %d runs over %zu host calls; %d stopped with status 2, "
      "%d ended normally; violations: %d\n",
      t.Runs, calls.size(), stopped, retried, t.Violations);
  EXPECT_EQ(t.Violations, 0) << t.Detail();
  EXPECT_GT(stopped, 100);
}

// A slot write cut short on a disk that then refuses every write of the
// user file leaves the journal's record up to the cut and what the purge
// left after it. The line says so; the mail stays deleted; a restore run
// again puts the record back whole and finishes the job.
TEST(RestoreStopped, ASlotPutBackCutShortIsToldAndFinishedByTheNextRun) {
  PurgedBbs p(CrashTree(40, 300));
  const int first = *p.Removed.begin();
  for (const size_t cut_at : {30u, 200u, 378u}) {
    SCOPED_TRACE("cut after " + std::to_string(cut_at) + " bytes");
    p.LayOutPurged();
    ClearLeftovers(p);
    ChildRunOptions options;
    options.Directory = p.Bbs.Main;
    options.Args = kRestore;
    options.InChild = [&] { CutFirstPwriteTo(p.Bbs.UserFile(), cut_at); };
    const ChildRunResult run = RunEntryInChild(PurgeMain, options);
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    EXPECT_NE(
        run.Output.find("tpurg: Device I/O error: C:\\TARN\\DATA\\userfile.dat; left so: user " +
                        std::to_string(first) + " half put back (run /RESTORE again to finish)\n"),
        std::string::npos)
        << run.Output;
    const std::string users = ReadWholeFile(p.Bbs.UserFile());
    const std::string slot = RecordOf(users, kUserLength, static_cast<size_t>(first));
    EXPECT_EQ(slot.substr(0, cut_at),
              RecordOf(p.UsersBefore, kUserLength, first).substr(0, cut_at));
    EXPECT_EQ(slot.substr(cut_at), RecordOf(p.UsersPurged, kUserLength, first).substr(cut_at));
    EXPECT_EQ(ReadWholeFile(p.Bbs.MailFile()), p.MailPurged) << "mail unflagged";
    EXPECT_EQ(FinishAndCompare(p), "");
  }
}

namespace {

dev_t mail_device = 0;
ino_t mail_inode = 0;

// The first write to email.dat, the first unflag, never happens.
ssize_t KilledAtFirstMailWrite(int fd, const void* b, size_t n, off_t o) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_dev == mail_device && st.st_ino == mail_inode) _exit(137);
  return platform::RealHostCalls().pwrite(fd, b, n, o);
}

}  // namespace

// Killed once its slots are on the disk and before any mail is unflagged;
// then a restored user calls in, and the BBS writes the last call and a
// counter. The rerun knows the slot as that user's from the journal's note,
// keeps the BBS's writes and gives the user the mail back.
TEST(RestoreStopped, KilledBeforeTheUnflagThenTheUserCallsInTheRerunGivesTheMailBack) {
  PurgedBbs p(CrashTree(40, 300));
  p.LayOutPurged();
  ClearLeftovers(p);
  struct stat st {};
  ASSERT_EQ(::stat(p.Bbs.MailFile().c_str(), &st), 0);
  mail_device = st.st_dev;
  mail_inode = st.st_ino;
  ChildRunOptions options;
  options.Directory = p.Bbs.Main;
  options.Args = kRestore;
  options.InChild = [] { platform::Host.pwrite = KilledAtFirstMailWrite; };
  const ChildRunResult killed = RunEntryInChild(PurgeMain, options);
  ASSERT_EQ(killed.ExitStatus, 137) << killed.Output;
  ASSERT_EQ(ReadWholeFile(p.Bbs.MailFile()), p.MailPurged);

  // The first restored user with mail calls in.
  int caller = 0;
  for (const int n : p.Removed) {
    for (size_t j = 1; j * kMailLength <= p.MailBefore.size() && caller == 0; ++j) {
      const std::string before = RecordOf(p.MailBefore, kMailLength, j);
      if (OwnerOf(before) == n && before != RecordOf(p.MailPurged, kMailLength, j)) caller = n;
    }
    if (caller != 0) break;
  }
  ASSERT_NE(caller, 0);
  std::string users = ReadWholeFile(p.Bbs.UserFile());
  std::string slot = RecordOf(users, kUserLength, static_cast<size_t>(caller));
  ASSERT_EQ(slot, RecordOf(p.UsersBefore, kUserLength, static_cast<size_t>(caller)));
  slot.replace(375, 6, DaysAgo(0));
  slot[600] = static_cast<char>(slot[600] + 1);
  PutRecordInto(users, kUserLength, static_cast<size_t>(caller), slot);
  WriteWholeFile(p.Bbs.UserFile(), users);

  ClearLeftovers(p);
  const ProgramRun rerun = p.Bbs.Run(kRestore);
  ASSERT_EQ(rerun.ExitStatus, 0) << rerun.Output;
  EXPECT_NE(rerun.Output.find(", slots taken: 0;"), std::string::npos) << rerun.Output;
  EXPECT_EQ(RecordOf(ReadWholeFile(p.Bbs.UserFile()), kUserLength, static_cast<size_t>(caller)),
            slot);
  EXPECT_EQ(ReadWholeFile(p.Bbs.MailFile()), p.MailBefore) << "the caller's mail stays deleted";
}

namespace {

const std::vector<std::string> kPurgeWithBackup = {"NETWORKID=1", "/BATCH", "/BACKUP",
                                                   "/NOTCALLED=365", "/MAXSECURITY=20"};
const std::vector<std::string> kPurgeWithoutBackup = {"NETWORKID=1", "/BATCH", "/NOTCALLED=365",
                                                      "/MAXSECURITY=20"};

// The file offset of the 4 KiB page boundary inside the bytes the purge
// changed in record `n`; 0 when they lie in one page.
int64_t PageBoundaryInSpan(const PurgedBbs& p, int n) {
  const std::string before = RecordOf(p.UsersBefore, kUserLength, static_cast<size_t>(n));
  const std::string purged = RecordOf(p.UsersPurged, kUserLength, static_cast<size_t>(n));
  size_t first = 0, last = before.size();
  while (first < last && before[first] == purged[first]) ++first;
  while (last > first && before[last - 1] == purged[last - 1]) --last;
  const int64_t at = static_cast<int64_t>((static_cast<size_t>(n) - 1) * kUserLength + first);
  const int64_t boundary = (at / 4096 + 1) * 4096;
  return boundary < at + static_cast<int64_t>(last - first) ? boundary : 0;
}

struct PageCut {
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t Boundary = 0;
};
PageCut page_cut;

// The write that crosses the boundary goes out up to it, then the kill.
ssize_t KilledAtThePageBoundary(int fd, const void* b, size_t n, off_t o) {
  struct stat st {};
  const int64_t end = o + static_cast<int64_t>(n);
  if (::fstat(fd, &st) == 0 && st.st_dev == page_cut.Device && st.st_ino == page_cut.Inode &&
      o < page_cut.Boundary && end > page_cut.Boundary) {
    platform::RealHostCalls().pwrite(fd, b, static_cast<size_t>(page_cut.Boundary - o), o);
    ::kill(::getpid(), SIGKILL);
  }
  return platform::RealHostCalls().pwrite(fd, b, n, o);
}

}  // namespace

// A restore whose slot write was cut at the page boundary inside the span
// (one page put back, the other still the removed form) is finished only by
// a rerun of that restore: the mend finishes purges' writes, and a purge's
// new journal would not name the user. A purge, with /BACKUP (which replaces
// the journal) or without (which retires it), stops before any change and
// says so; once the restore is run again, a purge goes through.
TEST(RestoreStopped, ASlotWriteCutBetweenItsPagesStopsAPurgeUntilTheRestoreIsRunAgain) {
  PurgedBbs p(CrashTree(200, 600));
  p.LayOutPurged();
  ClearLeftovers(p);
  int first = 0;
  for (const int n : p.Removed) {
    if (PageBoundaryInSpan(p, n) != 0) {
      first = n;
      break;
    }
  }
  ASSERT_NE(first, 0);
  struct stat st {};
  ASSERT_EQ(::stat(p.Bbs.UserFile().c_str(), &st), 0);
  page_cut = PageCut{st.st_dev, st.st_ino, PageBoundaryInSpan(p, first)};
  ChildRunOptions options;
  options.Directory = p.Bbs.Main;
  options.Args = kRestore;
  options.InChild = [] { platform::Host.pwrite = KilledAtThePageBoundary; };
  const ChildRunResult cut = RunEntryInChild(PurgeMain, options);
  ASSERT_EQ(cut.Signal, SIGKILL) << cut.Output;
  const std::string users_cut = ReadWholeFile(p.Bbs.UserFile());
  const std::string mail_cut = ReadWholeFile(p.Bbs.MailFile());
  const std::string journal_cut = ReadWholeFile(p.Journal());
  const std::string slot = RecordOf(users_cut, kUserLength, static_cast<size_t>(first));
  ASSERT_NE(slot, RecordOf(p.UsersPurged, kUserLength, static_cast<size_t>(first)));
  ASSERT_NE(slot, RecordOf(p.UsersBefore, kUserLength, static_cast<size_t>(first)));

  for (const auto& purge : {kPurgeWithBackup, kPurgeWithoutBackup}) {
    SCOPED_TRACE(purge.size() == kPurgeWithBackup.size() ? "with /BACKUP" : "without /BACKUP");
    ClearLeftovers(p);
    const ProgramRun run = p.Bbs.Run(purge);
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    EXPECT_NE(run.Output.find("*** Fatal Error - C:\\TARN\\DATA\\tpurg.jnl shows a /RESTORE "
                              "stopped part-way (user " +
                              std::to_string(first) +
                              " put back or half put back, the restore not finished): run "
                              "/RESTORE again first; nothing was removed ***"),
              std::string::npos)
        << run.Output;
    EXPECT_TRUE(ReadWholeFile(p.Bbs.UserFile()) == users_cut) << "userfile.dat changed";
    EXPECT_TRUE(ReadWholeFile(p.Bbs.MailFile()) == mail_cut) << "email.dat changed";
    EXPECT_TRUE(ReadWholeFile(p.Journal()) == journal_cut) << "tpurg.jnl changed";
  }
  EXPECT_EQ(FinishAndCompare(p), "");
  ClearLeftovers(p);
  const ProgramRun after = p.Bbs.Run(kPurgeWithBackup);
  EXPECT_EQ(after.ExitStatus, 0) << after.Output;
}

// A restore's write of an old flag whose second byte is not 0 (512: bytes
// 00 02) over the purge's (01 00), cut after its first byte, leaves 00 00.
// The rerun knows that as its own write cut short and finishes it: the
// letter gets its old flag back whole.
TEST(RestoreStopped, AFlagWriteCutAfterItsFirstByteIsFinishedByTheRerun) {
  BbsTree tree = CrashTree(40, 300);
  // Letter 19 is user 1's first, and user 1 is removed.
  ASSERT_EQ(tree.Mail[18].UserNumber, 1);
  tree.Mail[18].Deleted = 512;
  PurgedBbs p(tree);
  ASSERT_TRUE(p.Removed.count(1));
  ASSERT_NE(RecordOf(p.MailPurged, kMailLength, 19), RecordOf(p.MailBefore, kMailLength, 19));
  p.LayOutPurged();
  ClearLeftovers(p);
  ChildRunOptions options;
  options.Directory = p.Bbs.Main;
  options.Args = kRestore;
  options.InChild = [&] { CutFirstPwriteTo(p.Bbs.MailFile(), 1); };
  const ChildRunResult cut = RunEntryInChild(PurgeMain, options);
  ASSERT_EQ(cut.ExitStatus, 2) << cut.Output;
  const std::string letter = RecordOf(ReadWholeFile(p.Bbs.MailFile()), kMailLength, 19);
  const std::string flag = letter.substr(mail_record::kDeleted.Offset, 2);
  ASSERT_EQ(flag, std::string("\0\0", 2))
      << "the cut leaves the old first byte, the purge's second";
  EXPECT_EQ(FinishAndCompare(p), "");
}
