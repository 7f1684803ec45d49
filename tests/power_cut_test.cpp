// A power cut loses every write the disk had not been told to keep: the
// kernel may have written the freed user slot and not the mail flags. These
// tests record every write and sync of real purge runs (PurgeMain in a forked
// child, its host calls journaled), then build the disk a power cut would
// leave at thousands of moments, each dropping a random part of every file's
// writes since its last sync, page by page, and check each disk by the same
// rules as the SIGKILL test (a slot half freed only where a journal on that
// disk names it, for the next run to free whole), and the removal journal
// of a /BACKUP run on each of those disks must name every slot freed there. TPURG_POWER_CUTS sets
// the number of cut points per run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/purge/remove_user.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/child_purge_run.h"
#include "tarn/tests/journaled_users.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"
#include "tarn/tests/support/purge_invariants.h"

using namespace tarn;

namespace {

constexpr int kUsers = 240;
constexpr int kMail = 2400;
constexpr size_t kUserFile = 0, kMailFile = 1, kReport = 2, kJournal = 3, kFreeing = 4;

bool Qualifies(int n) {
  return n % 5 != 0 && n % 2 == 1 && n % 37 != 0;
}

BbsTree PowerCutTree() {
  BbsTree tree;
  for (int n = 1; n <= kUsers; ++n) {
    TreeUser user{"Caller " + std::to_string(n), static_cast<int16_t>(n % 5 == 0 ? 200 : 10),
                  n % 2 == 1 ? DaysAgo(400 + n) : DaysAgo(30)};
    if (n % 37 == 0) user = TreeUser{"", 0, DaysAgo(900)};  // a free slot
    tree.Users.push_back(user);
  }
  for (int j = 1; j <= kMail; ++j) {
    tree.Mail.push_back({(j * 7919) % (kUsers + 1), static_cast<int16_t>(j % 11 == 0),
                         "Letter " + std::to_string(j)});
  }
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

int CutPoints() {
  const char* text = std::getenv("TPURG_POWER_CUTS");
  const int cuts = text ? std::atoi(text) : 0;
  return cuts > 0 ? cuts : 5000;
}

struct Simulation {
  int States = 0;
  int JournalStates = 0;  // disks whose removal journal was checked too
  int Violations = 0;
  int JournalEntries = 0;
  int Syncs = 0;
  int HalfFreed = 0;  // disks with a slot half freed that the journal there names
  std::vector<std::string> First;
};

// What the removal journal on a disk fails to say: every slot freed there,
// with the record as it was, and every flag set there on a freed slot's
// mail, with the record as it was.
std::vector<std::string> JournalFaults(const std::string& users_before,
                                       const std::string& mail_before, const std::string& users,
                                       const std::string& mail, const std::string& journal) {
  std::set<int> freed;
  for (size_t n = 1; n * 1048 <= users.size(); ++n) {
    if (users.compare((n - 1) * 1048, 1048, users_before, (n - 1) * 1048, 1048) != 0) {
      freed.insert(static_cast<int>(n));
    }
  }
  if (freed.empty()) return {};
  const JournalReading r =
      ReadJournal(reinterpret_cast<const uint8_t*>(journal.data()), journal.size());
  if (!r.Damage.empty()) return {"tpurg.jnl: " + r.Damage};
  std::vector<std::string> faults;
  std::set<int> named;
  std::map<int64_t, const JournaledMail*> journaled;
  for (const JournaledUser& user : r.Users) {
    named.insert(static_cast<int>(user.Record));
    if (users_before.compare((user.Record - 1) * 1048, 1048,
                             reinterpret_cast<const char*>(user.Bytes.data()), 1048) != 0) {
      faults.push_back("tpurg.jnl holds another record of user " + std::to_string(user.Record));
    }
    for (const JournaledMail& m : user.Mail) journaled[m.Record] = &m;
  }
  for (const int n : freed) {
    if (!named.count(n)) faults.push_back("user " + std::to_string(n) + " freed, not journaled");
  }
  const size_t records = std::min(mail.size(), mail_before.size() + 581) / 582;
  for (size_t j = 1; j <= records; ++j) {
    const std::string is = mail.substr((j - 1) * 582, 582);
    std::string was = mail_before.substr((j - 1) * 582, 582);
    was.resize(582, '\0');
    int32_t owner;
    std::memcpy(&owner, was.data() + 4, 4);
    if (is == was || !freed.count(owner)) continue;
    const auto it = journaled.find(static_cast<int64_t>(j));
    if (it == journaled.end() ||
        std::string(it->second->Bytes.Bytes.begin(), it->second->Bytes.Bytes.end()) != was) {
      faults.push_back("mail " + std::to_string(j) + " flagged, not journaled as it was");
    }
  }
  return faults;
}

// Runs the purge in a child with its writes journaled, then checks the disk
// after `cuts` power cuts spread over the run and after 50 at its very end.
Simulation SimulatePowerCuts(const std::vector<std::string>& args, const std::string& input,
                             const std::set<int>& may_remove, int group_size, int cuts,
                             bool skip_syncs = false) {
  BbsFixture bbs(PowerCutTree());
  // A partial last record, more than half of one, owned by a user who goes.
  std::string mail = ReadWholeFile(bbs.MailFile());
  mail += MailRecordBytes({*may_remove.begin(), 0, "partial"}, kMail + 1).substr(0, 400);
  WriteWholeFile(bbs.MailFile(), mail);
  const std::string users_before = ReadWholeFile(bbs.UserFile());
  const std::string mail_before = mail;
  const std::string journal = bbs.Root + "/journal";

  ChildRunOptions options;
  options.Directory = bbs.Main;
  options.Args = args;
  options.Input = input;
  // An older report, so that the run's own (truncated in place) is tracked too.
  WriteWholeFile(bbs.Report(), "last night's report\r\n");
  const bool backup = std::find(args.begin(), args.end(), "/BACKUP") != args.end();
  std::vector<std::string> tracked = {bbs.UserFile(), bbs.MailFile(), bbs.Report()};
  // The journals, when the run makes them: the removal journal of /BACKUP,
  // under the name it is made with, and the freeing journal without it.
  tracked.push_back(bbs.Data + "/tpurg.jnl.new");
  tracked.push_back(bbs.Data + "/tpurg.frj");
  options.InChild = [&] {
    ChildPurgeRun().GroupSize = group_size;
    // Write-behind after every page: it starts writes, it is no sync, and
    // the disk the simulator builds does not count on it.
    ChildPurgeRun().WriteBehindBytes = 4096;
    JournalTrackedFiles(tracked, journal);
    if (skip_syncs) platform::Host.fdatasync = [](int) { return 0; };
  };
  const ChildRunResult run = RunEntryInChild(ChildPurgeMain, options);
  Simulation sim;
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  const std::string users_after = ReadWholeFile(bbs.UserFile());
  const std::string mail_after = ReadWholeFile(bbs.MailFile());
  const PurgeOutcome final_outcome =
      CheckPurgeInvariants(users_before, mail_before, may_remove, users_after, mail_after);
  EXPECT_TRUE(final_outcome.Complete && final_outcome.Violations.empty());

  const std::vector<JournalEntry> entries = ReadJournal(journal);
  sim.JournalEntries = static_cast<int>(entries.size());
  for (const JournalEntry& e : entries) sim.Syncs += e.Action == JournalEntry::kSync;
  // At the end userfile.dat, email.dat and tpurg.txt are synced, in that
  // order, and nothing is written to any of them after its last sync.
  size_t last_sync[5] = {}, last_write[5] = {};  // the journals last
  for (size_t i = 0; i < entries.size(); ++i) {
    (entries[i].Action == JournalEntry::kSync ? last_sync : last_write)[entries[i].File] = i + 1;
  }
  if (!skip_syncs) {
    for (const size_t file : {kUserFile, kMailFile, kReport}) {
      EXPECT_GT(last_sync[file], last_write[file]) << "file " << file << " written after its sync";
    }
    EXPECT_LT(last_sync[kUserFile], last_sync[kMailFile]);
    EXPECT_LT(last_sync[kMailFile], last_sync[kReport]);
  }
  PowerCutFile user_file{users_before}, mail_file{mail_before}, journal_file{""}, freeing_file{""};
  uint64_t random = 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(group_size);
  auto check = [&](size_t cut, bool at_end) {
    const std::string users = DiskAfterPowerCut(user_file, entries, kUserFile, cut, random);
    const std::string disk_mail = DiskAfterPowerCut(mail_file, entries, kMailFile, cut, random);
    const std::string journal = DiskAfterPowerCut(journal_file, entries, kJournal, cut, random);
    const std::string freeing = DiskAfterPowerCut(freeing_file, entries, kFreeing, cut, random);
    // A slot whose freeing write the cut split between two pages is whole
    // after the next run when a journal on this disk names it.
    std::set<int> journaled = JournaledToBeFreed(users_before, journal);
    journaled.merge(JournaledToBeFreed(users_before, freeing));
    PurgeOutcome outcome =
        CheckPurgeInvariants(users_before, mail_before, may_remove, users, disk_mail, journaled);
    sim.HalfFreed += !outcome.HalfFreed.empty();
    if (backup) {
      for (const std::string& fault :
           JournalFaults(users_before, mail_before, users, disk_mail, journal)) {
        outcome.Violations.push_back(fault);
      }
      ++sim.JournalStates;
    }
    ++sim.States;
    if (at_end && !(users == users_after && disk_mail == mail_after)) {
      outcome.Violations.push_back("a run that ended with status 0 has removals not on the disk");
    }
    sim.Violations += static_cast<int>(outcome.Violations.size());
    for (const std::string& v : outcome.Violations) {
      if (sim.First.size() < 5) sim.First.push_back("cut " + std::to_string(cut) + ": " + v);
    }
  };
  for (int i = 0; i < cuts; ++i) {
    check(entries.size() * static_cast<size_t>(i) / static_cast<size_t>(cuts), false);
  }
  for (int i = 0; i < 50; ++i) check(entries.size(), true);
  return sim;
}

std::set<int> BatchRemovals() {
  std::set<int> users;
  for (int n = 1; n <= kUsers; ++n) {
    if (Qualifies(n)) users.insert(n);
  }
  return users;
}

const std::vector<std::string> kSelection = SelectionArgs(20);

void Report(const char* what, const Simulation& sim) {
  std::printf(
      "power cuts, %s: %d disk states from %d journaled writes and syncs (%d syncs); "
      "with a slot half freed, which the next run frees whole: %d; violations: %d\n",
      what, sim.States, sim.JournalEntries, sim.Syncs, sim.HalfFreed, sim.Violations);
}

std::string Details(const Simulation& sim) {
  std::string text;
  for (const std::string& line : sim.First) text += line + "\n";
  return text;
}

}  // namespace

TEST(PowerCut, BatchRunsLeaveNoFreeSlotOwningLiveMailAtAnyCut) {
  const std::set<int> removals = BatchRemovals();
  ASSERT_GT(removals.size(), 80u);
  // Small groups give many syncs to cut between; the program's own size
  // puts the whole run in one group.
  for (const int group_size : {7, 1024}) {
    SCOPED_TRACE(group_size);
    const Simulation sim = SimulatePowerCuts(With(With(kSelection, "/BATCH"), "/BACKUP"), "",
                                             removals, group_size, CutPoints());
    Report(group_size == 7 ? "batch, groups of 7" : "batch, one group", sim);
    EXPECT_EQ(sim.Violations, 0) << Details(sim);
    EXPECT_EQ(sim.JournalStates, sim.States);
    EXPECT_GE(sim.Syncs, group_size == 7 ? 10 : 2);
  }
}

TEST(PowerCut, InteractiveRunLeavesNoFreeSlotOwningLiveMailAtAnyCut) {
  // The k-th prompt is answered N when k % 3 == 2, else Y.
  std::string answers;
  std::set<int> removals;
  int prompt = 0;
  for (const int n : BatchRemovals()) {
    const bool yes = prompt++ % 3 != 2;
    answers += yes ? 'y' : 'n';
    if (yes) removals.insert(n);
  }
  const Simulation sim =
      SimulatePowerCuts(With(kSelection, "/INTERACTIVE"), answers, removals, 1024, CutPoints());
  Report("interactive", sim);
  EXPECT_EQ(sim.Violations, 0) << Details(sim);
}

// The simulator must see the fault it is there for: with the syncs left
// out, a cut soon finds a free slot whose mail never reached the disk.
TEST(PowerCut, WithoutTheSyncsTheSimulatorFindsFreeSlotsOwningLiveMail) {
  const Simulation sim =
      SimulatePowerCuts(With(kSelection, "/BATCH"), "", BatchRemovals(), 7, 2000, true);
  Report("batch with the syncs left out", sim);
  EXPECT_GT(sim.Violations, 0);
}
