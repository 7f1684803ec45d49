// The real tpurg binary on temporary BBS trees.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tarn/records/bbs_records.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tools/crlf_lines.h"

namespace {

// Text longer than the width is cut and shorter text is filled with blanks, so the result has
// exactly `width` characters and the columns after it stay in place.
std::string Pad(const std::string& text, size_t width) {
  std::string padded = text.substr(0, width);
  padded.resize(width, ' ');
  return padded;
}

// Mask B: handle in 40 columns, security and days right-aligned in 3.
std::string ListLineB(const std::string& handle, int security, int days) {
  // The day count starts at offset 59 (40 + 7 + 3 + 9). Callers cut the line there with substr(0,
  // 59) when they expect a count too wide for its three columns, because %3d would simply widen
  // and print no percent sign.
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "       %3d         %3d", security, days);
  return Pad(handle, 40) + numbers;
}

// Both header lines are 65 characters long, and "Days From" and "Last Call" both start at offset
// 56, so the two read as one column title.
const std::string kHeader1 = std::string(40, ' ') + "                Days From";
const std::string kHeader2 = "Handle" + std::string(34, ' ') + "    Security    Last Call";

// The tests find records by position: the user at index i is user number i + 1 and starts at byte
// i * 1048. Adding or moving a user shifts the offsets, the lists of removed numbers and the
// expected report lines in the tests below.
BbsTree SmallTree() {
  BbsTree tree;
  tree.Users = {
      {"Old Timer", 10, DaysAgo(400)},     // 1: qualifies
      {"Recent Caller", 10, DaysAgo(10)},  // 2: called lately
      {"The Sysop", 255, DaysAgo(900)},    // 3: security too high
      {"", 0, DaysAgo(900)},               // 4: empty slot
      {"Never Called", 5, "      "},       // 5: never called
      {"Edge Case", 30, DaysAgo(365)},     // 6: both limits exactly
      {"Future Date", 10, DaysAgo(-20)},   // 7: last call in the future
      {"Ancient One", 30, DaysAgo(1500)},  // 8: four-digit day count
  };
  // Fields are owner, deleted flag and text. Purging users 1, 5, 6 and 8 touches mail 1, 4, 5 and
  // 6; mail 4 is flagged beforehand, user 6 has no mail, and the mail of users 2 and 0 must stay
  // as it is.
  tree.Mail = {
      {1, 0, "to old timer"}, {2, 0, "to recent"}, {0, 0, "orphan"},
      {5, 1, "already gone"}, {1, 0, "second"},    {8, 0, "ancient"},
  };
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}, {1, "LOCAL", ""}};
  return tree;
}

// A security limit of 30 takes in Edge Case and Ancient One, who sit exactly on it, and leaves out
// the sysop at 255.
const std::vector<std::string> kBatchArgs = BatchArgs(30);

}  // namespace

TEST(PurgeRun, BatchRemovesExactlyTheQualifyingUsersAndTheirMail) {
  BbsFixture bbs(SmallTree());
  const std::string users_before = ReadWholeFile(bbs.UserFile());
  const std::string mail_before = ReadWholeFile(bbs.MailFile());

  const ProgramRun run = bbs.Run(kBatchArgs);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;

  // Report: banner, two headers, one mask B line per removed user, CR LF.
  bool all_crlf = false;
  const std::vector<std::string> report = SplitCrLf(ReadWholeFile(bbs.Report()), &all_crlf);
  EXPECT_TRUE(all_crlf);
  // Nine banner lines, two headers and four removed users. This has to be an ASSERT, since the
  // indexes up to 14 below would run past a shorter report.
  ASSERT_EQ(report.size(), 9u + 2u + 4u);
  EXPECT_EQ(report[0], "TARN User Purger 5.60.00");
  EXPECT_EQ(report[1], std::string(24, '='));
  EXPECT_EQ(report[2], "");
  // The expected ending is 17 characters long, so the size test keeps the subtraction from
  // wrapping below zero and substr from throwing on a short line.
  EXPECT_TRUE(report[3].size() > 16 &&
              report[3].substr(report[3].size() - 17) == " 7th January 1993");
  // A result of 4 means four blanks and then text. A blank line would give npos and fail as well,
  // so this checks both the indent and that something is printed.
  EXPECT_EQ(report[4].substr(0, 5).find_first_not_of(' '), 4u);
  EXPECT_EQ(report[5].substr(0, 9).find_first_not_of(' '), 8u);
  EXPECT_EQ(report[6].substr(0, 9).find_first_not_of(' '), 8u);
  EXPECT_EQ(report[7], "");
  EXPECT_EQ(report[8], "");
  EXPECT_EQ(report[9], kHeader1);
  EXPECT_EQ(report[10], kHeader2);
  EXPECT_EQ(report[11], ListLineB("Old Timer", 10, 400));
  // The 0 passed as days is a filler that substr cuts off again. A count that does not fit three
  // columns is printed in full behind a percent sign, and a blank last-call date yields such a
  // count, which is why this user qualifies.
  EXPECT_EQ(report[12], ListLineB("Never Called", 5, 0).substr(0, 59) + "%46377");
  EXPECT_EQ(report[13], ListLineB("Edge Case", 30, 365));
  EXPECT_EQ(report[14], ListLineB("Ancient One", 30, 0).substr(0, 59) + "%1500");

  // User file: the removed records differ only in the four fields that
  // removal blanks; every other byte of every record is carried through.
  const std::string users_after = ReadWholeFile(bbs.UserFile());
  ASSERT_EQ(users_after.size(), users_before.size());
  for (int n = 1; n <= 8; ++n) {
    const std::string before = users_before.substr((n - 1) * 1048, 1048);
    const std::string after = users_after.substr((n - 1) * 1048, 1048);
    // User 4 is within both limits too, with security 0 and 900 days, but its handle is empty, so
    // the slot is passed over and must stay byte for byte the same.
    const bool removed = n == 1 || n == 5 || n == 6 || n == 8;
    if (!removed) {
      EXPECT_EQ(after, before) << "user " << n;
      continue;
    }
    // In a removed record bytes 0 to 79 become blanks and the two-byte values at 373 and 381
    // become zero. The rest is compared with the old record, so a stray write anywhere else in it
    // fails here.
    for (int i = 0; i < 1048; ++i) {
      if (i < 80) {
        EXPECT_EQ(after[i], ' ') << "user " << n << " byte " << i;
      } else if (i == 373 || i == 374 || i == 381 || i == 382) {
        EXPECT_EQ(after[i], '\0') << "user " << n << " byte " << i;
      } else {
        EXPECT_EQ(after[i], before[i]) << "user " << n << " byte " << i;
      }
    }
  }

  // Mail: only the deleted flag of the removed users' mail changes.
  const std::string mail_after = ReadWholeFile(bbs.MailFile());
  // Mail is flagged in place. The file is neither packed nor extended, so record j + 1 still
  // starts at j * 582 after the run.
  ASSERT_EQ(mail_after.size(), mail_before.size());
  for (size_t j = 0; j < bbs.Tree.Mail.size(); ++j) {
    std::string expected = mail_before.substr(j * 582, 582);
    const int user = bbs.Tree.Mail[j].UserNumber;
    if (user == 1 || user == 5 || user == 6 || user == 8) {
      // The flag is a 16-bit value with its low byte first, so 1 is stored as the bytes 1 and 0.
      // For mail 4, flagged before the run, this changes nothing.
      expected[332] = 1;
      expected[333] = 0;
    }
    EXPECT_EQ(mail_after.substr(j * 582, 582), expected) << "mail " << j + 1;
  }

  EXPECT_TRUE(bbs.TraceLogs().empty()) << "a normal end deletes the trace log";
  EXPECT_FALSE(PathExists(bbs.Data + "/xgate.net"));
  EXPECT_TRUE(PathExists(bbs.Data + "/define.net")) << "the decoder makes sure define.net exists";
}

// Freed slots have blank handles and so are not picked again; a second run must leave both data
// files identical.
TEST(PurgeRun, ASecondRunFindsNothingLeftToRemove) {
  BbsFixture bbs(SmallTree());
  ASSERT_EQ(bbs.Run(kBatchArgs).ExitStatus, 0);
  const std::string users = ReadWholeFile(bbs.UserFile());
  const std::string mail = ReadWholeFile(bbs.MailFile());
  ASSERT_EQ(bbs.Run(kBatchArgs).ExitStatus, 0);
  EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
  EXPECT_EQ(ReadWholeFile(bbs.MailFile()), mail);
  bool crlf;
  // Banner and headers alone make 11 lines. This also shows that the report is started afresh, as
  // appending to the first run's 15 lines would give 26.
  EXPECT_EQ(SplitCrLf(ReadWholeFile(bbs.Report()), &crlf).size(), 11u);
}

TEST(PurgeRun, InteractiveRemovesOnlyOnYesAndAnswersNoAtEndOfInput) {
  BbsFixture bbs(SmallTree());
  // Old Timer: 'x' and an arrow key are ignored, then lower-case y.
  // Never Called: n. Edge Case: Y. Ancient One: input has run out.
  const ProgramRun run =
      bbs.Run({"networkid=1", "/interactive", "/notcalled=365", "/maxsecurity=30"}, "x\x1b[Ayn Y");
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  bool crlf;
  const std::vector<std::string> report = SplitCrLf(ReadWholeFile(bbs.Report()), &crlf);
  // Eleven fixed lines and two removals: users answered with N appear on the screen but not in the
  // report.
  ASSERT_EQ(report.size(), 13u);
  EXPECT_EQ(report[11], ListLineB("Old Timer", 10, 400));
  EXPECT_EQ(report[12], ListLineB("Edge Case", 30, 365));
  // Mask I is mask B and 10 blanks; the overflowing day count pushes the answer right.
  EXPECT_NE(run.Output.find(ListLineB("Never Called", 5, 0).substr(0, 59) + "%46377" +
                            std::string(10, ' ') + "N"),
            std::string::npos)
      << run.Output;
  const std::string users = ReadWholeFile(bbs.UserFile());
  // Users 5 and 8 keep their handles, one by an explicit n and one because the input ended.
  // Running out of input must never remove anybody.
  EXPECT_EQ(users.substr(4 * 1048, 12), "Never Called");
  EXPECT_EQ(users.substr(7 * 1048, 11), "Ancient One");
  EXPECT_EQ(users.substr(0, 9), "         ");
}

// RemoveSyspaths deletes syspaths.cfg before the run, which is how a directory other than the main
// one is imitated.
struct FatalCase {
  const char* Name;
  std::vector<std::string> Args;
  bool RemoveSyspaths;
  const char* Message;
};

TEST(PurgeRun, FatalEndsPrintTheirMessageExitOneAndLeaveTheTraceLog) {
  // Cases with several faults at once pin the order of the checks: the network statement comes
  // before syspaths.cfg. "both faults" also lacks the two values, yet must report the network
  // statement.
  const FatalCase cases[] = {
      {"no network",
       {"/BATCH", "/NOTCALLED=1", "/MAXSECURITY=1"},
       false,
       "*** Fatal Error - NETWORKID= statement missing ***"},
      {"both faults", {"/BATCH"}, true, "*** Fatal Error - NETWORKID= statement missing ***"},
      {"not main dir",
       {"NETWORKID=1", "/BATCH", "/NOTCALLED=1", "/MAXSECURITY=1"},
       true,
       "*** Fatal Error - Not being run from main TARN directory ***"},
      {"no mode",
       {"NETWORKID=1", "/NOTCALLED=1", "/MAXSECURITY=1"},
       false,
       "*** Fatal Error - Requires /BATCH or /INTERACTIVE switch ***"},
      {"no values",
       {"NETWORKID=1", "/BATCH", "/NOTCALLED=1"},
       false,
       "*** Fatal Error - Requires /NOTCALLED=# and /MAXSECURITY=# ***"},
      {"security too big",
       {"NETWORKID=1", "/BATCH", "/NOTCALLED=1", "/MAXSECURITY=40000"},
       false,
       "*** Fatal Error - /MAXSECURITY= must lie between -32768 and 32767 ***"},
      {"days too big",
       {"NETWORKID=1", "/BATCH", "/NOTCALLED=9999999999", "/MAXSECURITY=1"},
       false,
       "*** Fatal Error - /NOTCALLED= must lie between -2147483648 and 2147483647 ***"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    BbsFixture bbs(SmallTree());
    if (c.RemoveSyspaths) std::filesystem::remove(bbs.Main + "/syspaths.cfg");
    const std::string users = ReadWholeFile(bbs.UserFile());
    const ProgramRun run = bbs.Run(c.Args);
    EXPECT_EQ(run.ExitStatus, 1);
    // The added line feed makes the message end its line, so a message with further text after it
    // does not pass.
    EXPECT_NE(run.Output.find(std::string(c.Message) + "\n"), std::string::npos) << run.Output;
    EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
    const std::vector<std::string> logs = bbs.TraceLogs();
    ASSERT_EQ(logs.size(), 1u) << "the trace log stays after a fatal end";
    const std::string log = ReadWholeFile(bbs.Main + "/" + logs[0]);
    // A missing network statement is found before any file is opened, so the log exists but is
    // empty. The other cases get as far as syspaths.cfg, and its entry is there even when the file
    // was deleted, so an entry is written before the open is tried.
    if (std::string(c.Message).find("NETWORKID") != std::string::npos) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find("File=syspaths.cfg\r\n    Mode=BINARY\r\n    Access=READ\r\n"),
                std::string::npos)
          << log;
    }
    // This matches the two cases with a missing switch or value. Nine lines means that the run
    // stopped before the column headers.
    if (std::string(c.Message).find("Requires") != std::string::npos) {
      bool crlf;
      EXPECT_EQ(SplitCrLf(ReadWholeFile(bbs.Report()), &crlf).size(), 9u)
          << "after a switch error the report holds the banner only";
    }
  }
}

TEST(PurgeRun, TraceLogNamesFilesAsTheProgramBuiltThem) {
  BbsFixture bbs(SmallTree());
  // A mail directory that does not exist stops the run at the first removal.
  std::filesystem::remove_all(bbs.Mail);
  const ProgramRun run = bbs.Run(kBatchArgs);
  // A file error ends with status 2, while the fatal errors above and an interrupted run end with
  // 1.
  EXPECT_EQ(run.ExitStatus, 2) << run.Output;
  EXPECT_NE(run.Output.find("tpurg: Path not found: C:\\TARN\\MAIL\\email.dat"), std::string::npos)
      << run.Output;
  const std::vector<std::string> logs = bbs.TraceLogs();
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = ReadWholeFile(bbs.Main + "/" + logs[0]);
  const std::string last =
      "File=C:\\TARN\\MAIL\\email.dat\r\n    Mode=RANDOM\r\n    Access=\r\n"
      "    Number=3\r\n    Length=582\r\n";
  // Without this check a log shorter than the expected entry would make the subtraction below
  // wrap, and substr would throw. The failed open must be the very last entry.
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
  EXPECT_NE(log.find("File=C:\\TARN\\DATA\\userfile.dat\r\n    Mode=RANDOM\r\n"),
            std::string::npos);
  EXPECT_NE(
      log.find("File=C:\\TARN\\tpurg.txt\r\n    Mode=OUTPUT\r\n    Access=\r\n    Number=2\r\n"
               "    Length=0\r\n"),
      std::string::npos);

  // The mail goes before the slot: the first user's record is untouched, as
  // its mail could not be flagged. Only the report line was written.
  const std::string users = ReadWholeFile(bbs.UserFile());
  EXPECT_EQ(users.substr(0, 9), "Old Timer");
  // Byte 373 is the low byte of the security level, still 10 for Old Timer; freeing the slot would
  // have set it to 0.
  EXPECT_EQ(users[373], 10);
}

TEST(PurgeRun, UnmappedDriveEndsWithAFileErrorThatSaysHowToMapIt) {
  BbsTree tree = SmallTree();
  // Entry 7 is the mail directory. The user file and report keep their paths, so the run fails
  // when it first needs the mail.
  tree.DosPaths[7] = "D:\\MAIL";
  BbsFixture bbs(tree);
  const ProgramRun run = bbs.Run(kBatchArgs);
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_NE(run.Output.find("D:\\MAIL\\email.dat"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("/DRIVE=D:"), std::string::npos) << run.Output;

  // A second, fresh tree keeps the mapped run independent of whatever the failed run wrote.
  BbsFixture mapped(tree);
  std::vector<std::string> args = kBatchArgs;
  args.push_back("/DRIVE=D:" + mapped.Root + "/Tarn");
  const ProgramRun ok = mapped.Run(args);
  EXPECT_EQ(ok.ExitStatus, 0) << ok.Output;
  // Byte 332 of the first mail record is its deleted flag, so a 1 here proves that the mapped
  // drive led to the tree's real mail file.
  EXPECT_EQ(ReadWholeFile(mapped.MailFile()).at(332), 1);
}

// An empty value no longer reads as 0: the run stops before any user.
TEST(PurgeRun, MaxSecurityWithoutANumberStopsTheRun) {
  BbsFixture bbs(SmallTree());
  const std::string users = ReadWholeFile(bbs.UserFile());
  const ProgramRun run = bbs.Run({"NETWORKID=1", "/BATCH", "/MAXSECURITY=", "/NOTCALLED=0"});
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_NE(run.Output.find("*** Fatal Error - /MAXSECURITY= value is empty ***\n"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(ReadWholeFile(bbs.UserFile()), users);
}

TEST(PurgeRun, ValuesWrittenWithoutABlankBetweenThemAreBothRead) {
  BbsFixture bbs(SmallTree());
  ASSERT_EQ(bbs.Run({"NETWORKID=1", "/BATCH", "/MAXSECURITY=10/NOTCALLED=1000"}).ExitStatus, 0);
  bool crlf;
  const std::vector<std::string> report = SplitCrLf(ReadWholeFile(bbs.Report()), &crlf);
  // With limits 10 and 1000, Old Timer falls short at 400 days and Ancient One is too high at
  // security 30, which leaves Never Called: 9 + 2 + 1 lines. Losing either value would stop the
  // run with a fatal error.
  ASSERT_EQ(report.size(), 12u);
  EXPECT_EQ(report[11].substr(0, 12), "Never Called");
}

// Ctrl-C, SIGTERM and SIGHUP stop the run between two users: here while the
// sysop is being asked about the second user, after the first was removed.
TEST(PurgeRun, ATerminatedRunStopsBetweenUsersAndSaysHowManyWentBefore) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    BbsFixture bbs(SmallTree());
    StartedProgram run = StartProgram(
        TpurgBinary(), {"NETWORKID=1", "/INTERACTIVE", "/NOTCALLED=365", "/MAXSECURITY=30"},
        bbs.Main);
    // The input stays open after this one answer. Closing it would count as N for the remaining
    // users, and the run could finish before the signal arrives.
    ASSERT_EQ(write(run.Input, "y", 1), 1);  // Old Timer goes
    std::string output;
    char buffer[4096];
    // Seeing the second user's prompt proves that the first removal is over, so the signal cannot
    // come too early. If the output ends first, the loop breaks and the ASSERT below reports it.
    while (output.find("Never Called") == std::string::npos) {
      const ssize_t n = read(run.Output, buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_NE(output.find("Never Called"), std::string::npos) << output;
    kill(run.Pid, sig);
    // Reading to the end of the output before waitpid keeps the child from blocking on a full pipe
    // while the test waits for it.
    for (ssize_t n; (n = read(run.Output, buffer, sizeof buffer)) > 0;) {
      output.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(run.Pid, &status, 0);
    close(run.Input);
    close(run.Output);
    // The program has to catch the signal and exit by itself; a child killed by the signal would
    // fail here.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(output.find("*** Interrupted - run stopped after removing 1 user(s) ***"),
              std::string::npos)
        << output;
    const std::string users = ReadWholeFile(bbs.UserFile());
    EXPECT_EQ(users.substr(0, 9), "         ") << "the first user was removed";
    EXPECT_EQ(users.substr(4 * 1048, 12), "Never Called");
    bool crlf;
    // Eleven fixed lines and the line for Old Timer: what was reported before the interruption is
    // kept.
    EXPECT_EQ(SplitCrLf(ReadWholeFile(bbs.Report()), &crlf).size(), 12u);
    EXPECT_EQ(bbs.TraceLogs().size(), 1u) << "an interrupted run leaves its trace log";
  }
}
