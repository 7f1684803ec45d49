// What a sysop uses around a purge: the preview, the backup, the summary,
// the help and version texts and the manual page.
#include <gtest/gtest.h>

#include <filesystem>

#include "tarn/tests/support/bbs_fixture.h"

namespace {

// Shared starting point of these tests. Users count from 1 and the first number of a mail record
// refers to one of them, so removing users 1 and 3 touches records a, c and d and leaves b alone.
BbsTree Tree() {
  BbsTree tree;
  tree.Users = {{"Gone Long", 10, DaysAgo(800)},
                {"Still Here", 10, DaysAgo(5)},
                {"Gone Too", 10, DaysAgo(400)}};
  tree.Mail = {{1, 0, "a"}, {2, 0, "b"}, {3, 0, "c"}, {1, 0, "d"}};
  tree.Networks = {{4, "FIDO", ""}};
  return tree;
}

const std::vector<std::string> kSelection = SelectionArgs(10);

}  // namespace

TEST(SysopFeatures, ListPreviewsTheBatchSelectionAndChangesNothing) {
  BbsFixture bbs(Tree());
  // An existing report is planted so that the check below can tell a report left alone from one
  // that was rewritten or deleted.
  WriteWholeFile(bbs.Report(), "last night's report\r\n");
  const std::string users = ReadWholeFile(bbs.UserFile());
  const std::string mail = ReadWholeFile(bbs.MailFile());

  // The switch is in lower case here and in upper case further down, so both spellings are
  // covered.
  const ProgramRun preview = bbs.Run(With(kSelection, "/list"));
  ASSERT_EQ(preview.ExitStatus, 0) << preview.Output;
  EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
  EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
  EXPECT_EQ(ReadWholeFile(bbs.Report()), "last night's report\r\n") << "a preview writes no report";
  EXPECT_NE(preview.Output.find("Gone Long"), std::string::npos);
  EXPECT_NE(preview.Output.find("Gone Too"), std::string::npos);
  EXPECT_EQ(preview.Output.find("Still Here"), std::string::npos);

  // Combined with /BATCH, /LIST still removes nothing.
  ASSERT_EQ(bbs.Run(With(With(kSelection, "/BATCH"), "/LIST")).ExitStatus, 0);
  // Without this check a /BATCH that won over /LIST would go unnoticed, as the exit status is 0
  // either way.
  EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);

  // The batch run removes exactly the users the preview listed.
  const ProgramRun batch = bbs.Run(With(kSelection, "/BATCH"));
  ASSERT_EQ(batch.ExitStatus, 0);
  const std::string report = ReadWholeFile(bbs.Report());
  EXPECT_NE(report.find("Gone Long"), std::string::npos);
  EXPECT_NE(report.find("Gone Too"), std::string::npos);
  EXPECT_EQ(report.find("Still Here"), std::string::npos);
}

TEST(SysopFeatures, BackupCopiesTheFilesAsTheyWereBeforeTheFirstChange) {
  BbsFixture bbs(Tree());
  // Both files must be read before the run, since the copies are compared with this earlier state.
  const std::string users = ReadWholeFile(bbs.UserFile());
  const std::string mail = ReadWholeFile(bbs.MailFile());
  const ProgramRun run = bbs.Run(With(With(kSelection, "/BATCH"), "/BACKUP"));
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(ReadWholeFile(bbs.Data + "/userfile.bak"), users);
  EXPECT_EQ(ReadWholeFile(bbs.Mail + "/email.bak"), mail);
  // Shows that the run really changed the user file; otherwise a copy made after the purge would
  // pass the comparison above as well.
  EXPECT_NE(ReadWholeFile(bbs.UserFile()), users);
  EXPECT_NE(run.Output.find("Backup: "), std::string::npos) << run.Output;

  // A run that removes nobody makes no copy, and leaves older copies alone.
  BbsFixture idle(Tree());
  WriteWholeFile(idle.Data + "/userfile.bak", "older copy");
  // 9000 days is far more than the 800 of the longest absent user, so nobody is selected and the
  // run still ends with status 0.
  ASSERT_EQ(idle.Run({"NETWORKID=1", "/BATCH", "/BACKUP", "/NOTCALLED=9000", "/MAXSECURITY=10"})
                .ExitStatus,
            0);
  EXPECT_EQ(ReadWholeFile(idle.Data + "/userfile.bak"), "older copy");
  EXPECT_FALSE(PathExists(idle.Mail + "/email.bak"));
}

// Free slots are no users: neither visited nor dated, however long ago
// their last call.
TEST(SysopFeatures, SummaryCountsVisitedListedRemovedAndFlagged) {
  BbsTree tree = Tree();
  // The two kinds of free slot used here: an empty name with level 0, and a name left behind with
  // level -1. Both dates are older than those of the listed users, so a slot wrongly treated as a
  // user would raise the counts above 3 visited and 2 listed.
  tree.Users.push_back({"", 0, DaysAgo(900)});
  tree.Users.push_back({"Removed Long Ago", -1, DaysAgo(2000)});
  BbsFixture bbs(tree);
  const ProgramRun preview = bbs.Run(With(kSelection, "/LIST"));
  EXPECT_NE(preview.Output.find("Users visited: 3, listed: 2 (preview: nothing removed)"),
            std::string::npos)
      << preview.Output;
  // Runs on the same tree as the preview, so finding 2 users to remove also shows that the preview
  // left them in place.
  const ProgramRun run = bbs.Run(With(kSelection, "/BATCH"));
  ASSERT_EQ(run.ExitStatus, 0);
  // Three records are flagged because user 1 has two (a and d) and user 3 has one (c).
  EXPECT_NE(run.Output.find("Users visited: 3, listed: 2, removed: 2; mail records flagged: 3"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(ReadWholeFile(bbs.Report()).find("visited"), std::string::npos)
      << "the summary is not part of the report";
}

TEST(SysopFeatures, HelpAndVersionTouchNoFile) {
  // Each case pairs the arguments with a piece of text the output must contain. The fourth puts
  // --help behind arguments that ask for a batch run, so help has to win and the purge must not
  // start.
  struct Case {
    std::vector<std::string> Args;
    const char* Expect;
  } cases[] = {
      {{"--help"}, "Usage: tpurg NETWORKID=n"},
      {{"-h"}, "/MAXSECURITY=level"},
      {{"/?"}, "Exit status"},
      {{"NETWORKID=1", "/BATCH", "--help"}, "nightly job"},
      {{"--version"}, "TARN User Purger 5.60.00"},
      {{"--help"}, "tpurg NETWORKID=n /RESTORE /BATCH|/INTERACTIVE|/LIST"},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so a trace log or report found below can only come from this run.
    BbsFixture bbs(Tree());
    const std::string users = ReadWholeFile(bbs.UserFile());
    const ProgramRun run = bbs.Run(c.Args);
    EXPECT_EQ(run.ExitStatus, 0) << c.Args[0];
    EXPECT_NE(run.Output.find(c.Expect), std::string::npos) << run.Output;
    EXPECT_TRUE(bbs.TraceLogs().empty()) << "no trace log for " << c.Args[0];
    EXPECT_FALSE(PathExists(bbs.Report()));
    EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
    // No escape character means no terminal control sequences, so the text can be piped or
    // redirected as it is.
    EXPECT_EQ(run.Output.find('\x1b'), std::string::npos);
  }
}

TEST(SysopFeatures, ManualPageRendersWithoutWarnings) {
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
  const std::string page = std::string(TPURG_SOURCE_DIR) + "/doc/tpurg.1";
  ASSERT_TRUE(PathExists(page));
  ProgramOptions options;
  // A fixed width and locale keep the line breaks and characters of the page independent of the
  // machine the test runs on.
  options.Env = {"MANWIDTH=80", "LC_ALL=C.UTF-8"};
  std::string errors;
  // Formatter warnings come on standard error. Kept apart from the page, they can be required to
  // be empty, while the section names are looked up in the rendered text alone.
  options.SeparateStderr = true;
  const ProgramRun run =
      RunProgram("/bin/sh", {"-c", "man --warnings -l '" + page + "'"}, options, &errors);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(errors, "");
  for (const char* section :
       {"SYNOPSIS", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES", "/BACKUP", "/DRIVE=", "/LIST",
        "/KEEP=", "/RESTORE", "tpurg.jnl", "slot taken"}) {
    // The search runs over the formatted text, so a phrase of several words is found only when it
    // stays on one line.
    EXPECT_NE(run.Output.find(section), std::string::npos) << section;
  }
}
