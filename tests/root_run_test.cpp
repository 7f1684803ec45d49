// Runs started by root, as from root's crontab, in a BBS whose directories the
// DOS side's account can write. Links planted where the purge creates or
// empties a file never lead its output anywhere: the file they lead to stays
// byte for byte as it was. A tree that belongs to another user is purged
// with that user's rights, so what the run creates belongs to the BBS.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/temp_dir.h"
#include "tarn/tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

const std::vector<std::string> kBatch = BatchArgs();

// Users 1-40; the odd ones qualify. Mail for every user.
BbsTree SmallTree() {
  BbsTree tree;
  for (int n = 1; n <= 40; ++n) {
    tree.Users.push_back({"Someone " + std::to_string(n), static_cast<int16_t>(n % 2 ? 10 : 30),
                          DaysAgo(n % 2 ? 400 + n : 900)});
  }
  for (int j = 1; j <= 200; ++j) tree.Mail.push_back({(j * 7) % 41, 0, "Post"});
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}, {1, "LOCAL", "x=y\r\n"}};
  return tree;
}

#define TPURG_SKIP_UNLESS_ROOT()                                                          \
  if (geteuid() != 0) {                                                                   \
    GTEST_SKIP() << "not running as root: a root run's links and rights cannot be tried"; \
  }

// A file outside the tree that a planted link points at: it belongs to root
// and must keep its bytes.
struct Victim {
  Victim() { WriteWholeFile(File(), kBytes); }
  std::string File() const { return Dir.Path("victim"); }
  std::string Missing() const { return Dir.Path("nothing"); }
  void ExpectUntouched() const {
    EXPECT_EQ(ReadWholeFile(File()), kBytes) << "the link's target was written";
    EXPECT_FALSE(PathExists(Missing())) << "a file was created through a link";
  }
  static constexpr const char* kBytes = "root:x:0:0:root:/root:/bin/bash\n";
  TempDir Dir;
};

struct Before {
  explicit Before(const BbsFixture& bbs)
      : Users(ReadWholeFile(bbs.UserFile())), Mail(ReadWholeFile(bbs.MailFile())) {}
  void ExpectUnchanged(const BbsFixture& bbs) const {
    EXPECT_EQ(ReadWholeFile(bbs.UserFile()), Users) << "user records changed";
    EXPECT_EQ(ReadWholeFile(bbs.MailFile()), Mail) << "mail records changed";
  }
  std::string Users, Mail;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void ExpectLinkError(const ProgramRun& run, const std::string& name) {
  EXPECT_EQ(run.ExitStatus, 2) << run.Output;
  const std::string line = "tpurg: File is a symbolic link: " + name + "\n";
  EXPECT_NE(run.Output.find(line), std::string::npos) << "expected " << line << "in\n"
                                                      << run.Output;
  EXPECT_EQ(Count(run.Output, "tpurg: "), 1u) << run.Output;
}

// Hands the whole tree to `uid`, and lets that user reach it.
void GiveTree(const BbsFixture& bbs, uid_t uid, gid_t gid) {
  for (const auto& entry : fs::recursive_directory_iterator(bbs.Root)) {
    EXPECT_EQ(lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
  EXPECT_EQ(chown(bbs.Root.c_str(), uid, gid), 0);
}

struct Nobody {
  std::string Name;
  gid_t Gid = 0;
  bool found = false;
};

Nobody LookUpNobody() {
  Nobody n;
  if (const passwd* entry = getpwuid(kNobody)) {
    n.Name = entry->pw_name;
    n.Gid = entry->pw_gid;
    n.found = true;
  }
  return n;
}

// Every directory above the tree must let others pass, or the owner's run
// could not reach its own files.
#define TPURG_SKIP_UNLESS_NOBODY_CAN_OWN(bbs)                                             \
  if (!OthersCanReach((bbs).Root)) {                                                      \
    GTEST_SKIP() << "the temporary directory above " << (bbs).Root                        \
                 << " does not let other users pass; set TMPDIR to one that does (/tmp)"; \
  }                                                                                       \
  if (!LookUpNobody().found) GTEST_SKIP() << "no passwd entry for uid 65534"

// ---- Planted links --------------------------------------------------------

// The report, the temporary network list and define.net about to be created
// are each the program's own: a link in their place stops the run before any
// record changes, with one line naming the file. Tried in a tree of root's
// (the run stays root) and in one of nobody's (the run takes nobody's rights).
TEST(RootRun, ALinkWhereTheRunCreatesAFileStopsItBeforeAnythingChanges) {
  TPURG_SKIP_UNLESS_ROOT();
  struct Case {
    const char* What;
    const char* Link;   // below the main directory
    bool ToMissing;     // the link leads to a file that does not exist
    const char* Shown;  // the name in the error line
  };
  const std::vector<Case> cases = {
      {"report", "tpurg.txt", false, "C:\\TARN\\tpurg.txt"},
      {"report, leading nowhere", "tpurg.txt", true, "C:\\TARN\\tpurg.txt"},
      {"network list", "Data/xgate.net", false, "xgate.net"},
      {"network list, leading nowhere", "Data/xgate.net", true, "xgate.net"},
      {"define.net to be created", "Data/define.net", true, "define.net"},
      {"define.net", "Data/define.net", false, "define.net"},
  };
  for (const bool nobodys : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (nobodys ? ", nobody's tree" : ", root's tree"));
      BbsFixture bbs(SmallTree());
      if (nobodys) {
        TPURG_SKIP_UNLESS_NOBODY_CAN_OWN(bbs);
      }
      const Victim victim;
      const std::string link = bbs.Main + "/" + c.Link;
      ASSERT_EQ(symlink((c.ToMissing ? victim.Missing() : victim.File()).c_str(), link.c_str()), 0);
      if (nobodys) GiveTree(bbs, kNobody, LookUpNobody().Gid);
      const Before before(bbs);

      const ProgramRun run = bbs.Run(kBatch);
      ExpectLinkError(run, c.Shown);
      victim.ExpectUntouched();
      before.ExpectUnchanged(bbs);
      EXPECT_TRUE(fs::is_symlink(link)) << "the link is gone, and with it what happened";
      EXPECT_EQ(run.Output.rfind("running as ", 0) == 0, nobodys) << run.Output;
    }
  }
}

// The clock names the trace log; with all of its 1,000 names links to an
// empty file, none is taken over: the run waits for a free name as it does
// for names in use, then stops without having opened anything else.
TEST(RootRun, TraceLogNamesThatAreLinksAreAllTaken) {
  TPURG_SKIP_UNLESS_ROOT();
  BbsFixture bbs(SmallTree());
  const Victim victim;
  WriteWholeFile(victim.Dir.Path("empty"), "");
  for (int n = 0; n < 1000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "tpurg%03d.log", n);
    ASSERT_EQ(symlink(victim.Dir.Path("empty").c_str(), (bbs.Main + "/" + name).c_str()), 0);
  }
  const Before before(bbs);
  const ProgramRun run = bbs.Run(kBatch);
  EXPECT_EQ(run.ExitStatus, 1) << run.Output;
  EXPECT_NE(run.Output.find("*** Fatal Error - No free trace log name (tpurg000.log-tpurg999.log "
                            "all in use) ***"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(ReadWholeFile(victim.Dir.Path("empty")), "");
  EXPECT_EQ(fs::file_size(victim.Dir.Path("empty")), 0u);
  victim.ExpectUntouched();
  before.ExpectUnchanged(bbs);
  EXPECT_FALSE(PathExists(bbs.Report()));
}

// The run starts at 12:00:00, whose name is TPURG200.LOG. With it and the
// next one links, the run takes a later name and purges as usual.
TEST(RootRun, ATraceLogNameThatIsALinkIsPassedOver) {
  TPURG_SKIP_UNLESS_ROOT();
  BbsFixture bbs(SmallTree());
  const Victim victim;
  WriteWholeFile(victim.Dir.Path("empty"), "");
  for (const char* name : {"tpurg200.log", "TPURG201.LOG"}) {
    ASSERT_EQ(symlink(victim.Dir.Path("empty").c_str(), (bbs.Main + "/" + name).c_str()), 0);
  }
  const ProgramRun run = bbs.Run(kBatch);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("removed: 20;"), std::string::npos) << run.Output;
  EXPECT_EQ(ReadWholeFile(victim.Dir.Path("empty")), "");
  EXPECT_TRUE(fs::is_symlink(bbs.Main + "/tpurg200.log"));
  EXPECT_TRUE(fs::is_symlink(bbs.Main + "/TPURG201.LOG"));
  EXPECT_EQ(bbs.TraceLogs().size(), 2u) << "only the two links are left";
}

// A sysop may keep the data files on another disk: a user file and a mail
// file that are links are purged where they lead.
TEST(RootRun, DataFilesThatAreLinksArePurgedWhereTheyLead) {
  TPURG_SKIP_UNLESS_ROOT();
  BbsFixture bbs(SmallTree());
  const std::string elsewhere = bbs.Root + "/otherdisk";
  fs::create_directory(elsewhere);
  ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);  // a root run refuses one others may write
  for (const std::string& file : {bbs.UserFile(), bbs.MailFile()}) {
    const std::string kept = elsewhere + "/" + fs::path(file).filename().string();
    fs::rename(file, kept);
    fs::create_symlink(kept, file);
  }
  const Before before(bbs);
  const ProgramRun run = bbs.Run(kBatch);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("removed: 20;"), std::string::npos) << run.Output;
  EXPECT_TRUE(fs::is_symlink(bbs.UserFile()));
  EXPECT_TRUE(fs::is_symlink(bbs.MailFile()));
  const std::string users = ReadWholeFile(elsewhere + "/" + bbs.Tree.UserFileName);
  EXPECT_EQ(users.size(), before.Users.size());
  EXPECT_NE(users, before.Users) << "the user file was not purged";
  EXPECT_NE(ReadWholeFile(elsewhere + "/" + bbs.Tree.MailFileName), before.Mail);
  EXPECT_EQ(Count(ReadWholeFile(bbs.Report()), "Someone "), 20u);
}

// ---- The owner's rights ---------------------------------------------------

// Purged by root, a tree of nobody's gets a report and backups of nobody's,
// and the run says whose rights it took.
TEST(RootRun, ATreeOfAnotherUserIsPurgedWithThatUsersRights) {
  TPURG_SKIP_UNLESS_ROOT();
  BbsFixture bbs(SmallTree());
  TPURG_SKIP_UNLESS_NOBODY_CAN_OWN(bbs);
  const Nobody nobody = LookUpNobody();
  GiveTree(bbs, kNobody, nobody.Gid);
  std::vector<std::string> args = kBatch;
  args.push_back("/BACKUP");
  const ProgramRun run = bbs.Run(args);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(run.Output.rfind(
                "running as " + nobody.Name + " (uid 65534), the owner of the main directory\n", 0),
            0u)
      << run.Output;
  EXPECT_NE(run.Output.find("removed: 20;"), std::string::npos) << run.Output;
  const std::string user_backup = bbs.Data + "/userfile.bak";
  const std::string mail_backup = bbs.Mail + "/email.bak";
  for (const std::string& file :
       {bbs.Report(), user_backup, mail_backup, bbs.Data + "/tpurg.jnl"}) {
    SCOPED_TRACE(file);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, nobody.Gid);
  }
  EXPECT_TRUE(bbs.TraceLogs().empty());
}

// The copies, the journal and the report name the BBS's users: none is more readable
// than the file it comes from, and each belongs to the account the run
// works as (nobody's in a tree of nobody's, purged by root).
TEST(RootRun, BackupsAndTheReportAreNeverMoreReadableThanTheirSources) {
  for (const bool nobodys : {false, true}) {
    SCOPED_TRACE(nobodys ? "nobody's tree" : "the tester's tree");
    if (nobodys && geteuid() != 0) continue;
    BbsFixture bbs(SmallTree());
    if (nobodys) {
      TPURG_SKIP_UNLESS_NOBODY_CAN_OWN(bbs);
    }
    WriteWholeFile(bbs.Report(), "last night's report\r\n");
    ASSERT_EQ(chmod(bbs.Report().c_str(), 0666), 0);
    if (nobodys) GiveTree(bbs, kNobody, LookUpNobody().Gid);
    ASSERT_EQ(chmod(bbs.UserFile().c_str(), 0600), 0);
    ASSERT_EQ(chmod(bbs.MailFile().c_str(), 0640), 0);
    std::vector<std::string> args = kBatch;
    args.push_back("/BACKUP");
    const ProgramRun run = bbs.Run(args);
    ASSERT_EQ(run.ExitStatus, 0) << run.Output;
    const struct {
      std::string File;
      mode_t Most;
    } made[] = {{bbs.Data + "/userfile.bak", 0600},
                {bbs.Mail + "/email.bak", 0640},
                {bbs.Report(), 0600},
                {bbs.Data + "/tpurg.jnl", 0600}};
    for (const auto& [file, most] : made) {
      SCOPED_TRACE(file);
      struct stat st;
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777 & ~most, 0u) << std::oct << (st.st_mode & 0777);
      EXPECT_EQ(st.st_uid, nobodys ? kNobody : geteuid());
    }
  }
}

// The rights really are nobody's: a user file that only root may open stops
// the run, where root itself would have purged it.
TEST(RootRun, TheOwnersRunCannotOpenWhatOnlyRootMay) {
  TPURG_SKIP_UNLESS_ROOT();
  BbsFixture bbs(SmallTree());
  TPURG_SKIP_UNLESS_NOBODY_CAN_OWN(bbs);
  GiveTree(bbs, kNobody, LookUpNobody().Gid);
  ASSERT_EQ(chown(bbs.UserFile().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(bbs.UserFile().c_str(), 0600), 0);
  const Before before(bbs);
  const ProgramRun run = bbs.Run(kBatch);
  EXPECT_EQ(run.ExitStatus, 2) << run.Output;
  EXPECT_NE(run.Output.find("tpurg: Permission denied: C:\\TARN\\DATA\\userfile.dat\n"),
            std::string::npos)
      << run.Output;
  before.ExpectUnchanged(bbs);
}

// A uid that has no passwd entry (a tree unpacked with numeric owners) runs
// with the directory's group and no others; with root's group it does not
// run at all, and stops before it has opened anything.
TEST(RootRun, AnOwnerWithoutAPasswdEntryRunsWithTheDirectorysGroup) {
  TPURG_SKIP_UNLESS_ROOT();
  constexpr uid_t kStranger = 54321;
  if (getpwuid(kStranger) != nullptr) GTEST_SKIP() << "uid 54321 has a passwd entry here";
  {
    BbsFixture bbs(SmallTree());
    TPURG_SKIP_UNLESS_NOBODY_CAN_OWN(bbs);
    GiveTree(bbs, kStranger, 54322);
    const ProgramRun run = bbs.Run(kBatch);
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_EQ(run.Output.rfind(
                  "running as uid 54321 (no passwd entry), the owner of the main directory\n", 0),
              0u)
        << run.Output;
    struct stat st;
    ASSERT_EQ(::stat(bbs.Report().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kStranger);
    EXPECT_EQ(st.st_gid, 54322u);
  }
  {
    BbsFixture bbs(SmallTree());
    GiveTree(bbs, kStranger, 0);
    const Before before(bbs);
    const ProgramRun run = bbs.Run(kBatch);
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    EXPECT_EQ(run.Output,
              "*** Fatal Error - Cannot run as uid 54321 (no passwd entry), the owner of the main "
              "directory (no passwd entry, and the directory's group is root's) ***\n");
    before.ExpectUnchanged(bbs);
    EXPECT_TRUE(bbs.TraceLogs().empty());
    EXPECT_FALSE(PathExists(bbs.Report()));
  }
}

// ---- A tree another account could change ---------------------------------

// Root's run refuses a tree that another account could change under it:
// every directory on the way to a file the run writes, creates or copies
// (main, data and mail directories, and where a data file is a link, the
// directories it leads through) must be root's or the run's user's, and
// writable by no one else. One line names the directory, its owner and
// mode, before anything changes, the trace log and xgate.net included when
// the main directory is refused.
TEST(RootRun, ATreeAnotherAccountCouldChangeIsRefusedBeforeAnythingChanges) {
  TPURG_SKIP_UNLESS_ROOT();
  struct Case {
    const char* What;
    bool Nobodys;  // the tree is nobody's, so the run works as nobody
    std::function<std::string(const BbsFixture&)> Arrange;  // returns the refused directory
    const char* Owner;                                      // "root" or "nobody"
    const char* Mode;
  };
  const auto chmod_dir = [](const std::string& dir, mode_t mode) {
    EXPECT_EQ(chmod(dir.c_str(), mode), 0) << dir;
    return dir;
  };
  const std::vector<Case> cases = {
      {"a data directory its group can write", false,
       [&](const BbsFixture& b) { return chmod_dir(b.Data, 0775); }, "root", "0775"},
      {"a mail directory anyone can write (a vfat mount with umask=000)", false,
       [&](const BbsFixture& b) { return chmod_dir(b.Mail, 0777); }, "root", "0777"},
      {"a main directory its group can write", false,
       [&](const BbsFixture& b) { return chmod_dir(b.Main, 0770); }, "root", "0770"},
      {"a directory above the tree anyone can write, not sticky", false,
       [&](const BbsFixture& b) { return chmod_dir(b.Root, 0777); }, "root", "0777"},
      {"a main directory of root's over a data directory of nobody's", false,
       [](const BbsFixture& b) {
         EXPECT_EQ(chown(b.Data.c_str(), kNobody, kNobody), 0);
         return b.Data;
       },
       "nobody", "0755"},
      {"a user file linked into a directory anyone can write", false,
       [&](const BbsFixture& b) {
         const std::string disk = b.Root + "/otherdisk";
         fs::create_directory(disk);
         fs::rename(b.UserFile(), disk + "/userfile.dat");
         fs::create_symlink(disk + "/userfile.dat", b.UserFile());
         return chmod_dir(disk, 0777);
       },
       "root", "0777"},
      {"a tree of nobody's with a mail directory of root's others can write", true,
       [&](const BbsFixture& b) {
         EXPECT_EQ(chown(b.Mail.c_str(), 0, 0), 0);
         return chmod_dir(b.Mail, 0757);
       },
       "root", "0757"},
  };
  const Nobody nobody = LookUpNobody();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    BbsFixture bbs(SmallTree());
    if (c.Nobodys) {
      TPURG_SKIP_UNLESS_NOBODY_CAN_OWN(bbs);
      GiveTree(bbs, kNobody, nobody.Gid);
    }
    chmod(bbs.Main.c_str(), 0755);
    const std::string refused = c.Arrange(bbs);
    const Before before(bbs);
    std::vector<std::string> main_before;
    for (const auto& entry : fs::directory_iterator(bbs.Main)) {
      main_before.push_back(entry.path().filename().string());
    }
    std::vector<std::string> args = kBatch;
    args.push_back("/BACKUP");
    const ProgramRun run = bbs.Run(args);
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    const std::string owner =
        std::string(c.Owner) == "root" ? "root (uid 0)" : nobody.Name + " (uid 65534)";
    const std::string trusted = c.Nobodys ? "root or " + nobody.Name + " (uid 65534)" : "root";
    const std::string line = "*** Fatal Error - Unsafe directory " + refused + ": owner " + owner +
                             ", mode " + c.Mode +
                             "; as root, tpurg works only in directories that " + trusted +
                             " owns and no one else can write ***\n";
    EXPECT_NE(run.Output.find(line), std::string::npos) << "expected " << line << "in\n"
                                                        << run.Output;
    EXPECT_EQ(Count(run.Output, "*** Fatal Error"), 1u) << run.Output;
    before.ExpectUnchanged(bbs);
    EXPECT_FALSE(PathExists(bbs.Report()));
    for (const char* made : {"/xgate.net", "/define.net", "/userfile.bak", "/tpurg.jnl"}) {
      EXPECT_FALSE(PathExists(bbs.Data + made)) << made;
    }
    const bool main_refused = refused == bbs.Main || refused == bbs.Root;
    EXPECT_EQ(bbs.TraceLogs().size(), main_refused ? 0u : 1u)
        << "the main directory is looked at before the trace log is made";
  }
}

// What the README shows passes: a tree of the BBS account's with mode 755
// (ATreeOfAnotherUserIsPurgedWithThatUsersRights), and a tree below a
// sticky directory of root's such as /tmp.
TEST(RootRun, ATreeBelowRootsStickyDirectoryIsPurged) {
  TPURG_SKIP_UNLESS_ROOT();
  BbsFixture bbs(SmallTree());
  ASSERT_EQ(chmod(bbs.Root.c_str(), 01777), 0);
  const ProgramRun run = bbs.Run(kBatch);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("removed: 20;"), std::string::npos) << run.Output;
}

// A main directory of root's runs as root, as it always did, saying nothing.
TEST(RootRun, ATreeOfRootsRunsAsRoot) {
  TPURG_SKIP_UNLESS_ROOT();
  BbsFixture bbs(SmallTree());
  const ProgramRun run = bbs.Run(kBatch);
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(run.Output.find("running as"), std::string::npos) << run.Output;
  struct stat st;
  ASSERT_EQ(::stat(bbs.Report().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
