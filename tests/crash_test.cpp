// Killing the purge at any moment of a batch run must leave the BBS's files in
// a state the BBS can live with: every user record as it was or wholly
// removed, no mail touched but the deleted flag of listed users' mail, and
// never a free slot that still owns live mail.
//
// The runs are spread over the whole length of one measured run, so the kills
// land during start-up, between users and inside removals alike.
// TPURG_CRASH_RUNS sets the number of runs (default 200).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tarn/records/bbs_records.h"
#include "tarn/tests/journaled_users.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/purge_invariants.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 3000;
constexpr int kMail = 15000;
constexpr int kMaxSecurity = 50;
constexpr int kNotCalled = kTestNotCalled;
// The mail file ends in a partial record that the count still reaches (300
// of 582 bytes rounds up) and that belongs to a listed user.
constexpr size_t kPartialBytes = 300;
constexpr int kPartialOwner = 2;

const std::vector<std::string> kArgs = BatchArgs(kMaxSecurity);

int RunCount() {
  const char* text = std::getenv("TPURG_CRASH_RUNS");
  const int runs = text ? std::atoi(text) : 0;
  return runs > 0 ? runs : 200;
}

TreeUser GeneratedUser(int n) {
  TreeUser user;
  user.Handle = "Caller " + std::to_string(n);
  user.Security = n % 5 == 4 ? 200 : static_cast<int16_t>(5 + n % 4 * 10);
  user.LastCall = n % 3 == 0 ? DaysAgo(30 + n % 300) : DaysAgo(kNotCalled + n % 900);
  if (n % 97 == 0) user = TreeUser{"", 0, DaysAgo(2000)};  // a free slot
  if (n % 211 == 0) user.LastCall = "      ";              // never called
  return user;
}

BbsTree GeneratedTree() {
  BbsTree tree;
  for (int n = 1; n <= kUsers; ++n) tree.Users.push_back(GeneratedUser(n));
  for (int j = 1; j <= kMail; ++j) {
    tree.Mail.push_back({(j * 7919) % (kUsers + 1), static_cast<int16_t>(j % 11 == 0),
                         "Message " + std::to_string(j)});
  }
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\nnetdir=C:\\TARN\\NET\r\n"},
                   {1, "LOCAL", ""}};
  tree.DefineNet = "LOCALNET";
  return tree;
}

// The users a run may remove, judged from the tree itself.
std::set<int> QualifyingUsers(const BbsTree& tree) {
  std::set<int> listed;
  for (size_t i = 0; i < tree.Users.size(); ++i) {
    const TreeUser& user = tree.Users[i];
    const bool never_called = user.LastCall == "      ";
    bool old_enough = never_called;
    for (int days = kNotCalled; !old_enough && days < kNotCalled + 900; ++days) {
      old_enough = user.LastCall == DaysAgo(days);
    }
    if (user.Security > 0 && user.Security <= kMaxSecurity && old_enough) {
      listed.insert(static_cast<int>(i) + 1);
    }
  }
  return listed;
}

struct Snapshot {
  std::string Users;
  std::string Mail;
  std::string Freeing;                                      // tpurg.frj, the freeing journal
  std::vector<std::pair<std::string, std::string>> Others;  // path, bytes
};

struct Outcome {
  std::vector<std::string> Violations;
  int UsersRemoved = 0;
  std::set<int> HalfFreed;     // slots the freeing journal names, one page of their write out
  bool InsideRemoval = false;  // a listed user's mail flagged, the slot not yet free
  bool Complete = false;       // every listed user removed, all their mail flagged
};

// The purge's own files by the shared rules; the files it only reads must
// not change at all.
Outcome CheckFiles(const Snapshot& before, const std::set<int>& listed, const Snapshot& after) {
  const PurgeOutcome purge =
      CheckPurgeInvariants(before.Users, before.Mail, listed, after.Users, after.Mail,
                           JournaledToBeFreed(before.Users, after.Freeing));
  Outcome out;
  out.Violations = purge.Violations;
  out.HalfFreed = purge.HalfFreed;
  out.UsersRemoved = static_cast<int>(purge.Removed.size());
  out.InsideRemoval = !purge.FlaggedButActive.empty();
  out.Complete = purge.Complete;
  for (size_t i = 0; i < before.Others.size(); ++i) {
    if (after.Others[i].second != before.Others[i].second) {
      out.Violations.push_back(before.Others[i].first + " changed");
    }
  }
  return out;
}

// Starts the binary in `directory`, its output thrown away.
pid_t StartTpurg(const std::string& directory) {
  StartedProgram run = StartProgram(TpurgBinary(), kArgs, directory, [] {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  });
  close(run.Input);
  close(run.Output);
  return run.Pid;
}

struct CrashBbs {
  CrashBbs() : Bbs(GeneratedTree()), Listed(QualifyingUsers(Bbs.Tree)) {
    std::string partial = MailRecordBytes({kPartialOwner, 0, "partial"}, kMail + 1);
    partial.resize(kPartialBytes);
    WriteWholeFile(Bbs.MailFile(), ReadWholeFile(Bbs.MailFile()) + partial);
    Pristine = Take();
  }

  Snapshot Take() const {
    const std::string freeing = Bbs.Data + "/tpurg.frj";
    Snapshot s{ReadWholeFile(Bbs.UserFile()),
               ReadWholeFile(Bbs.MailFile()),
               PathExists(freeing) ? ReadWholeFile(freeing) : "",
               {}};
    for (const std::string& path :
         {Bbs.Main + "/syspaths.cfg", Bbs.Main + "/main.cfg", Bbs.Data + "/net.0",
          Bbs.Data + "/net.1", Bbs.Data + "/define.net"}) {
      s.Others.emplace_back(fs::path(path).filename().string(), ReadWholeFile(path));
    }
    return s;
  }

  // Puts the files back as they were, with no freeing journal, and clears
  // what a killed run left. ClearLeftovers clears only, for the run after a
  // killed one: the trace log (the fixed clock gives every run the same log
  // name, and a run waits for a name whose log is not empty), xgate.net and
  // the report.
  void Restore() const {
    WriteWholeFile(Bbs.UserFile(), Pristine.Users);
    WriteWholeFile(Bbs.MailFile(), Pristine.Mail);
    fs::remove(Bbs.Data + "/tpurg.frj");
    ClearLeftovers();
  }

  void ClearLeftovers() const {
    for (const auto& entry : fs::directory_iterator(Bbs.Main)) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name.rfind("TPURG", 0) == 0 && name.size() > 9 &&
          name.compare(name.size() - 4, 4, ".LOG") == 0) {
        fs::remove(entry.path());
      }
    }
    fs::remove(Bbs.Data + "/xgate.net");
    fs::remove(Bbs.Report());
  }

  BbsFixture Bbs;
  std::set<int> Listed;
  Snapshot Pristine;
};

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(CrashAtAnyMoment, EveryKilledBatchRunLeavesTheFilesWholeAndConsistent) {
  CrashBbs crash;
  ASSERT_GT(crash.Listed.size(), 1000u);

  // One full run: it must finish and do the whole job; its length spreads
  // the kill moments. The quickest of three runs is taken.
  Clock::duration full = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    crash.Restore();
    const Clock::time_point start = Clock::now();
    const int status = WaitFor(StartTpurg(crash.Bbs.Main));
    full = std::min(full, Clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const Outcome outcome = CheckFiles(crash.Pristine, crash.Listed, crash.Take());
    ASSERT_TRUE(outcome.Violations.empty()) << outcome.Violations.front();
    ASSERT_TRUE(outcome.Complete) << "a full run removes every listed user and flags their mail";
  }

  const int runs = RunCount();
  int violations = 0, killed = 0, before_any_removal = 0, midway = 0, inside_removal = 0,
      half_freed = 0, done = 0;
  std::vector<std::string> first_violations;
  // One run killed `offset` after its start, checked whole: -1 when it was
  // killed before any slot was freed, 0 between the first and the last, +1
  // when it had done the whole job (or finished first).
  const auto kill_at = [&](Clock::duration offset) -> int {
    const int i = done++;
    crash.Restore();
    const Clock::time_point start = Clock::now();
    const pid_t pid = StartTpurg(crash.Bbs.Main);
    std::this_thread::sleep_until(start + offset);
    kill(pid, SIGKILL);
    const int status = WaitFor(pid);
    const bool was_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!was_killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ++violations;
      first_violations.push_back("run " + std::to_string(i) + " ended with status " +
                                 std::to_string(status));
      return 1;
    }
    killed += was_killed;
    const Outcome outcome = CheckFiles(crash.Pristine, crash.Listed, crash.Take());
    violations += static_cast<int>(outcome.Violations.size());
    for (const std::string& v : outcome.Violations) {
      if (first_violations.size() < 10) {
        first_violations.push_back("run " + std::to_string(i) + ": " + v);
      }
    }
    if (!was_killed && !outcome.Complete) {
      ++violations;
      first_violations.push_back("run " + std::to_string(i) + " finished but left users");
    }
    // A slot whose freeing write the kill cut between two pages: the next
    // run must free it whole, and do the rest of the job.
    if (!outcome.HalfFreed.empty()) {
      ++half_freed;
      crash.ClearLeftovers();
      const int next = WaitFor(StartTpurg(crash.Bbs.Main));
      const Outcome after = CheckFiles(crash.Pristine, crash.Listed, crash.Take());
      if (next != 0 || !after.Violations.empty() || !after.HalfFreed.empty() || !after.Complete) {
        ++violations;
        first_violations.push_back("run " + std::to_string(i) +
                                   ": the run after did not free the half-freed slots whole");
      }
    }
    if (outcome.UsersRemoved == 0 && !outcome.InsideRemoval) ++before_any_removal;
    inside_removal += outcome.InsideRemoval;
    if (outcome.UsersRemoved > 0 && !outcome.Complete) {
      ++midway;
      return 0;
    }
    return outcome.Complete || !was_killed ? 1 : -1;
  };

  // Moments spread over the measured run.
  Clock::duration early = Clock::duration::zero(), late = Clock::duration::max();
  for (int i = 0; i < runs; ++i) {
    const auto offset = full * (2 * i + 1) / (2 * runs);
    const int result = kill_at(offset);
    if (result < 0) early = std::max(early, offset);
    if (result > 0) late = std::min(late, offset);
  }
  // A loaded machine runs at another pace than it was measured at: then a
  // search for the moments between the users, later ones while every kill
  // came too early, then between the latest that came too early and the
  // earliest that came too late. Each of these runs is checked whole too.
  for (int extra = 0; midway == 0 && extra < 60; ++extra) {
    const Clock::duration at =
        late == Clock::duration::max() ? std::max(early, full) * 5 / 4 : (early + late) / 2;
    const int result = kill_at(at);
    if (result < 0) early = at;
    if (result > 0) late = at;
  }

  std::printf(
      "crash test: %d runs over a %.1f ms run (%d killed, %d finished first); killed before "
      "any removal %d, midway %d, inside a removal %d, with a slot write cut between two pages "
      "%d; violations: %d\n",
      done, std::chrono::duration<double, std::milli>(full).count(), killed, done - killed,
      before_any_removal, midway, inside_removal, half_freed, violations);
  std::string detail;
  for (const std::string& v : first_violations) detail += v + "\n";
  EXPECT_EQ(violations, 0) << detail;
  // Without kills between the users the count above proves nothing.
  EXPECT_GT(midway, 0) << "no kill landed between the first and the last removal";
}

// SIGTERM stops a batch run between two users: the users listed before the
// stop are removed whole, and nobody is left half removed.
TEST(CrashAtAnyMoment, ATerminatedBatchRunStopsBetweenUsersWithNobodyHalfRemoved) {
  CrashBbs crash;
  Clock::duration full = Clock::duration::max();
  for (int i = 0; i < 2; ++i) {
    crash.Restore();
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(WaitFor(StartTpurg(crash.Bbs.Main)), 0);
    full = std::min(full, Clock::now() - start);
  }
  // One run stopped by a SIGTERM `offset` after its start, its outcome
  // checked: -1 when it stopped before removing anybody, +1 when it went
  // through to the end, 0 when it stopped between the first and the last
  // removal.
  const auto stop_at = [&](Clock::duration offset, int run) {
    crash.Restore();
    const Clock::time_point start = Clock::now();
    const pid_t pid = StartTpurg(crash.Bbs.Main);
    std::this_thread::sleep_until(start + offset);
    kill(pid, SIGTERM);
    const int status = WaitFor(pid);
    const Outcome outcome = CheckFiles(crash.Pristine, crash.Listed, crash.Take());
    EXPECT_TRUE(outcome.Violations.empty()) << outcome.Violations.front();
    if (WIFSIGNALED(status)) {
      // Before the program set up its handlers: it had not begun.
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      EXPECT_EQ(outcome.UsersRemoved, 0);
      return -1;
    }
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << WEXITSTATUS(status);
    EXPECT_FALSE(outcome.InsideRemoval) << "run " << run << " stopped inside a removal";
    if (WEXITSTATUS(status) == 0) {
      EXPECT_TRUE(outcome.Complete);
      return 1;
    }
    if (outcome.UsersRemoved == 0) return -1;
    return outcome.Complete ? 1 : 0;
  };
  // Moments spread over the measured run, then, since a loaded machine runs
  // at another pace than it was measured at, a search between the latest
  // moment that came too early and the earliest that came too late.
  int stopped_midway = 0;
  Clock::duration too_early = Clock::duration::zero();
  Clock::duration too_late = full * 2;
  for (int i = 0; i < 60 && !(i >= 20 && stopped_midway > 0); ++i) {
    const Clock::duration offset = i < 20 ? full * (2 * i + 1) / 40 : (too_early + too_late) / 2;
    const int outcome = stop_at(offset, i);
    if (outcome == 0) ++stopped_midway;
    if (outcome < 0 && offset > too_early) too_early = offset;
    if (outcome > 0 && offset < too_late) too_late = offset;
    if (too_late <= too_early) too_late = too_early + full;  // the pace changed: look later
  }
  EXPECT_GT(stopped_midway, 0) << "no SIGTERM landed between the first and the last removal";
}
