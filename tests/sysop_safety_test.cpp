// A sysop's typo must stop the run, not delete users: values that are no
// number, unknown switches and an empty command line end the run before any
// user is visited. /KEEP= names users that are never touched.
#include <gtest/gtest.h>

#include <filesystem>

#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/unprivileged.h"
#include "tarn/tools/crlf_lines.h"

namespace {

// The limits used below, 365 days and level 10, are inclusive and take users 1, 3, 4 and 5: Just
// Inside sits exactly on 365, while Day Short at 364 and High Level at 11 fall just outside. The
// mail entries and record offsets below count users from 1 in this order, so a new user belongs at
// the end.
BbsTree Tree() {
  BbsTree tree;
  tree.Users = {{"Old Timer", 10, DaysAgo(800)},   {"Still Here", 10, DaysAgo(5)},
                {"Gone Too", 10, DaysAgo(400)},    {"Gone Long", 10, DaysAgo(900)},
                {"Just Inside", 10, DaysAgo(365)}, {"Day Short", 10, DaysAgo(364)},
                {"High Level", 11, DaysAgo(900)}};
  tree.Mail = {{1, 0, "a"}, {2, 0, "b"}, {3, 0, "c"}, {4, 0, "d"}, {1, 0, "e"}, {5, 0, "f"}};
  tree.Networks = {{4, "FIDO", ""}};
  return tree;
}

// Puts the network number in front, since a run without one ends with the NETWORKID= error; 1 is
// the one network in Tree().
std::vector<std::string> Args(std::vector<std::string> switches) {
  switches.insert(switches.begin(), "NETWORKID=1");
  return switches;
}

// The lines that a CR LF ends; a last piece without one does not count.
size_t CrLfLines(const std::string& text) {
  bool all_crlf = true;
  const size_t lines = SplitCrLf(text, &all_crlf).size();
  // SplitCrLf returns an unended last piece as a line and turns the flag false, so that piece is
  // taken off here: a, CR LF, b gives 2 lines and counts as 1. The flag is false only when such a
  // piece exists, so the subtraction cannot go below zero.
  return all_crlf ? lines : lines - 1;
}

struct Refusal {
  std::vector<std::string> Switches;
  std::string Message;
};

}  // namespace

TEST(SysopSafety, TyposStopTheRunBeforeAnyUserIsVisited) {
  const std::string kDays = "*** Fatal Error - /NOTCALLED= value is not a number: ";
  const std::string kSecurity = "*** Fatal Error - /MAXSECURITY= value is not a number: ";
  // Each message quotes the value or switch as it was typed, so /lsit stays in lower case and 1O
  // keeps its letter O. Read as 0 days, abc with level 255 would take in all seven users of
  // Tree().
  const Refusal cases[] = {
      {{"/BATCH", "/NOTCALLED=abc", "/MAXSECURITY=255"}, kDays + "abc ***"},
      {{"/BATCH", "/NOTCALLED=1,000", "/MAXSECURITY=10"}, kDays + "1,000 ***"},
      {{"/BATCH", "/NOTCALLED=30d", "/MAXSECURITY=10"}, kDays + "30d ***"},
      {{"/BATCH", "/NOTCALLED=", "/MAXSECURITY=10"},
       "*** Fatal Error - /NOTCALLED= value is empty ***"},
      {{"/BATCH", "/NOTCALLED=&HZ", "/MAXSECURITY=10"}, kDays + "&HZ ***"},
      {{"/BATCH", "/MAXSECURITY=10/NOTCALLED=abc"}, kDays + "abc ***"},
      {{"/INTERACTIVE", "/MAXSECURITY=ten/NOTCALLED=365"}, kSecurity + "ten ***"},
      {{"/BATCH", "/NOTCALLED=365", "/MAXSECURITY=1O"}, kSecurity + "1O ***"},
      {{"/BATCH", "/BACKPU", "/NOTCALLED=365", "/MAXSECURITY=10"},
       "*** Fatal Error - Unknown switch /BACKPU ***"},
      {{"/BATCH", "/LSIT", "/NOTCALLED=365", "/MAXSECURITY=10"},
       "*** Fatal Error - Unknown switch /LSIT ***"},
      {{"/batch", "/lsit", "/notcalled=365", "/maxsecurity=10"},
       "*** Fatal Error - Unknown switch /lsit ***"},
      {{"/BATCH", "/NOTCALLED=365", "/MAXSECURITY=10", "/KEEP="},
       "*** Fatal Error - /KEEP= needs a file name ***"},
      // Joined to another switch, a typo is found all the same, and it is
      // named before a missing mode.
      {{"/BATCH", "/NOTCALLED=365/LSIT", "/MAXSECURITY=10"},
       "*** Fatal Error - Unknown switch /LSIT ***"},
      {{"/BATCH/BACKPU", "/NOTCALLED=365", "/MAXSECURITY=10"},
       "*** Fatal Error - Unknown switch /BACKPU ***"},
      {{"/LSIT", "/NOTCALLED=365", "/MAXSECURITY=10"},
       "*** Fatal Error - Unknown switch /LSIT ***"},
      // A limit given twice must say the same both times.
      {{"/BATCH", "/NOTCALLED=365", "/MAXSECURITY=10", "/NOTCALLED=30"},
       "*** Fatal Error - /NOTCALLED= given twice with different values: 365 and 30 ***"},
      {{"/BATCH", "/MAXSECURITY=10/NOTCALLED=365", "/MAXSECURITY=255"},
       "*** Fatal Error - /MAXSECURITY= given twice with different values: 10 and 255 ***"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.Message);
    BbsFixture bbs(Tree());
    const std::string users = ReadWholeFile(bbs.UserFile());
    const std::string mail = ReadWholeFile(bbs.MailFile());
    const ProgramRun run = bbs.Run(Args(c.Switches));
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_NE(run.Output.find(c.Message + "\n"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("Purging Users"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("Old Timer"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("Usage:"), std::string::npos) << run.Output;
    EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
    EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
    const std::string report = ReadWholeFile(bbs.Report());
    // The report already exists when a switch is refused, so its nine banner lines are there and
    // no user lines follow.
    EXPECT_EQ(CrLfLines(report), 9u) << "the report holds the banner only";
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // starts-with test.
    EXPECT_EQ(report.rfind("TARN User Purger 5.60.00\r\n", 0), 0u);
    EXPECT_EQ(bbs.TraceLogs().size(), 1u) << "a fatal end leaves its trace log";
  }
}

// Every accepted way of writing the same limits removes the same users.
TEST(SysopSafety, NumberFormsOfTheSameLimitsPurgeAlike) {
  BbsFixture plain(Tree());
  const ProgramRun reference = plain.Run(Args({"/BATCH", "/NOTCALLED=365", "/MAXSECURITY=10"}));
  ASSERT_EQ(reference.ExitStatus, 0) << reference.Output;
  const std::string users = ReadWholeFile(plain.UserFile());
  const std::string mail = ReadWholeFile(plain.MailFile());
  const std::string report = ReadWholeFile(plain.Report());
  // Nine banner lines, two more, and one for each of the four users removed.
  ASSERT_EQ(CrLfLines(report), 9u + 2u + 4u) << report;

  // &H16D is 256 + 96 + 13 = 365, and &o12 and &HA are both 10. 365.4 must act as 365, or Just
  // Inside would stay, and 9.5 as 10, or the level 10 users would stay. A word without a slash
  // changes nothing, and /BATCHES works as /BATCH.
  const std::vector<std::vector<std::string>> forms = {
      {"/BATCH", "/NOTCALLED=&H16D", "/MAXSECURITY=&o12"},
      {"/BATCH", "/MAXSECURITY=10/NOTCALLED=365"},
      {"/BATCH", "/NOTCALLED=365/MAXSECURITY=&HA"},
      {"/BATCH", "/NOTCALLED=365.4", "/MAXSECURITY=9.5"},
      {"/BATCH", "/NOTCALLED=+365", "/MAXSECURITY=10.", "tonight"},
      {"/BATCHES", "/NOTCALLED=365", "/MAXSECURITY=10"},
  };
  for (const std::vector<std::string>& form : forms) {
    SCOPED_TRACE(form[1]);
    BbsFixture bbs(Tree());
    const ProgramRun run = bbs.Run(Args(form));
    ASSERT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
    EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
    EXPECT_EQ(ReadWholeFile(bbs.Report()), report);
  }
}

TEST(SysopSafety, AnEmptyCommandLineShowsTheUsageAndLeavesNoTraceLog) {
  // These go to the run without Args(), so NETWORKID= is missing. An unknown switch such as /FOO
  // counts as naming none, so it brings the usage as well.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"hello"}, {"/FOO", "-x"}}) {
    SCOPED_TRACE(args.size());
    BbsFixture bbs(Tree());
    const ProgramRun run = bbs.Run(args);
    EXPECT_EQ(run.ExitStatus, 1);
    const size_t fatal = run.Output.find("*** Fatal Error - NETWORKID= statement missing ***\n");
    ASSERT_NE(fatal, std::string::npos) << run.Output;
    const size_t usage = run.Output.find("Usage: tpurg NETWORKID=n");
    // npos is the largest size_t, so the order check below would pass with no usage at all; this
    // check rules that out.
    EXPECT_NE(usage, std::string::npos) << run.Output;
    EXPECT_GT(usage, fatal) << "the usage follows the fatal line";
    EXPECT_NE(run.Output.find("/KEEP=file"), std::string::npos);
    // This end comes without a trace log or a report, unlike the refused typos above, which leave
    // both.
    EXPECT_TRUE(bbs.TraceLogs().empty());
    EXPECT_FALSE(PathExists(bbs.Report()));
  }
  // A command line that names a switch gets the fatal line alone, as before.
  BbsFixture bbs(Tree());
  const ProgramRun run = bbs.Run({"/BATCH"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_NE(run.Output.find("*** Fatal Error - NETWORKID= statement missing ***"),
            std::string::npos);
  EXPECT_EQ(run.Output.find("Usage:"), std::string::npos) << run.Output;
  EXPECT_EQ(bbs.TraceLogs().size(), 1u);
}

TEST(SysopSafety, KeptUsersAreNeverListedNorRemoved) {
  BbsFixture bbs(Tree());
  // CR LF and LF lines, any letter case, trailing blanks, a blank line, and a
  // handle no user has.
  WriteWholeFile(bbs.Main + "/keep.txt", "old timer   \r\nGONE TOO\n\r\nNobody At All\n");
  const std::string users = ReadWholeFile(bbs.UserFile());
  const std::string mail = ReadWholeFile(bbs.MailFile());

  const ProgramRun preview =
      bbs.Run(Args({"/LIST", "/KEEP=keep.txt", "/NOTCALLED=365", "/MAXSECURITY=10"}));
  ASSERT_EQ(preview.ExitStatus, 0) << preview.Output;
  EXPECT_EQ(preview.Output.find("Old Timer"), std::string::npos) << preview.Output;
  EXPECT_EQ(preview.Output.find("Gone Too"), std::string::npos);
  EXPECT_NE(preview.Output.find("Gone Long"), std::string::npos);
  // Of the 7 visited, Old Timer and Gone Too are kept, Gone Long and Just Inside are listed, and
  // the other 3 fall outside the limits.
  EXPECT_NE(preview.Output.find("Users visited: 7, listed: 2, kept by /KEEP: 2 (preview: "
                                "nothing removed)"),
            std::string::npos)
      << preview.Output;
  EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);

  // The keep file's name may be a host path, here an absolute one whose
  // directory holds "batch", which must not read as /BATCH.
  std::filesystem::create_directories(bbs.Root + "/batch");
  std::filesystem::rename(bbs.Main + "/keep.txt", bbs.Root + "/batch/Keep.TXT");
  const ProgramRun run = bbs.Run(Args({"/INTERACTIVE", "/KEEP=" + bbs.Root + "/batch/Keep.TXT",
                                       "/NOTCALLED=365", "/MAXSECURITY=10"}),
                                 "yy");
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(run.Output.find("Old Timer"), std::string::npos) << run.Output;
  // The two flagged mail records are d of user 4 and f of user 5.
  EXPECT_NE(run.Output.find("Users visited: 7, listed: 2, kept by /KEEP: 2, removed: 2; mail "
                            "records flagged: 2"),
            std::string::npos)
      << run.Output;
  const std::string after = ReadWholeFile(bbs.UserFile());
  // Removal blanks a record in place, so the file keeps its size and later users keep their
  // numbers. Records are 1048 bytes, so user 3 starts at 2 * 1048 = 2096.
  ASSERT_EQ(after.size(), users.size());
  for (const int kept : {1, 2, 3, 6, 7}) {
    EXPECT_EQ(after.substr((kept - 1) * 1048, 1048), users.substr((kept - 1) * 1048, 1048))
        << "user " << kept;
  }
  // User 4 starts at byte 3144, and the nine characters of its handle must now be blanks.
  EXPECT_EQ(after.substr(3 * 1048, 9), std::string(9, ' ')) << "Gone Long was removed";
  const std::string mail_after = ReadWholeFile(bbs.MailFile());
  // These are positions from 0 in the mail list, at 582 bytes a record; 3 and 5 are left out
  // because they belong to the removed users.
  for (const int j : {0, 1, 2, 4}) {  // the mail of users 1, 2 and 3
    EXPECT_EQ(mail_after.substr(j * 582, 582), mail.substr(j * 582, 582)) << "mail " << j + 1;
  }
  const std::string report = ReadWholeFile(bbs.Report());
  EXPECT_EQ(CrLfLines(report), 9u + 2u + 2u);
  EXPECT_EQ(report.find("Old Timer"), std::string::npos);
  EXPECT_NE(report.find("Gone Long"), std::string::npos);
  EXPECT_NE(report.find("Just Inside"), std::string::npos);
}

TEST(SysopSafety, AKeepFileThatCannotBeReadStopsTheRunBeforeAnyChange) {
  struct Case {
    const char* Name;
    const char* Expect;
    bool Unprivileged;  // permission bits must count
  };
  const Case cases[] = {{"missing.txt", "tpurg: File not found: missing.txt", false},
                        {"nodir/keep.txt", "nodir/keep.txt", false},
                        {"adir", "adir", false},
                        {"locked.txt", "tpurg: Permission denied: locked.txt", true}};
  std::string not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Root can read a file whatever its permission bits, so this case counts only in an
    // unprivileged run; where none can be had, its name is noted and the other cases go on.
    if (c.Unprivileged && !WhyNoUnprivilegedRun().empty()) {
      not_run += std::string(not_run.empty() ? "" : ", ") + c.Name;
      continue;
    }
    BbsFixture bbs(Tree());
    std::filesystem::create_directory(bbs.Main + "/adir");
    WriteWholeFile(bbs.Main + "/locked.txt", "Old Timer\n");
    std::filesystem::permissions(bbs.Main + "/locked.txt", std::filesystem::perms::none);
    // An older report is planted so that a run that cleared the report too early would show.
    WriteWholeFile(bbs.Report(), "last night's report\r\n");
    const std::string users = ReadWholeFile(bbs.UserFile());
    const std::string mail = ReadWholeFile(bbs.MailFile());
    const std::vector<std::string> args = Args(
        {"/BATCH", "/BACKUP", std::string("/KEEP=") + c.Name, "/NOTCALLED=365", "/MAXSECURITY=10"});
    const ProgramRun run = c.Unprivileged ? RunUnprivileged(bbs, args) : bbs.Run(args);
    // A keep file that cannot be read ends the run with status 2, where a bad switch ends it with
    // 1.
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    EXPECT_NE(run.Output.find(c.Expect), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("Purging Users"), std::string::npos) << run.Output;
    EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
    EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
    // /BACKUP was asked for, so the missing backup shows that the keep file is read before any
    // backup is made.
    EXPECT_FALSE(PathExists(bbs.Data + "/userfile.bak"));
    EXPECT_EQ(ReadWholeFile(bbs.Report()), "last night's report\r\n") << "nor the report";
  }
  // The skip ends the test, so it waits until the cases that could run have been checked.
  if (!not_run.empty()) GTEST_SKIP() << "not run: " << not_run << ": " << WhyNoUnprivilegedRun();
}

// The handles are in the PC's character set, while a sysop on Linux types
// the keep file in UTF-8, as the preview shows the handles. Such a file
// protects "José García" all the same.
TEST(SysopSafety, AKeepFileInUtf8ProtectsHandlesInThePcsCharacterSet) {
  BbsTree tree = Tree();
  // \x82 and \xA1 are é and í in code page 437. The literal is split because the a after \xA1 is a
  // hex digit and would be read as part of the escape. The user is added last, as number 8, so the
  // others keep their numbers.
  tree.Users.push_back(
      {"Jos\x82 Garc\xA1"
       "a",
       10, DaysAgo(800)});
  BbsFixture bbs(tree);
  // The same name takes two bytes for each accented letter here, so a plain byte comparison would
  // not match it.
  WriteWholeFile(bbs.Main + "/keep.txt",
                 "Jos\xC3\xA9 Garc\xC3\xAD"
                 "a\n");
  const std::string users = ReadWholeFile(bbs.UserFile());
  const ProgramRun run =
      bbs.Run(Args({"/BATCH", "/KEEP=keep.txt", "/NOTCALLED=365", "/MAXSECURITY=10"}));
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  // The four are those that the limits take from Tree(); 5 removed would mean that the keep entry
  // matched nobody.
  EXPECT_NE(run.Output.find("kept by /KEEP: 1, removed: 4;"), std::string::npos) << run.Output;
  EXPECT_EQ(ReadWholeFile(bbs.UserFile()).substr(7 * 1048, 1048), users.substr(7 * 1048, 1048))
      << "José García was removed";
  EXPECT_EQ(ReadWholeFile(bbs.Report()).find("Jos\x82"), std::string::npos);
}
