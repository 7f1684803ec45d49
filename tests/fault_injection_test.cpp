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
//   of each, and no temporary copy is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "purge/purge_run.h"
#include "purge/remove_user.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/child_run.h"
#include "tests/support/purge_invariants.h"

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
    tree.users.push_back({"Caller " + std::to_string(n), static_cast<int16_t>(n % 9 == 0 ? 90 : 10),
                          n % 2 == 1 ? DaysAgo(500) : DaysAgo(20)});
  }
  for (int j = 1; j <= kMail; ++j) {
    tree.mail.push_back({(j * 13) % (kUsers + 1), static_cast<int16_t>(j % 7 == 0), "Note"});
  }
  tree.networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<Fault> FaultsFor(HostCallKind kind) {
  switch (kind) {
    case HostCallKind::kWrite:
    case HostCallKind::kPwrite:
      return {Fault::kNoSpace, Fault::kIoError, Fault::kInterrupted, Fault::kShortWrite};
    case HostCallKind::kFsync:
    case HostCallKind::kFdatasync:
    case HostCallKind::kFtruncate:
    case HostCallKind::kRename:
      return {Fault::kNoSpace, Fault::kIoError, Fault::kInterrupted};
    case HostCallKind::kReaddir:
    case HostCallKind::kClosedir:
      return {};  // their failure is not an errno the caller can tell from the end
    case HostCallKind::kOpendir:
    case HostCallKind::kGetcwd:
    case HostCallKind::kChdir:
    case HostCallKind::kStat:
      return {Fault::kInterrupted};
    default:
      return {Fault::kIoError, Fault::kInterrupted};
  }
}

bool Writes(HostCallKind kind) {
  return kind == HostCallKind::kWrite || kind == HostCallKind::kPwrite ||
         kind == HostCallKind::kFsync || kind == HostCallKind::kFdatasync ||
         kind == HostCallKind::kFtruncate;
}

struct FaultBbs {
  FaultBbs() : bbs(FaultTree()) {
    std::string mail = ReadWholeFile(bbs.MailFile());
    mail += MailRecordBytes({1, 0, "partial"}, kMail + 1).substr(0, 350);
    WriteWholeFile(bbs.MailFile(), mail);
    users = ReadWholeFile(bbs.UserFile());
    this->mail = mail;
    for (int n = 1; n <= kUsers; ++n) {
      if (Qualifies(n)) may_remove.insert(n);
    }
    WriteWholeFile(UserBackup(), "the older userfile.bak");
    WriteWholeFile(MailBackup(), "the older email.bak");
    for (const auto& entry : fs::recursive_directory_iterator(bbs.root)) {
      if (entry.is_regular_file()) {
        pristine[entry.path().string()] = ReadWholeFile(entry.path().string());
      }
    }
  }

  std::string UserBackup() const { return bbs.data + "/userfile.bak"; }
  std::string MailBackup() const { return bbs.mail + "/email.bak"; }

  // Every file of the tree as it was laid out, and nothing else: a run
  // that failed may have left any file behind.
  void Restore() const {
    std::vector<fs::path> extra;
    for (const auto& entry : fs::recursive_directory_iterator(bbs.root)) {
      if (entry.is_regular_file() && !pristine.count(entry.path().string())) {
        extra.push_back(entry.path());
      }
    }
    for (const fs::path& path : extra) fs::remove(path);
    for (const auto& [path, bytes] : pristine) WriteWholeFile(path, bytes);
  }

  // Temporary copies left in the data or mail directory.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const std::string& dir : {bbs.data, bbs.mail}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".bak.") != std::string::npos) left.push_back(name);
      }
    }
    return left;
  }

  BbsFixture bbs;
  std::string users, mail;
  std::set<int> may_remove;
  std::map<std::string, std::string> pristine;
};

const std::vector<std::string> kArgs = {"NETWORKID=1", "/BATCH", "/BACKUP", "/NOTCALLED=365",
                                        "/MAXSECURITY=20"};

ChildRunResult RunWithFault(const FaultBbs& f, int64_t failing, Fault fault) {
  const std::string calls = f.bbs.root + "/calls";
  ChildRunOptions options;
  options.directory = f.bbs.main;
  options.args = kArgs;
  options.in_child = [&] {
    SetRemovalGroupSizeForTesting(4);
    InjectHostFault(calls, failing, fault);
  };
  return RunEntryInChild(PurgeMain, options);
}

// The users tpurg.txt names after its header lines; "partial" when it ends
// inside a line.
std::set<int> ReportedUsers(const std::string& report, bool* partial) {
  *partial = !report.empty() && report.size() >= 2 && report.compare(report.size() - 2, 2, "\r\n");
  std::set<int> named;
  const size_t header = report.find("Last Call\r\n");
  if (header == std::string::npos) return named;
  for (size_t at = header + 11; at < report.size();) {
    const size_t end = report.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string line = report.substr(at, end - at);
    if (line.rfind("Caller ", 0) == 0) named.insert(std::stoi(line.substr(7)));
    at = end + 2;
  }
  return named;
}

}  // namespace

TEST(FaultInjection, EveryHostCallOfAFullRunFailingOnceStopsCleanlyOrIsRetried) {
  FaultBbs f;
  f.Restore();
  const ChildRunResult clean = RunWithFault(f, -1, Fault::kNone);
  ASSERT_EQ(clean.exit_status, 0) << clean.output;
  const std::vector<HostCallKind> calls = ReadHostCalls(f.bbs.root + "/calls");
  ASSERT_GT(calls.size(), 200u);

  const std::regex error_line("(^|\n)tpurg: ([A-Za-z/ ]+): ([^\n]*)\n");
  std::map<std::string, int> runs_by_fault;
  int runs = 0, stopped = 0, retried = 0, violations = 0;
  std::vector<std::string> first;
  auto fail = [&](const std::string& what) {
    ++violations;
    if (first.size() < 12) first.push_back(what);
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    for (const Fault fault : FaultsFor(calls[i])) {
      f.Restore();
      const ChildRunResult run = RunWithFault(f, static_cast<int64_t>(i), fault);
      ++runs;
      ++runs_by_fault[FaultName(fault)];
      const std::string what = "call " + std::to_string(i) + " (" + HostCallName(calls[i]) +
                               ") failing with " + FaultName(fault) + ": ";
      const bool benign = fault == Fault::kInterrupted || fault == Fault::kShortWrite;
      const PurgeOutcome outcome =
          CheckPurgeInvariants(f.users, f.mail, f.may_remove, ReadWholeFile(f.bbs.UserFile()),
                               ReadWholeFile(f.bbs.MailFile()));
      for (const std::string& v : outcome.violations) fail(what + v);
      if (!outcome.flagged_but_active.empty()) {
        fail(what + "user " + std::to_string(*outcome.flagged_but_active.begin()) +
             " has flagged mail and an active slot");
      }
      std::smatch match;
      const bool has_error_line = std::regex_search(run.output, match, error_line);
      if (run.exit_status == 0) {
        retried += benign;
        if (!outcome.complete) fail(what + "ended with status 0 without removing every user");
        if (has_error_line) fail(what + "ended with status 0 after an error line");
      } else if (run.exit_status == 2 && !benign) {
        ++stopped;
        if (!has_error_line) fail(what + "no error line in: " + run.output);
        const std::string reason = match[2].str();
        if (Writes(calls[i]) &&
            reason != (fault == Fault::kNoSpace ? "Disk full" : "Device I/O error")) {
          fail(what + "the line gives the reason as " + reason);
        }
        const std::string failed = ReadWholeFile(f.bbs.root + "/calls.failed");
        const std::string failed_name = Lower(fs::path(failed).filename().string());
        if (Writes(calls[i]) && !failed_name.empty() &&
            Lower(match[3].str()).find(failed_name) == std::string::npos &&
            failed_name.find(".bak.") == std::string::npos) {
          fail(what + "the line does not name " + failed + ": " + match[0].str());
        }
        if (std::count(run.output.begin(), run.output.end(), '\n') > 0 &&
            std::regex_search(match.suffix().str(), error_line)) {
          fail(what + "more than one error line: " + run.output);
        }
      } else {
        fail(what + "ended with status " + std::to_string(run.exit_status) + ": " + run.output);
      }

      bool partial = false;
      const std::set<int> named = ReportedUsers(ReadWholeFile(f.bbs.Report()), &partial);
      if (partial) fail(what + "tpurg.txt ends inside a line");
      if (named != outcome.removed) {
        fail(what + "tpurg.txt names " + std::to_string(named.size()) + " users, " +
             std::to_string(outcome.removed.size()) + " were removed");
      }
      const std::string user_backup = ReadWholeFile(f.UserBackup());
      const std::string mail_backup = ReadWholeFile(f.MailBackup());
      const bool older_pair =
          user_backup == "the older userfile.bak" && mail_backup == "the older email.bak";
      const bool new_pair = user_backup == f.users && mail_backup == f.mail;
      if (!older_pair && !new_pair) fail(what + "the backup pair is mixed");
      if (!outcome.removed.empty() && !new_pair) fail(what + "users removed without a backup");
      for (const std::string& left : f.Leftovers()) fail(what + left + " left behind");
    }
  }
  std::printf(
      "fault injection: %zu host calls in a full run; %d runs (%d ENOSPC, %d EIO, %d EINTR, %d "
      "short writes); %d stopped with status 2, %d retried to a normal end; violations: %d\n",
      calls.size(), runs, runs_by_fault["ENOSPC"], runs_by_fault["EIO"], runs_by_fault["EINTR"],
      runs_by_fault["a short write"], stopped, retried, violations);
  std::string detail;
  for (const std::string& v : first) detail += v + "\n";
  EXPECT_EQ(violations, 0) << detail;
}
