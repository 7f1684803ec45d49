// Every host call of a full purge run fails in turn, once: with ENOSPC and
// EIO where the call writes or syncs, EIO where it reads or looks, EINTR
// everywhere, and a short write for each write. PurgeMain runs in a forked
// child whose host-call table makes the one call fail. After each run:
// - an interrupted call or a short write is retried: the run ends normally
//   and does the whole job;
// - any other failure ends the run normally or with status 2 and one line
//   naming the file that failed and the reason ("Disk full" for ENOSPC);
// - the files obey the crash rules, and no user is left half removed: a
//   user whose slot is still active has all their mail flags as before;
// - tpurg.txt holds whole lines only, naming exactly the users removed;
// - userfile.bak and email.bak are the older pair or the new one, never one
//   of each, and no temporary copy is left behind;
// - tpurg.jnl belongs to the pair beside it: the older journal with the
//   older pair, or the run's own with the new one, naming every user the run
//   removed with the record as it was, and every flag it set on their mail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/purge/remove_user.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/child_purge_run.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"
#include "tarn/tests/support/purge_invariants.h"

using namespace tarn;

namespace {

namespace fs = std::filesystem;

constexpr int kUsers = 36;
constexpr int kMail = 300;

bool Qualifies(int n) {
  return n % 2 == 1 && n % 9 != 0;
}

BbsTree FaultTree() {
  BbsTree tree;
  for (int n = 1; n <= kUsers; ++n) {
    tree.Users.push_back({"Caller " + std::to_string(n), static_cast<int16_t>(n % 9 == 0 ? 90 : 10),
                          n % 2 == 1 ? DaysAgo(500) : DaysAgo(20)});
  }
  for (int j = 1; j <= kMail; ++j) {
    tree.Mail.push_back({(j * 13) % (kUsers + 1), static_cast<int16_t>(j % 7 == 0), "Note"});
  }
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Writes(HostCallKind kind) {
  return kind == HostCallKind::kWrite || kind == HostCallKind::kPwrite ||
         kind == HostCallKind::kFsync || kind == HostCallKind::kFdatasync ||
         kind == HostCallKind::kFtruncate || kind == HostCallKind::kStore;
}

struct FaultBbs {
  FaultBbs() : Bbs(FaultTree()) {
    std::string mail = ReadWholeFile(Bbs.MailFile());
    mail += MailRecordBytes({1, 0, "partial"}, kMail + 1).substr(0, 350);
    WriteWholeFile(Bbs.MailFile(), mail);
    Users = ReadWholeFile(Bbs.UserFile());
    this->Mail = mail;
    for (int n = 1; n <= kUsers; ++n) {
      if (Qualifies(n)) MayRemove.insert(n);
    }
    WriteWholeFile(UserBackup(), "the older userfile.bak");
    WriteWholeFile(MailBackup(), "the older email.bak");
    WriteWholeFile(Journal(), "the older tpurg.jnl");
    for (const auto& entry : fs::recursive_directory_iterator(Bbs.Root)) {
      if (entry.is_regular_file()) {
        Pristine[entry.path().string()] = ReadWholeFile(entry.path().string());
      }
    }
  }

  std::string UserBackup() const { return Bbs.Data + "/userfile.bak"; }
  std::string MailBackup() const { return Bbs.Mail + "/email.bak"; }
  std::string Journal() const { return Bbs.Data + "/tpurg.jnl"; }

  // Every file of the tree as it was laid out, and nothing else: a run
  // that failed may have left any file behind.
  void Restore() const {
    std::vector<fs::path> extra;
    for (const auto& entry : fs::recursive_directory_iterator(Bbs.Root)) {
      if (entry.is_regular_file() && !Pristine.count(entry.path().string())) {
        extra.push_back(entry.path());
      }
    }
    for (const fs::path& path : extra) fs::remove(path);
    for (const auto& [path, bytes] : Pristine) WriteWholeFile(path, bytes);
  }

  // Temporary copies left in the data or mail directory.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const std::string& dir : {Bbs.Data, Bbs.Mail}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".bak.") != std::string::npos || name.find(".jnl.") != std::string::npos) {
          left.push_back(name);
        }
      }
    }
    return left;
  }

  BbsFixture Bbs;
  std::string Users, Mail;
  std::set<int> MayRemove;
  std::map<std::string, std::string> Pristine;
};

const std::vector<std::string> kArgs = With(BatchArgs(), "/BACKUP");

ChildRunResult RunWithFault(const FaultBbs& f, int64_t failing, Fault fault) {
  const std::string calls = f.Bbs.Root + "/calls";
  ChildRunOptions options;
  options.Directory = f.Bbs.Main;
  options.Args = kArgs;
  options.InChild = [&] {
    ChildPurgeRun().GroupSize = 4;
    // The write-behind of flags and slots after every page, so that its
    // calls are among those that fail.
    ChildPurgeRun().WriteBehindBytes = 4096;
    InjectHostFault(calls, failing, fault);
  };
  return RunEntryInChild(ChildPurgeMain, options);
}

// The users tpurg.txt names after its header lines; "partial" when it ends
// inside a line.
std::set<int> ReportedUsers(const std::string& report, bool* partial) {
  *partial = !report.empty() && report.size() >= 2 && report.compare(report.size() - 2, 2, "\r\n");
  std::set<int> named;
  for (const std::string& line : ReportLines(report)) {
    if (line.rfind("Caller ", 0) == 0) named.insert(std::stoi(line.substr(7)));
  }
  return named;
}

// What a run with one fault left: checked by the rules at the top, with the
// reason the error line must give. Users the line names as left with flagged
// mail in an active slot (after a clean-up that failed too) may be so.
struct Judgement {
  int Runs = 0, Stopped = 0, Retried = 0, Violations = 0;
  int NamedAsLeft = 0;  // runs whose line named users left with flagged mail
  std::map<std::string, int> RunsByFault;
  std::vector<std::string> First;
  void Fail(const std::string& what) {
    ++Violations;
    if (First.size() < 12) First.push_back(what);
  }
  std::string Detail() const {
    std::string detail;
    for (const std::string& v : First) detail += v + "\n";
    return detail;
  }
};

const std::regex kErrorLine("(^|\n)tpurg: ([A-Za-z/ ]+): ([^\n]*)\n");

// The user numbers of "users 3, 5, 7-9" (or "user 5").
std::set<int> NumbersIn(const std::string& list) {
  std::set<int> numbers;
  const std::regex item("([0-9]+)(-([0-9]+))?");
  for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it) {
    const int first = std::stoi((*it)[1].str());
    const int last = (*it)[3].matched ? std::stoi((*it)[3].str()) : first;
    for (int n = first; n <= last; ++n) numbers.insert(n);
  }
  return numbers;
}

// The users the error line says are left in an active slot with mail flagged.
std::set<int> NamedAsLeftFlagged(const std::string& line) {
  std::smatch match;
  static const std::regex left("users? ([0-9, -]+) not removed, but [0-9]+ of their mail");
  return std::regex_search(line, match, left) ? NumbersIn(match[1].str()) : std::set<int>{};
}

std::string ReasonOf(Fault fault) {
  switch (fault) {
    case Fault::kNoSpace:
    case Fault::kShortThenNoSpace:
    case Fault::kBusErrorThenNoSpace:
      return "Disk full";
    case Fault::kShortThenTooLarge:
      return "File too large";
    default:
      return "Device I/O error";
  }
}

// What is wrong with the run's own journal, beside the new pair: it must name
// that pair, and every user removed with the record as it was and all the
// flags the run set on their mail, each with the record as it was.
std::vector<std::string> JournalFaults(const FaultBbs& f, const std::string& journal,
                                       const std::set<int>& removed) {
  const JournalReading r =
      ReadJournal(reinterpret_cast<const uint8_t*>(journal.data()), journal.size());
  if (!r.Damage.empty()) return {"tpurg.jnl: " + r.Damage};
  if (r.Retired) return {"tpurg.jnl is retired"};
  const PairIdentity pair{
      static_cast<int64_t>(f.Users.size()),
      DigestOfBytes(reinterpret_cast<const uint8_t*>(f.Users.data()), f.Users.size()),
      static_cast<int64_t>(f.Mail.size()),
      DigestOfBytes(reinterpret_cast<const uint8_t*>(f.Mail.data()), f.Mail.size())};
  if (!(r.Pair == pair)) return {"tpurg.jnl names another pair"};
  std::vector<std::string> faults;
  const std::string mail_after = ReadWholeFile(f.Bbs.MailFile());
  std::set<int> named;
  for (const JournaledUser& user : r.Users) {
    if (user.Kept) continue;
    named.insert(static_cast<int>(user.Record));
    const std::string was = f.Users.substr((user.Record - 1) * 1048, 1048);
    if (std::string(user.Bytes.Bytes.begin(), user.Bytes.Bytes.end()) != was) {
      faults.push_back("tpurg.jnl holds another record for user " + std::to_string(user.Record));
    }
    std::set<int64_t> journaled;
    for (const JournaledMail& mail : user.Mail) journaled.insert(mail.Record);
    const int64_t whole = static_cast<int64_t>(f.Mail.size()) / 582;
    for (int64_t j = 1; j <= whole; ++j) {
      const std::string before = f.Mail.substr((j - 1) * 582, 582);
      const std::string after = mail_after.substr((j - 1) * 582, 582);
      int32_t owner = 0;
      std::memcpy(&owner, before.data() + 4, 4);
      if (owner == user.Record && before != after && !journaled.count(j)) {
        faults.push_back("tpurg.jnl lacks the flag of mail " + std::to_string(j));
      }
    }
  }
  for (const int user : removed) {
    if (!named.count(user))
      faults.push_back("tpurg.jnl lacks removed user " + std::to_string(user));
  }
  return faults;
}

void Judge(const FaultBbs& f, const ChildRunResult& run, HostCallKind kind, Fault fault,
           const std::string& what, Judgement& j) {
  ++j.Runs;
  ++j.RunsByFault[FaultName(fault)];
  const bool benign = fault == Fault::kInterrupted || fault == Fault::kShortWrite;
  const PurgeOutcome outcome =
      CheckPurgeInvariants(f.Users, f.Mail, f.MayRemove, ReadWholeFile(f.Bbs.UserFile()),
                           ReadWholeFile(f.Bbs.MailFile()));
  for (const std::string& v : outcome.Violations) j.Fail(what + v);
  std::smatch match;
  const bool has_error_line = std::regex_search(run.Output, match, kErrorLine);
  const std::set<int> named = has_error_line ? NamedAsLeftFlagged(match[0].str()) : std::set<int>{};
  j.NamedAsLeft += !named.empty();
  if (outcome.FlaggedButActive != named) {
    j.Fail(what + std::to_string(outcome.FlaggedButActive.size()) +
           " users have flagged mail and an active slot, the line names " +
           std::to_string(named.size()) + ": " + run.Output);
  }
  if (run.ExitStatus == 0) {
    j.Retried += benign;
    if (!outcome.Complete) j.Fail(what + "ended with status 0 without removing every user");
    if (has_error_line) j.Fail(what + "ended with status 0 after an error line");
  } else if (run.ExitStatus == 2 && !benign) {
    ++j.Stopped;
    if (!has_error_line) j.Fail(what + "no error line in: " + run.Output);
    const std::string reason = match[2].str();
    if (Writes(kind) && reason != ReasonOf(fault)) {
      j.Fail(what + "the line gives the reason as " + reason);
    }
    // The run lock's note of its holder is written as far as it goes: its
    // failure stops nothing, and a later failure is the one named.
    const std::string failed = ReadWholeFile(f.Bbs.Root + "/calls.failed");
    const std::string failed_name = Lower(fs::path(failed).filename().string());
    if (Writes(kind) && !failed_name.empty() &&
        Lower(match[3].str()).find(failed_name) == std::string::npos &&
        failed_name.find(".bak.") == std::string::npos &&
        failed_name.find(".jnl.") == std::string::npos && failed_name != "tpurg.lck") {
      j.Fail(what + "the line does not name " + failed + ": " + match[0].str());
    }
    if (std::count(run.Output.begin(), run.Output.end(), '\n') > 0 &&
        std::regex_search(match.suffix().str(), kErrorLine)) {
      j.Fail(what + "more than one error line: " + run.Output);
    }
  } else {
    j.Fail(what + "ended with status " + std::to_string(run.ExitStatus) + ": " + run.Output);
  }

  bool partial = false;
  const std::set<int> reported = ReportedUsers(ReadWholeFile(f.Bbs.Report()), &partial);
  if (partial) j.Fail(what + "tpurg.txt ends inside a line");
  if (reported != outcome.Removed) {
    j.Fail(what + "tpurg.txt names " + std::to_string(reported.size()) + " users, " +
           std::to_string(outcome.Removed.size()) + " were removed");
  }
  const std::string user_backup = ReadWholeFile(f.UserBackup());
  const std::string mail_backup = ReadWholeFile(f.MailBackup());
  const bool older_pair =
      user_backup == "the older userfile.bak" && mail_backup == "the older email.bak";
  const bool new_pair = user_backup == f.Users && mail_backup == f.Mail;
  if (!older_pair && !new_pair) j.Fail(what + "the backup pair is mixed");
  if (!outcome.Removed.empty() && !new_pair) j.Fail(what + "users removed without a backup");
  const std::string journal = ReadWholeFile(f.Journal());
  if (older_pair && journal != "the older tpurg.jnl")
    j.Fail(what + "the older pair lost its journal");
  if (new_pair) {
    for (const std::string& fault : JournalFaults(f, journal, outcome.Removed))
      j.Fail(what + fault);
  }
  for (const std::string& left : f.Leftovers()) j.Fail(what + left + " left behind");
}

// Runs the full run once for each host call of the kinds `faults_for`
// gives faults for, with each of those faults.
template <typename FaultsFor>
Judgement RunEveryFault(FaultsFor faults_for) {
  FaultBbs f;
  f.Restore();
  const ChildRunResult clean = RunWithFault(f, -1, Fault::kNone);
  EXPECT_EQ(clean.ExitStatus, 0) << clean.Output;
  const std::vector<HostCallKind> calls = ReadHostCalls(f.Bbs.Root + "/calls");
  EXPECT_GT(calls.size(), 200u);
  Judgement j;
  for (size_t i = 0; i < calls.size(); ++i) {
    for (const Fault fault : faults_for(calls[i])) {
      f.Restore();
      const ChildRunResult run = RunWithFault(f, static_cast<int64_t>(i), fault);
      Judge(f, run, calls[i], fault,
            "call " + std::to_string(i) + " (" + HostCallName(calls[i]) + ") failing with " +
                FaultName(fault) + ": ",
            j);
    }
  }
  std::printf("  (%zu host calls in a full run)\n", calls.size());
  return j;
}

}  // namespace

TEST(FaultInjection, EveryHostCallOfAFullRunFailingOnceStopsCleanlyOrIsRetried) {
  Judgement j = RunEveryFault(FaultsOnceFor);
  std::printf(
      "fault injection: %d runs (%d ENOSPC, %d EIO, %d EINTR, %d short writes, %d faulting "
      "stores); %d stopped with status 2, %d retried to a normal end; violations: %d\n",
      j.Runs, j.RunsByFault.at("ENOSPC"), j.RunsByFault.at("EIO"), j.RunsByFault.at("EINTR"),
      j.RunsByFault.at("a short write"), j.RunsByFault["SIGBUS"], j.Stopped, j.Retried,
      j.Violations);
  // The group's flags lie densely enough for a mapping, so stores are among the calls.
  EXPECT_GT(j.RunsByFault["SIGBUS"], 0);
  EXPECT_EQ(j.RunsByFault["SIGBUS"], j.RunsByFault["SIGBUS, then ENOSPC"]);
  EXPECT_EQ(j.Violations, 0) << j.Detail();
}

// A write cut short whose rest then fails (a file-size limit inside a
// record, a full disk, a dying disk) leaves every record as it was or wholly
// changed, in userfile.dat, email.dat and the report alike, and the line
// gives the true reason.
TEST(FaultInjection, AWriteCutShortThenFailingLeavesNoRecordHalfWritten) {
  const Judgement j = RunEveryFault([](HostCallKind kind) -> std::vector<Fault> {
    if (kind != HostCallKind::kWrite && kind != HostCallKind::kPwrite) return {};
    return {Fault::kShortThenNoSpace, Fault::kShortThenIoError, Fault::kShortThenTooLarge};
  });
  std::printf(
      "short writes, then an error: %d runs; %d stopped with status 2, %d ended normally; "
      "violations: %d\n",
      j.Runs, j.Stopped, j.Runs - j.Stopped, j.Violations);
  EXPECT_EQ(j.Violations, 0) << j.Detail();
}

// A disk that fails every pwrite (the records) or every write (the report
// and the trace log) from one moment on fails the clean-up too: whatever it
// can still do it does (the report is cut back to the users really
// removed), and the line names exactly the users it leaves with flagged mail
// in an active slot.
TEST(FaultInjection, EveryPwriteFailingFromOneOnLeavesWhatTheLineSays) {
  const Judgement j = RunEveryFault([](HostCallKind kind) -> std::vector<Fault> {
    if (kind != HostCallKind::kPwrite && kind != HostCallKind::kWrite) return {};
    return {Fault::kIoErrorFromHereOn};
  });
  std::printf(
      "every pwrite, or every write, failing from one on: %d runs; %d stopped with status 2; %d "
      "lines named users left with flagged mail; violations: %d\n",
      j.Runs, j.Stopped, j.NamedAsLeft, j.Violations);
  EXPECT_EQ(j.Violations, 0) << j.Detail();
  EXPECT_GT(j.NamedAsLeft, 0) << "no run failed the putting back of flags";
}

// A slot write cut short on a disk that then refuses every write of the
// user file, so the part that went out cannot be put back: the record is
// read back and judged. All of a removal's changes lie in a record's first
// 383 bytes, so a cut after them leaves a whole removal, kept as one (the
// mail flagged, the report line kept); a cut inside them leaves the user
// half removed, which the line says, the mail staying flagged.
TEST(FaultInjection, ASlotWriteCutShortThatCannotBePutBackIsReadBackAndTold) {
  for (const size_t cut_at : {524u, 100u}) {
    SCOPED_TRACE("cut after " + std::to_string(cut_at) + " bytes");
    const bool whole = cut_at > 383;
    FaultBbs f;
    f.Restore();
    ChildRunOptions options;
    options.Directory = f.Bbs.Main;
    options.Args = kArgs;
    options.InChild = [&] {
      ChildPurgeRun().GroupSize = 4;
      CutFirstPwriteTo(f.Bbs.UserFile(), cut_at);
    };
    const ChildRunResult run = RunEntryInChild(ChildPurgeMain, options);
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    const std::string line = "tpurg: Device I/O error: C:\\TARN\\DATA\\userfile.dat";
    const std::string left =
        whole ? "\n"
              : "; left so: user 1 half removed: the record is partly blanked, the mail "
                "stays flagged as deleted\n";
    EXPECT_NE(run.Output.find(line + left), std::string::npos) << run.Output;
    const PurgeOutcome outcome =
        CheckPurgeInvariants(f.Users, f.Mail, f.MayRemove, ReadWholeFile(f.Bbs.UserFile()),
                             ReadWholeFile(f.Bbs.MailFile()));
    bool partial = false;
    const std::set<int> reported = ReportedUsers(ReadWholeFile(f.Bbs.Report()), &partial);
    EXPECT_FALSE(partial);
    EXPECT_EQ(reported, outcome.Removed);
    if (whole) {
      EXPECT_TRUE(outcome.Violations.empty()) << outcome.Violations.front();
      EXPECT_EQ(outcome.Removed, std::set<int>{1});
      EXPECT_TRUE(outcome.FlaggedButActive.empty());
    } else {
      ASSERT_EQ(outcome.Violations.size(), 1u);
      EXPECT_EQ(outcome.Violations[0], "user 1 is neither as before nor removed");
      EXPECT_TRUE(outcome.Removed.empty());
      EXPECT_EQ(outcome.FlaggedButActive, std::set<int>{1}) << "only the half removed user";
    }
  }
}
