// Damaged, missing, locked and odd BBS files. A run either copes, or it ends
// with one line naming the cause and the file, exit status 2 (a file error),
// and the BBS's records left whole: every user record as before or wholly
// removed, every mail record as before or only flagged, and no free slot
// owning live mail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/purge/removal_journal.h"
#include "tarn/records/bbs_records.h"
#include "tarn/records/net_scramble.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"
#include "tarn/tests/support/purge_invariants.h"
#include "tarn/tests/support/unprivileged.h"

using namespace tarn;

namespace {

namespace fs = std::filesystem;

constexpr size_t kUserLength = user_record::kLength;
constexpr size_t kMailLength = mail_record::kLength;

const std::vector<std::string> kBatch = BatchArgs();

// Users 1-200; the ones whose number is not a multiple of 4 qualify. Mail
// for every user, spread over the whole file.
BbsTree OrdinaryTree() {
  BbsTree tree;
  for (int n = 1; n <= 200; ++n) {
    tree.Users.push_back({"Someone " + std::to_string(n), static_cast<int16_t>(n % 4 ? 10 : 30),
                          DaysAgo(n % 4 ? 400 + n : 900)});
  }
  for (int j = 1; j <= 1000; ++j) tree.Mail.push_back({(j * 37) % 201, 0, "Post"});
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}, {1, "LOCAL", "x=y\r\n"}};
  return tree;
}

std::set<int32_t> OrdinaryListed() {
  std::set<int32_t> listed;
  for (int n = 1; n <= 200; ++n) {
    if (n % 4) listed.insert(n);
  }
  return listed;
}

// The records are whole: each user record as before or removed (only if
// listed), each mail record as before or flagged (only a listed user's), and
// every removed user's mail flagged. Returns the number of users removed.
int ExpectWholeRecords(const std::string& users_before, const std::string& mail_before,
                       const std::string& users, const std::string& mail,
                       const std::set<int32_t>& listed) {
  EXPECT_EQ(users.size(), users_before.size()) << "userfile.dat changed its length";
  EXPECT_EQ(mail.size(), mail_before.size()) << "email.dat changed its length";
  std::set<int32_t> removed;
  for (size_t n = 1; n * kUserLength <= std::min(users.size(), users_before.size()); ++n) {
    const std::string was = users_before.substr((n - 1) * kUserLength, kUserLength);
    const std::string is = users.substr((n - 1) * kUserLength, kUserLength);
    if (is == was) continue;
    if (is == RemovedUserRecord(was) && listed.count(static_cast<int32_t>(n))) {
      removed.insert(static_cast<int32_t>(n));
    } else {
      ADD_FAILURE() << "user record " << n << " is half-written";
    }
  }
  for (size_t j = 1; j * kMailLength <= std::min(mail.size(), mail_before.size()); ++j) {
    const std::string was = mail_before.substr((j - 1) * kMailLength, kMailLength);
    const std::string is = mail.substr((j - 1) * kMailLength, kMailLength);
    const std::string flagged = FlaggedMailRecord(was);
    const int32_t owner = MailOwner(was);
    EXPECT_TRUE(is == was || (is == flagged && listed.count(owner))) << "mail record " << j;
    EXPECT_FALSE(removed.count(owner) && is != flagged)
        << "mail record " << j << " of removed user " << owner << " is live";
  }
  return static_cast<int>(removed.size());
}

// One line "tpurg: <cause>: <file>" and nothing else of the kind.
void ExpectFileErrorLine(const ProgramRun& run, const std::string& cause, const std::string& file) {
  EXPECT_EQ(run.ExitStatus, 2) << run.Output;
  const std::string line = "tpurg: " + cause + ": " + file + "\n";
  EXPECT_NE(run.Output.find(line), std::string::npos) << "expected " << line << "in\n"
                                                      << run.Output;
  size_t lines = 0;
  for (size_t at = run.Output.find("tpurg: "); at != std::string::npos;
       at = run.Output.find("tpurg: ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << run.Output;
}

ProgramRun RunWrapped(const BbsFixture& bbs, const std::string& program,
                      std::vector<std::string> prefix, const std::vector<std::string>& args) {
  ProgramOptions options;
  options.Directory = bbs.Main;
  options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  prefix.insert(prefix.end(), args.begin(), args.end());
  return RunProgram(program, prefix, options);
}

struct Before {
  explicit Before(const BbsFixture& bbs)
      : Users(ReadWholeFile(bbs.UserFile())), Mail(ReadWholeFile(bbs.MailFile())) {}
  std::string Users, Mail;
};

// Counts the records of `is` that differ from `was`.
size_t ChangedRecords(const std::string& was, const std::string& is, size_t length) {
  size_t changed = was.size() == is.size() ? 0 : 1;
  for (size_t at = 0; at < std::min(was.size(), is.size()); at += length) {
    changed += was.compare(at, length, is, at, length) != 0;
  }
  return changed;
}

void ExpectUnchanged(const BbsFixture& bbs, const Before& before) {
  EXPECT_EQ(ChangedRecords(before.Users, ReadWholeFile(bbs.UserFile()), kUserLength), 0u)
      << "user records changed";
  EXPECT_EQ(ChangedRecords(before.Mail, ReadWholeFile(bbs.MailFile()), kMailLength), 0u)
      << "mail records changed";
}

void ExpectPurgedCompletely(const BbsFixture& bbs, const Before& before) {
  EXPECT_EQ(ExpectWholeRecords(before.Users, before.Mail, ReadWholeFile(bbs.UserFile()),
                               ReadWholeFile(bbs.MailFile()), OrdinaryListed()),
            150);
}

}  // namespace

// ---- Configuration files ------------------------------------------------

// main.cfg is read for its system name only; missing or empty, it reads as
// zero bytes and the run goes on (a missing one is created empty).
TEST(BadFiles, MissingOrEmptyMainConfigurationReadsAsZeroBytes) {
  for (const bool missing : {true, false}) {
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    if (missing) {
      fs::remove(bbs.Main + "/main.cfg");
    } else {
      WriteWholeFile(bbs.Main + "/main.cfg", "");
    }
    const ProgramRun run = bbs.Run(kBatch);
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    ExpectPurgedCompletely(bbs, before);
  }
}

TEST(BadFiles, GarbageSystemPathsStopBeforeAnyChange) {
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    std::string garbage(360, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    if (round == 0) garbage.assign(360, '\xff');
    if (round == 1) garbage.assign(360, '\0');
    if (round == 2) garbage = std::string(40, '\x1b') + std::string(320, '[');
    WriteWholeFile(bbs.Main + "/syspaths.cfg", garbage);

    const ProgramRun run = bbs.Run(kBatch);
    SCOPED_TRACE("round " + std::to_string(round));
    // A garbage main directory is not the current directory.
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    EXPECT_NE(run.Output.find("*** Fatal Error - Not being run from main TARN directory ***\n"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(run.Output.find('\x1b'), std::string::npos) << "an escape reached the terminal";
    ExpectUnchanged(bbs, before);
    EXPECT_FALSE(PathExists(bbs.Report())) << "the report is opened after the paths are used";
  }
}

TEST(BadFiles, DirectoriesThatDoNotExistNameThePath) {
  struct Case {
    int PathIndex;
    std::string DosPath;
    std::string NamedFile;
  };
  const std::vector<Case> cases = {
      {2, "C:\\TARN\\NODATA", "C:\\TARN\\NODATA"},
      {7, "C:\\TARN\\NOMAIL", "C:\\TARN\\NOMAIL\\email.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DosPath);
    BbsTree tree = OrdinaryTree();
    tree.DosPaths[c.PathIndex] = c.DosPath;
    BbsFixture bbs(tree);
    const Before before(bbs);
    const ProgramRun run = bbs.Run(kBatch);
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    const std::string cause = "Path not found";
    const std::regex error_line("(^|\n)tpurg: " + cause + ": [^\n]*" +
                                std::regex_replace(c.NamedFile, std::regex("\\\\"), "\\\\") +
                                "[^\n]*\n");
    EXPECT_TRUE(std::regex_search(run.Output, error_line)) << run.Output;
    // The mail is flagged before the slot is freed, so a missing mail
    // directory stops the first removal before the user record changes.
    ExpectUnchanged(bbs, before);
  }
}

// A data directory that cannot be entered: named once, and no empty net.0,
// xgate.net or define.net is made in the main directory instead.
TEST(BadFiles, DataDirectoryThatCannotBeEntered) {
  TPURG_SKIP_UNLESS_UNPRIVILEGED_RUN();
  BbsFixture bbs(OrdinaryTree());
  const Before before(bbs);
  fs::permissions(bbs.Data, fs::perms::owner_read | fs::perms::owner_write);
  const ProgramRun run = RunUnprivileged(bbs, kBatch);
  fs::permissions(bbs.Data, fs::perms::owner_all);
  ExpectFileErrorLine(run, "Permission denied", "C:\\TARN\\DATA");
  size_t invalid = 0;
  for (size_t at = run.Output.find("Invalid directory"); at != std::string::npos;
       at = run.Output.find("Invalid directory", at + 1)) {
    ++invalid;
  }
  EXPECT_EQ(invalid, 1u) << run.Output;
  EXPECT_NE(run.Output.find("Invalid directory: C:\\TARN\\DATA\n"), std::string::npos)
      << run.Output;
  for (const char* name : {"net.0", "xgate.net", "define.net"}) {
    EXPECT_FALSE(PathExists(bbs.Main + "/" + name)) << name;
  }
  ExpectUnchanged(bbs, before);
}

// The run lock and the trace log are the first files a run makes. Their bare
// names would not say where the run tried to make them, so the line names them
// with their directory: the lock when no earlier run left it, else the log.
TEST(BadFiles, MainDirectoryWhereNoTraceLogCanBeMade) {
  TPURG_SKIP_UNLESS_UNPRIVILEGED_RUN();
  for (const bool lock_left : {false, true}) {
    SCOPED_TRACE(lock_left ? "tpurg.lck left by an earlier run" : "no tpurg.lck yet");
    BbsFixture bbs(OrdinaryTree());
    if (lock_left) {
      WriteWholeFile(bbs.Main + "/tpurg.lck", "");
      ::chmod((bbs.Main + "/tpurg.lck").c_str(), 0644);
    }
    const Before before(bbs);
    const auto entries = [&] {
      const fs::directory_iterator all(bbs.Main);
      return std::distance(fs::begin(all), fs::end(all));
    };
    const auto entries_before = entries();
    fs::permissions(bbs.Main, fs::perms::owner_read | fs::perms::owner_exec);
    const ProgramRun run = RunUnprivileged(bbs, kBatch);
    fs::permissions(bbs.Main, fs::perms::owner_all);
    // The fixed clock, 12:00:00, gives the name TPURG200.LOG, made in lower case.
    ExpectFileErrorLine(run, "Permission denied",
                        bbs.Main + (lock_left ? "/tpurg200.log" : "/tpurg.lck"));
    EXPECT_EQ(entries(), entries_before) << "the run made a file in the main directory";
    ExpectUnchanged(bbs, before);
  }
}

// ---- The user file and the mail file --------------------------------------

TEST(BadFiles, UserOrMailFileThatIsADirectory) {
  for (const bool user_file : {true, false}) {
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    const std::string path = user_file ? bbs.UserFile() : bbs.MailFile();
    fs::remove(path);
    fs::create_directory(path);
    const ProgramRun run = bbs.Run(kBatch);
    ExpectFileErrorLine(run, "Is a directory",
                        user_file ? "C:\\TARN\\DATA\\userfile.dat" : "C:\\TARN\\MAIL\\email.dat");
    if (!user_file) {
      EXPECT_EQ(ChangedRecords(before.Users, ReadWholeFile(bbs.UserFile()), kUserLength), 0u);
    }
  }
}

TEST(BadFiles, UnreadableOrReadOnlyUserOrMailFile) {
  TPURG_SKIP_UNLESS_UNPRIVILEGED_RUN();
  struct Case {
    bool UserFile;
    fs::perms Mode;
    const char* What;
  };
  const std::vector<Case> cases = {
      {true, fs::perms::none, "userfile.dat with no access"},
      {true, fs::perms::owner_write, "userfile.dat write-only"},
      {true, fs::perms::owner_read, "userfile.dat read-only"},
      {false, fs::perms::none, "email.dat with no access"},
      {false, fs::perms::owner_write, "email.dat write-only"},
      {false, fs::perms::owner_read, "email.dat read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    fs::permissions(c.UserFile ? bbs.UserFile() : bbs.MailFile(), c.Mode);
    const ProgramRun run = RunUnprivileged(bbs, kBatch);
    fs::permissions(c.UserFile ? bbs.UserFile() : bbs.MailFile(), fs::perms::owner_all);
    ExpectFileErrorLine(run, "Permission denied",
                        c.UserFile ? "C:\\TARN\\DATA\\userfile.dat" : "C:\\TARN\\MAIL\\email.dat");
    // Nothing may be half done: no user can be removed from a user file
    // that cannot be written, so no user's mail may be flagged either.
    SCOPED_TRACE(c.UserFile && c.Mode == fs::perms::owner_read
                     ? "a removal that flags the mail and then cannot free the slot leaves an "
                       "active user whose mail is deleted"
                     : "");
    ExpectUnchanged(bbs, before);
  }
}

// RLIMIT_FSIZE makes every write past the limit fail with EFBIG, in place
// or at the end, which the program names as such ("File too large", not a
// full disk). The limits fall on the trace log, the report, the user file
// and the mail file.
TEST(BadFiles, DiskFillingDuringTheRun) {
  for (const int blocks : {0, 1, 3, 8, 150, 300, 1000}) {
    SCOPED_TRACE("ulimit -f " + std::to_string(blocks));
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    const ProgramRun run = RunWrapped(
        bbs, "/bin/sh",
        {"-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"", TpurgBinary()},
        kBatch);
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    EXPECT_TRUE(std::regex_search(run.Output, std::regex("(^|\n)tpurg: File too large: [^\n]+\n")))
        << run.Output;
    const std::string users = ReadWholeFile(bbs.UserFile());
    const std::string mail = ReadWholeFile(bbs.MailFile());
    ExpectWholeRecords(before.Users, before.Mail, users, mail, OrdinaryListed());
    // Nobody half removed: whoever still has an active slot has all their
    // mail as it was, and the report names exactly the users removed, in
    // whole lines.
    const std::set<int32_t> ordinary = OrdinaryListed();
    const std::set<int> listed(ordinary.begin(), ordinary.end());
    const PurgeOutcome outcome =
        CheckPurgeInvariants(before.Users, before.Mail, listed, users, mail);
    EXPECT_TRUE(outcome.FlaggedButActive.empty())
        << "user " << *outcome.FlaggedButActive.begin() << " has flagged mail and an active slot";
    const std::string report = ReadWholeFile(bbs.Report());
    EXPECT_TRUE(report.empty() || report.ends_with("\r\n")) << "the report ends inside a line";
    size_t named = 0;
    for (const int n : outcome.Removed) {
      named += report.find("Someone " + std::to_string(n) + " ") != std::string::npos;
    }
    EXPECT_EQ(named, outcome.Removed.size()) << "a removed user has no line in the report";
    const size_t header = report.find("Last Call\r\n");
    const std::string lines = header == std::string::npos ? "" : report.substr(header + 11);
    EXPECT_EQ(static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')),
              outcome.Removed.size())
        << "the report names a user who was not removed";
  }
}

// The group's flags are stored into a mapping of email.dat. Another program
// cuts the file short under it, or the disk cannot take a page: the store
// faults, the run ends naming email.dat with the cause, and the group's
// undo leaves nobody half removed.
namespace mapped_store {

std::string mail_path;
int stores_to_mail = 0;
int cut_at_store = 0;    // the store at which the file is cut short (from 1), or 0
int64_t cut_to = 0;      // its length then
int fault_at_store = 0;  // the store that faults on a whole file (from 1), or 0
int pwrite_error = 0;    // the errno of the pwrite that then tries the same bytes
int failing_fd = -1;

bool IsMail(int fd) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(mail_path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
         a.st_dev == b.st_dev;
}

void Store(int fd, void* address, off_t offset, const void* bytes, size_t count) {
  if (IsMail(fd)) {
    ++stores_to_mail;
    // The BBS's own truncate, made as the store comes: a store past the new
    // end then really faults.
    if (stores_to_mail == cut_at_store && ::truncate(mail_path.c_str(), cut_to) != 0) _exit(125);
    if (stores_to_mail == fault_at_store) {
      failing_fd = fd;
      ::raise(SIGBUS);
      return;
    }
  }
  platform::RealHostCalls().store_mapped(fd, address, offset, bytes, count);
}

ssize_t Pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (fd == failing_fd) {
    failing_fd = -1;
    errno = pwrite_error;
    return -1;
  }
  return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
}

}  // namespace mapped_store

TEST(BadFiles, AStoreOfTheGroupsFlagsThatFaultsEndsTheRunWithNobodyHalfRemoved) {
  struct Case {
    const char* what;
    bool cut;
    int error;
    const char* cause;
  };
  const Case cases[] = {
      {"email.dat cut short by another program", true, 0, "File cut short"},
      {"the disk full at a page's first store", false, ENOSPC, "Disk full"},
      {"the disk failing at a page's first store", false, EIO, "Device I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    // Cut inside the group's flags: records 1-400 stay, the flags after
    // them fault.
    const int64_t cut_to = 400 * kMailLength;
    ChildRunOptions options;
    options.Directory = bbs.Main;
    options.Args = kBatch;
    options.InChild = [&] {
      mapped_store::mail_path = bbs.MailFile();
      mapped_store::stores_to_mail = 0;
      mapped_store::cut_at_store = c.cut ? 100 : 0;
      mapped_store::cut_to = cut_to;
      mapped_store::fault_at_store = c.cut ? 0 : 100;
      mapped_store::pwrite_error = c.error;
      platform::Host.store_mapped = mapped_store::Store;
      platform::Host.pwrite = mapped_store::Pwrite;
    };
    const ChildRunResult child = RunEntryInChild(PurgeMain, options);
    ExpectFileErrorLine(ProgramRun{child.ExitStatus, child.Signal, child.Output}, c.cause,
                        "C:\\TARN\\MAIL\\email.dat");
    // Every user whole, and every letter with its flag as before, as far as
    // the file still goes.
    EXPECT_EQ(ChangedRecords(before.Users, ReadWholeFile(bbs.UserFile()), kUserLength), 0u);
    const std::string mail = ReadWholeFile(bbs.MailFile());
    const std::string expected = c.cut ? before.Mail.substr(0, cut_to) : before.Mail;
    EXPECT_EQ(ChangedRecords(expected, mail, kMailLength), 0u) << "mail records changed";
    EXPECT_EQ(mail.size(), expected.size());
  }
}

// Runs tpurg in a child whose file-size limit is `limit` bytes (setrlimit
// there, SIGXFSZ ignored, as a shell's ulimit -f would leave it).
ProgramRun RunWithFileSizeLimit(const BbsFixture& bbs, rlim_t limit,
                                const std::vector<std::string>& args) {
  StartedProgram program = StartProgram(TpurgBinary(), args, bbs.Main, [limit] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit size{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(127);
  });
  return FinishProgram(program);
}

// The size limit falls inside the record of a user the run frees: the
// kernel writes the record's first part, then refuses the rest (EFBIG). The
// part that went out is put back, so that user stays whole, with all their
// mail; the line names the limit, not a full disk.
TEST(BadFiles, AFileSizeLimitInsideAUserRecordLeavesItWhole) {
  BbsTree tree;
  for (int n = 1; n <= 40; ++n) {
    tree.Users.push_back({"Someone " + std::to_string(n), 10, DaysAgo(500 + n)});
  }
  for (int j = 1; j <= 30; ++j) tree.Mail.push_back({(j * 7) % 40 + 1, 0, "Post"});
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  std::set<int32_t> listed;
  for (int n = 1; n <= 40; ++n) listed.insert(n);
  // Inside the handle, after both names, and one byte into the security
  // level: each inside the one write that frees the slot, which ends with the
  // field after the last call.
  for (const size_t into : {20u, 100u, 374u}) {
    SCOPED_TRACE("the limit " + std::to_string(into) + " bytes into user 26's record");
    BbsFixture bbs(tree);
    const std::string users_before = ReadWholeFile(bbs.UserFile());
    const std::string mail_before = ReadWholeFile(bbs.MailFile());
    ASSERT_LT(mail_before.size(), 25 * kUserLength) << "the mail must fit under the limit";
    const ProgramRun run = RunWithFileSizeLimit(bbs, 25 * kUserLength + into, kBatch);
    ExpectFileErrorLine(run, "File too large", "C:\\TARN\\DATA\\userfile.dat");
    const std::string users = ReadWholeFile(bbs.UserFile());
    const std::string mail = ReadWholeFile(bbs.MailFile());
    EXPECT_EQ(ExpectWholeRecords(users_before, mail_before, users, mail, listed), 25);
    const std::set<int> may(listed.begin(), listed.end());
    const PurgeOutcome outcome = CheckPurgeInvariants(users_before, mail_before, may, users, mail);
    EXPECT_TRUE(outcome.Violations.empty()) << outcome.Violations.front();
    EXPECT_TRUE(outcome.FlaggedButActive.empty())
        << "user " << *outcome.FlaggedButActive.begin() << " has flagged mail and an active slot";
    const std::string report = ReadWholeFile(bbs.Report());
    EXPECT_NE(report.find("Someone 25 "), std::string::npos);
    EXPECT_EQ(report.find("Someone 26 "), std::string::npos) << "a user not removed is named";
  }
}

// A tree for the backup cases: its mail file (2.3 MB) is far larger than its
// user file (210 KB).
BbsTree BackupTree() {
  BbsTree tree = OrdinaryTree();
  for (int j = 1; j <= 3000; ++j) tree.Mail.push_back({(j * 37) % 201, 0, "More"});
  return tree;
}

const std::vector<std::string> kBatchWithBackup = [] {
  std::vector<std::string> args = kBatch;
  args.push_back("/BACKUP");
  return args;
}();

// The batch purge with /BACKUP under a file size limit (512-byte blocks) that
// the copy of the user file fits and the copy of the mail file does not.
ProgramRun RunBackupThatCannotCopyTheMail(const BbsFixture& bbs) {
  return RunWrapped(bbs, "/bin/sh", {"-c", "ulimit -f 1000 && exec \"$0\" \"$@\"", TpurgBinary()},
                    kBatchWithBackup);
}

// The pair in place holds `user` and `mail`, and no temporary name of a
// pair's making is left beside it.
void ExpectBackupPair(const BbsFixture& bbs, const std::string& user, const std::string& mail) {
  EXPECT_EQ(ReadWholeFile(bbs.Data + "/userfile.bak"), user);
  EXPECT_EQ(ReadWholeFile(bbs.Mail + "/email.bak"), mail);
  for (const std::string& dir : {bbs.Data, bbs.Mail}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".bak."), std::string::npos)
          << entry.path() << " left behind";
    }
  }
}

// /BACKUP makes userfile.bak and email.bak a pair or nothing: when either
// copy fails, the older pair stays as it was, no temporary copy is left, the
// line names the file that failed, and nobody is removed.
TEST(BadFiles, BackupThatCannotBeMadeKeepsTheOlderPair) {
  struct Case {
    const char* What;
    bool UnreadableMail;  // else a size limit between the two files' sizes
    const char* Cause;
    const char* File;
  };
  const Case cases[] = {
      {"email.bak cannot be written", false, "File too large", "C:\\TARN\\MAIL\\email.bak"},
      {"email.dat cannot be read", true, "Permission denied", "C:\\TARN\\MAIL\\email.dat"},
  };
  std::string not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.UnreadableMail && !WhyNoUnprivilegedRun().empty()) {
      not_run += std::string(not_run.empty() ? "" : ", ") + c.What;
      continue;
    }
    BbsFixture bbs(BackupTree());
    const Before before(bbs);
    WriteWholeFile(bbs.Data + "/userfile.bak", "older user copy");
    WriteWholeFile(bbs.Mail + "/email.bak", "older mail copy");
    ProgramRun run;
    if (c.UnreadableMail) {
      fs::permissions(bbs.MailFile(), fs::perms::owner_write);
      run = RunUnprivileged(bbs, kBatchWithBackup);
      fs::permissions(bbs.MailFile(), fs::perms::owner_read | fs::perms::owner_write);
    } else {
      run = RunBackupThatCannotCopyTheMail(bbs);
    }
    ExpectFileErrorLine(run, c.Cause, c.File);
    ExpectBackupPair(bbs, "older user copy", "older mail copy");
    ExpectUnchanged(bbs, before);
  }
  // The cases that ran have passed or failed above; the rest are named.
  if (!not_run.empty()) GTEST_SKIP() << "not run: " << not_run << ": " << WhyNoUnprivilegedRun();
}

// A run killed while its pair changed over leaves the older userfile.bak set
// aside. The next run carries the change-over on to the new pair (both of
// its copies were on the disk before it began) before it starts, so a
// failure of its own then leaves a matching pair, never a mix.
TEST(BadFiles, PairLeftHalfChangedOverByAKilledRunIsMadeWholeAgain) {
  struct Case {
    const char* What;
    bool MailCopyWaiting;  // killed before email.bak.new took over
    const char* UserBackup;
    const char* MailBackup;
  };
  const Case cases[] = {
      {"killed between the two renames", true, "new user copy", "new mail copy"},
      {"killed after both renames", false, "new user copy", "new mail copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BbsFixture bbs(BackupTree());
    const Before before(bbs);
    WriteWholeFile(bbs.Data + "/userfile.bak", "new user copy");
    WriteWholeFile(bbs.Data + "/userfile.bak.old", "older user copy");
    if (c.MailCopyWaiting) {
      WriteWholeFile(bbs.Mail + "/email.bak", "older mail copy");
      WriteWholeFile(bbs.Mail + "/email.bak.new", "new mail copy");
    } else {
      WriteWholeFile(bbs.Mail + "/email.bak", "new mail copy");
    }
    const ProgramRun run = RunBackupThatCannotCopyTheMail(bbs);
    ExpectFileErrorLine(run, "File too large", "C:\\TARN\\MAIL\\email.bak");
    ExpectBackupPair(bbs, c.UserBackup, c.MailBackup);
    ExpectUnchanged(bbs, before);
  }
}

// What a kill at each point of a pair's change-over leaves, as names:
// the older userfile.bak set aside (.bak.old) and the copies not yet in
// place (.bak.new).
struct PairOnDisk {
  const char* What;
  const char* UserOld;  // "" where there is none
  const char* UserBackup;
  const char* UserNew;
  const char* MailBackup;
  const char* MailNew;
  bool Half;  // the two .bak files are of different moments
  const char* UserAfter;
  const char* MailAfter;
};

const PairOnDisk kKilledPairs[] = {
    {"killed with the older userfile.bak aside", "older U", "", "new U", "older M", "new M", true,
     "new U", "new M"},
    {"killed after userfile.bak took over", "older U", "new U", "", "older M", "new M", true,
     "new U", "new M"},
    {"killed after userfile.bak took over, no older pair", "", "new U", "", "", "new M", true,
     "new U", "new M"},
    {"killed after email.bak took over", "older U", "new U", "", "new M", "", true, "new U",
     "new M"},
    {"killed while the copies were written", "", "older U", "new U", "older M", "half a cop", false,
     "older U", "older M"},
};

void LayOut(const BbsFixture& bbs, const PairOnDisk& pair) {
  const std::pair<std::string, const char*> files[] = {
      {bbs.Data + "/userfile.bak.old", pair.UserOld},
      {bbs.Data + "/userfile.bak", pair.UserBackup},
      {bbs.Data + "/userfile.bak.new", pair.UserNew},
      {bbs.Mail + "/email.bak", pair.MailBackup},
      {bbs.Mail + "/email.bak.new", pair.MailNew}};
  for (const auto& [path, bytes] : files) {
    if (*bytes) WriteWholeFile(path, bytes);
  }
}

std::map<std::string, std::string> BackupFiles(const BbsFixture& bbs) {
  std::map<std::string, std::string> found;
  for (const std::string& dir : {bbs.Data, bbs.Mail}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".bak") != std::string::npos || name.find(".jnl") != std::string::npos) {
        found[name] = ReadWholeFile(entry.path());
      }
    }
  }
  return found;
}

// Every run that may change files first makes a half changed-over pair
// whole, /BACKUP or not; a preview changes nothing and says so in one line.
TEST(BadFiles, EveryRunMakesAHalfChangedOverPairWholeFirst) {
  const std::string kHalf =
      "Backup: C:\\TARN\\DATA\\userfile.bak and C:\\TARN\\MAIL\\email.bak are half changed over "
      "(a run was stopped while it made them); the next run that may change files makes them "
      "whole\n";
  for (const PairOnDisk& pair : kKilledPairs) {
    SCOPED_TRACE(pair.What);
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    LayOut(bbs, pair);
    const std::map<std::string, std::string> laid_out = BackupFiles(bbs);

    const ProgramRun preview =
        bbs.Run({"NETWORKID=1", "/LIST", "/NOTCALLED=365", "/MAXSECURITY=20"});
    EXPECT_EQ(preview.ExitStatus, 0) << preview.Output;
    EXPECT_EQ(preview.Output.find(kHalf) != std::string::npos, pair.Half) << preview.Output;
    EXPECT_EQ(BackupFiles(bbs), laid_out) << "the preview changed a backup file";

    const ProgramRun run = bbs.Run(kBatch);
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_EQ(run.Output.find("half changed over"), std::string::npos) << run.Output;
    ExpectPurgedCompletely(bbs, before);
    EXPECT_EQ(ReadWholeFile(bbs.Data + "/userfile.bak"), pair.UserAfter);
    EXPECT_EQ(ReadWholeFile(bbs.Mail + "/email.bak"), pair.MailAfter);
    if (pair.Half) {
      for (const auto& [name, bytes] : BackupFiles(bbs)) {
        EXPECT_TRUE(name == "userfile.bak" || name == "email.bak") << name << " left behind";
      }
    }
  }
}

// A pair that cannot be made whole stops the run before anything changes,
// and the line says which file holds which moment.
TEST(BadFiles, APairThatCannotBeMadeWholeIsNamedFileByFile) {
  BbsFixture bbs(OrdinaryTree());
  const Before before(bbs);
  LayOut(bbs, kKilledPairs[1]);
  fs::remove(bbs.Mail + "/email.bak");
  fs::create_directories(bbs.Mail + "/email.bak/in the way");
  const ProgramRun run = bbs.Run(kBatch);
  ExpectFileErrorLine(
      run, "Is a directory",
      "C:\\TARN\\MAIL\\email.bak; the backup pair is half changed over: "
      "C:\\TARN\\DATA\\userfile.bak "
      "and C:\\TARN\\MAIL\\email.bak.new hold the newer copies, C:\\TARN\\DATA\\userfile.bak.old "
      "and C:\\TARN\\MAIL\\email.bak the older");
  ExpectUnchanged(bbs, before);
  EXPECT_EQ(ReadWholeFile(bbs.Data + "/userfile.bak.old"), "older U");
  EXPECT_EQ(ReadWholeFile(bbs.Mail + "/email.bak.new"), "new M");
  EXPECT_FALSE(PathExists(bbs.Report())) << "the report was emptied";
}

// A kill made at the `kill_at`-th rename or deletion of a run (from 0; -1
// for none), as a power switch or SIGKILL would make it, just before the
// call.
int renames_and_deletions = 0;
int kill_at = -1;
void KillAtThisCall() {
  if (renames_and_deletions++ == kill_at) _exit(137);
}
int KillingRename(const char* from, const char* to) {
  KillAtThisCall();
  return platform::RealHostCalls().rename(from, to);
}
int KillingUnlink(const char* path) {
  KillAtThisCall();
  return platform::RealHostCalls().unlink(path);
}

// Runs the purge in a child killed at its `at`-th rename or deletion; true
// when it was killed.
bool RunKilledAt(const BbsFixture& bbs, const std::vector<std::string>& args, int at) {
  // What a killed run leaves that would hold the next one up (the fixed clock
  // gives each run the same trace log name) is cleared first.
  for (const std::string& log : bbs.TraceLogs()) fs::remove(bbs.Main + "/" + log);
  fs::remove(bbs.Data + "/xgate.net");
  ChildRunOptions options;
  options.Directory = bbs.Main;
  options.Args = args;
  options.InChild = [at] {
    renames_and_deletions = 0;
    kill_at = at;
    platform::Host.rename = KillingRename;
    platform::Host.unlink = KillingUnlink;
  };
  const ChildRunResult result = RunEntryInChild(PurgeMain, options);
  return result.ExitStatus == 137;
}

// A kill at any rename or deletion of a /BACKUP run, and then another at any
// rename or deletion of the next run (which carries the change-over on),
// leaves a pair that the run after makes whole: both copies of one moment,
// and the removal journal of that moment beside them.
TEST(BadFiles, AKillAtAnyStepOfTheChangeOverLeavesAPairTheNextRunMakesWhole) {
  std::vector<std::string> backup_run = kBatch;
  backup_run.push_back("/BACKUP");
  int first_kills = 0, second_kills = 0;
  for (int first = 0;; ++first) {
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    WriteWholeFile(bbs.Data + "/userfile.bak", "older U");
    WriteWholeFile(bbs.Mail + "/email.bak", "older M");
    WriteWholeFile(bbs.Data + "/tpurg.jnl", "older J");
    if (!RunKilledAt(bbs, backup_run, first)) break;
    ++first_kills;
    const std::map<std::string, std::string> left = BackupFiles(bbs);
    for (int second = 0;; ++second) {
      SCOPED_TRACE("killed at call " + std::to_string(first) + ", then at call " +
                   std::to_string(second));
      for (const auto& [name, bytes] : BackupFiles(bbs)) {
        fs::remove((name.starts_with("email") ? bbs.Mail : bbs.Data) + "/" + name);
      }
      for (const auto& [name, bytes] : left) {
        WriteWholeFile((name.starts_with("email") ? bbs.Mail : bbs.Data) + "/" + name, bytes);
      }
      const bool killed = RunKilledAt(bbs, kBatch, second);
      for (const std::string& log : bbs.TraceLogs()) fs::remove(bbs.Main + "/" + log);
      const ProgramRun after = bbs.Run(kBatch);
      EXPECT_EQ(after.ExitStatus, 0) << after.Output;
      const std::string user_backup = ReadWholeFile(bbs.Data + "/userfile.bak");
      const std::string mail_backup = ReadWholeFile(bbs.Mail + "/email.bak");
      const bool older = user_backup == "older U" && mail_backup == "older M";
      const bool newer = user_backup == before.Users && mail_backup == before.Mail;
      EXPECT_TRUE(older || newer) << "the pair is mixed: userfile.bak is "
                                  << (user_backup == "older U" ? "older" : "newer")
                                  << ", email.bak "
                                  << (mail_backup == "older M" ? "older" : "newer");
      EXPECT_FALSE(PathExists(bbs.Data + "/userfile.bak.old"));
      const std::string journal = ReadWholeFile(bbs.Data + "/tpurg.jnl");
      if (older) {
        EXPECT_EQ(journal, "older J") << "the older pair lost its journal";
      }
      if (newer) {
        const JournalReading r =
            ReadJournal(reinterpret_cast<const uint8_t*>(journal.data()), journal.size());
        const PairIdentity pair{static_cast<int64_t>(before.Users.size()),
                                DigestOfBytes(reinterpret_cast<const uint8_t*>(before.Users.data()),
                                              before.Users.size()),
                                static_cast<int64_t>(before.Mail.size()),
                                DigestOfBytes(reinterpret_cast<const uint8_t*>(before.Mail.data()),
                                              before.Mail.size())};
        EXPECT_EQ(r.Damage, "");
        EXPECT_TRUE(r.Pair == pair) << "the new pair has another run's journal";
      }
      const ProgramRun preview =
          bbs.Run({"NETWORKID=1", "/LIST", "/NOTCALLED=365", "/MAXSECURITY=20"});
      EXPECT_EQ(preview.Output.find("half changed over"), std::string::npos) << preview.Output;
      if (!killed) break;
      ++second_kills;
    }
  }
  EXPECT_GE(first_kills, 5) << "the /BACKUP run renames and deletes too little to be tried";
  std::printf("killed /BACKUP runs: %d, killed runs after them: %d\n", first_kills, second_kills);
}

// Every record is visited and mail is matched by the 32-bit user number, so
// users beyond 32767 and 65535 are removed without touching the mail of the
// users whose numbers theirs would wrap to in 16 bits.
TEST(BadFiles, UserFileFarLargerThan32767Records) {
  constexpr int64_t kRecords = 70000;
  BbsTree tree;
  tree.Networks = {{4, "FIDONET", ""}};
  tree.Users = {{"First Of All", 10, DaysAgo(500)}, {"Keeps Calling", 10, DaysAgo(1)}};
  const std::vector<int32_t> mail_owners = {
      1, 2, 33000, 33000 - 65536, 65537, 65537 - 65536, 69999, 40000, -32768};
  for (const int32_t owner : mail_owners) tree.Mail.push_back({owner, 0, "Hello"});
  BbsFixture bbs(tree);
  {
    const int fd = open(bbs.UserFile().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kRecords * static_cast<off_t>(kUserLength)), 0);
    const std::vector<std::pair<int64_t, TreeUser>> far = {
        {33000, {"Past Sixteen Bits", 10, DaysAgo(400)}},
        {40000, {"The Far Sysop", 255, DaysAgo(900)}},
        {65537, {"Wraps To One", 10, DaysAgo(700)}},
        {69999, {"Near The End", 10, "      "}}};
    for (const auto& [number, user] : far) {
      const std::string bytes = UserRecordBytes(user, number);
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), (number - 1) * kUserLength),
                static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
  }
  // User 2 keeps calling, so 65537 - 65536 is the only collision in reach.
  const Before before(bbs);
  const ProgramRun run = bbs.Run(kBatch);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  const std::set<int32_t> listed = {1, 33000, 65537, 69999};
  EXPECT_EQ(ExpectWholeRecords(before.Users, before.Mail, ReadWholeFile(bbs.UserFile()),
                               ReadWholeFile(bbs.MailFile()), listed),
            4);
  const std::string mail = ReadWholeFile(bbs.MailFile());
  for (size_t j = 0; j < mail_owners.size(); ++j) {
    const bool flagged = IsFlaggedMail(std::string_view(mail).substr(j * kMailLength, kMailLength));
    EXPECT_EQ(flagged, listed.count(mail_owners[j]) > 0) << "mail of user " << mail_owners[j];
  }
  for (const char* handle : {"Past Sixteen Bits", "Wraps To One", "Near The End"}) {
    EXPECT_NE(ReadWholeFile(bbs.Report()).find(handle), std::string::npos) << handle;
  }
}

// ---- FIFOs, sockets and devices --------------------------------------------

enum class Special { kFifo, kSocket, kDevice, kDirectory };

// Puts a special file at `path`, in place of whatever was there.
void MakeSpecial(const std::string& path, Special kind) {
  fs::remove(path);
  switch (kind) {
    case Special::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
      break;
    case Special::kSocket: {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path) << path;
      path.copy(address.sun_path, path.size());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
      close(fd);
      break;
    }
    case Special::kDevice:  // a data file may be a link, here to a device
      fs::create_symlink("/dev/null", path);
      break;
    case Special::kDirectory:
      fs::create_directory(path);
      break;
  }
}

// The run, ended after a minute should it wait for ever.
ProgramRun RunBounded(const BbsFixture& bbs, const std::vector<std::string>& args) {
  return RunWrapped(bbs, "/usr/bin/timeout", {"-s", "KILL", "60", TpurgBinary()}, args);
}

// Anything with the BBS account's rights can put a FIFO where the run opens
// a file, and a FIFO holds an open until another program opens its far end:
// a nightly job would never end. Each name the run opens, with a FIFO, a
// socket or a device there, ends the run at once with one line naming it,
// before any record changes, and leaves no temporary network list.
TEST(BadFiles, FifosSocketsAndDevicesWhereTheRunOpensAFileStopItAtOnce) {
  if (access("/usr/bin/timeout", X_OK) != 0)
    GTEST_SKIP() << "no /usr/bin/timeout to bound the runs";
  struct Case {
    const char* File;  // below the main directory
    Special Kind;
    const char* Shown;  // the name in the error line
  };
  const std::vector<Case> cases = {
      {"tpurg.txt", Special::kFifo, "C:\\TARN\\tpurg.txt"},
      {"syspaths.cfg", Special::kFifo, "syspaths.cfg"},
      {"main.cfg", Special::kFifo, "main.cfg"},
      {"main.cfg", Special::kSocket, "main.cfg"},
      {"keep.txt", Special::kFifo, "keep.txt"},
      {"Data/net.0", Special::kFifo, "net.0"},
      {"Data/define.net", Special::kFifo, "define.net"},
      {"Data/xgate.net", Special::kFifo, "xgate.net"},
      {"Data/net.1", Special::kFifo, "C:\\TARN\\DATA\\net.1"},
      {"Data/net.3", Special::kFifo, "C:\\TARN\\DATA\\net.3"},  // a net.N there was none of
      {"Data/USERFILE.DAT", Special::kFifo, "C:\\TARN\\DATA\\userfile.dat"},
      {"Data/USERFILE.DAT", Special::kDevice, "C:\\TARN\\DATA\\userfile.dat"},
      {"mail/email.dat", Special::kFifo, "C:\\TARN\\MAIL\\email.dat"},
      {"mail/email.dat", Special::kSocket, "C:\\TARN\\MAIL\\email.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " " + std::to_string(static_cast<int>(c.Kind)));
    BbsTree tree = OrdinaryTree();
    tree.Networks.push_back({1, "THIRD", ""});  // net.3 is missing
    BbsFixture bbs(tree);
    const Before before(bbs);
    WriteWholeFile(bbs.Main + "/keep.txt", "Someone 1\n");
    const std::string path = bbs.Main + "/" + c.File;
    MakeSpecial(path, c.Kind);
    std::vector<std::string> args = kBatch;
    args.push_back("/KEEP=keep.txt");
    const ProgramRun run = RunBounded(bbs, args);
    ExpectFileErrorLine(run, "Not a regular file", c.Shown);
    EXPECT_EQ(fs::symlink_status(path).type(), c.Kind == Special::kFifo ? fs::file_type::fifo
                                               : c.Kind == Special::kSocket
                                                   ? fs::file_type::socket
                                                   : fs::file_type::symlink)
        << "the special file is left where it is, to be looked at";
    for (const auto& [file, was] :
         {std::pair{bbs.UserFile(), before.Users}, std::pair{bbs.MailFile(), before.Mail}}) {
      if (file != path) {
        EXPECT_EQ(ReadWholeFile(file), was) << file;
      }
    }
    if (std::string(c.File) != "Data/xgate.net") {
      EXPECT_FALSE(PathExists(bbs.Data + "/xgate.net")) << "the temporary list was left behind";
    }
  }
}

// The temporary network list goes after any failure that stops the run
// while it exists, here a net.N that is a directory.
TEST(BadFiles, TheTemporaryNetworkListIsDeletedAfterAFailure) {
  BbsFixture bbs(OrdinaryTree());
  const Before before(bbs);
  MakeSpecial(bbs.Data + "/net.2", Special::kDirectory);
  const ProgramRun run = bbs.Run(kBatch);
  ExpectFileErrorLine(run, "Is a directory", "C:\\TARN\\DATA\\net.2");
  EXPECT_FALSE(PathExists(bbs.Data + "/xgate.net")) << "the temporary list was left behind";
  ExpectUnchanged(bbs, before);
}

// A trace log name with a FIFO, a socket or a directory there counts as
// taken, as a link does, and the next name is tried. The run starts at
// 12:00:00, whose name is TPURG200.LOG.
TEST(BadFiles, TraceLogNamesThatAreNoFilesArePassedOver) {
  if (access("/usr/bin/timeout", X_OK) != 0)
    GTEST_SKIP() << "no /usr/bin/timeout to bound the runs";
  BbsFixture bbs(OrdinaryTree());
  const Before before(bbs);
  MakeSpecial(bbs.Main + "/tpurg200.log", Special::kFifo);
  MakeSpecial(bbs.Main + "/TPURG201.LOG", Special::kSocket);
  MakeSpecial(bbs.Main + "/tpurg202.log", Special::kDirectory);
  const ProgramRun run = RunBounded(bbs, kBatch);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  ExpectPurgedCompletely(bbs, before);
  EXPECT_EQ(fs::status(bbs.Main + "/tpurg200.log").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status(bbs.Main + "/TPURG201.LOG").type(), fs::file_type::socket);
  EXPECT_TRUE(fs::is_directory(bbs.Main + "/tpurg202.log"));
  EXPECT_EQ(bbs.TraceLogs().size(), 3u) << "only the three are left";
}

// ---- Network files --------------------------------------------------------

TEST(BadFiles, NetworkDefinitionsOfOddLength) {
  for (const size_t length : {1u, 8u, 15u, 24u, 40u, 55u, 56u, 16u * 20 + 9}) {
    SCOPED_TRACE("net.0 of " + std::to_string(length) + " bytes");
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    std::string net0;
    for (int i = 0; net0.size() < length; ++i) {
      net0 += ScrambledNetDefinition(static_cast<int16_t>(i % 5), "NET" + std::to_string(i));
    }
    net0.resize(length);
    WriteWholeFile(bbs.Data + "/net.0", net0);
    const ProgramRun run = bbs.Run(kBatch);
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_FALSE(PathExists(bbs.Data + "/xgate.net"));
    EXPECT_EQ(ReadWholeFile(bbs.Data + "/net.0"), net0) << "net.0 is only read";
    ExpectPurgedCompletely(bbs, before);
  }
}

TEST(BadFiles, NetworkConfigurationTextsOfAnyShape) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"LF-only lines", "systemid=2:250/1\nnetdir=C:\\TARN\\NET\nother=1\n"},
      {"no equals sign", "just some words\r\nand more\r\n"},
      {"an overlong first line", std::string(1 << 20, 'k') + "=" + std::string(1 << 20, 'v')},
      {"an overlong line without an end", "id=" + std::string(3 << 20, 'x')},
      {"NUL bytes and no line end", std::string("a=\0\0\0b", 6)},
      {"a lone CR", "\r"},
      {"binary bytes", std::string("\xff\xfe=\x80\x1b[2J\r\n", 10)},
      {"only the Ctrl-Z a DOS editor leaves", "\x1a"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    BbsFixture bbs(OrdinaryTree());
    const Before before(bbs);
    WriteWholeFile(bbs.Data + "/net.1", text);
    WriteWholeFile(bbs.Data + "/net.2", text);
    const ProgramRun run = bbs.Run(kBatch);
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_EQ(ReadWholeFile(bbs.Data + "/net.1"), text);
    ExpectPurgedCompletely(bbs, before);
  }
}

// ---- Record contents ------------------------------------------------------

// Whatever six bytes a last-call field holds, the run reads them as a date
// by the number rules and goes on; with the widest limits every active user
// is listed and removed, each with one whole report line.
TEST(BadFiles, LastCallFieldsOfAnySixBytes) {
  std::vector<std::string> fields = {
      std::string(6, '\0'),
      std::string(6, '\xff'),
      "&H7FFF",
      "&O7777",
      "-99999",
      "9 9 9 ",
      "991399",
      "000000",
      "\r\n\t\r\n",
      "1E+999",
      ".5.5.5",
      "&H&H&H",
      "999999",
      "79\xff"
      "\x01"
      "31",
      "------",
      "++++++",
      "00\x1b[2J",
  };
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i) {
    std::string field(6, ' ');
    for (char& c : field) c = static_cast<char>(random());
    fields.push_back(field);
  }
  BbsTree tree;
  tree.Networks = {{4, "FIDONET", ""}};
  for (size_t i = 0; i < fields.size(); ++i) {
    tree.Users.push_back({"Odd Date " + std::to_string(i + 1), 10, fields[i]});
    tree.Mail.push_back({static_cast<int32_t>(i + 1), 0, "Mail"});
  }
  BbsFixture bbs(tree);
  const Before before(bbs);

  // Usual limits first: the run ends normally, whoever it takes.
  std::set<int32_t> all;
  for (size_t i = 1; i <= fields.size(); ++i) all.insert(static_cast<int32_t>(i));
  const ProgramRun usual = bbs.Run(kBatch);
  ASSERT_EQ(usual.ExitStatus, 0) << usual.Output;
  ExpectWholeRecords(before.Users, before.Mail, ReadWholeFile(bbs.UserFile()),
                     ReadWholeFile(bbs.MailFile()), all);

  WriteWholeFile(bbs.UserFile(), before.Users);
  WriteWholeFile(bbs.MailFile(), before.Mail);
  const ProgramRun widest =
      bbs.Run({"NETWORKID=1", "/BATCH", "/NOTCALLED=-2147483648", "/MAXSECURITY=32767"});
  ASSERT_EQ(widest.ExitStatus, 0) << widest.Output;
  EXPECT_EQ(ExpectWholeRecords(before.Users, before.Mail, ReadWholeFile(bbs.UserFile()),
                               ReadWholeFile(bbs.MailFile()), all),
            static_cast<int>(fields.size()));
  const std::string report = ReadWholeFile(bbs.Report());
  for (size_t i = 1; i <= fields.size(); ++i) {
    const std::string handle = "Odd Date " + std::to_string(i) + " ";
    const size_t at = report.find(handle);
    ASSERT_NE(at, std::string::npos) << handle;
    const std::string line = report.substr(at, report.find("\r\n", at) - at);
    EXPECT_TRUE(std::regex_match(line, std::regex("Odd Date \\d+ +  10 +(-?\\d+|%-?\\d+)")))
        << line;
  }
}
