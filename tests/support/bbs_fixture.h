// A temporary BBS tree for end-to-end runs of the real binary. The drive root
// (drive C:) is a fresh temporary directory; the main directory is
// <root>/Tarn. The clock of the binary is fixed at kTestNow.
#ifndef TARN_TESTS_SUPPORT_BBS_FIXTURE_H_
#define TARN_TESTS_SUPPORT_BBS_FIXTURE_H_

#include <string>
#include <vector>

#include "tarn/tests/support/run_program.h"
#include "tarn/tests/support/temp_dir.h"
#include "tarn/tools/bbs_tree_writer.h"

// 22 December 2026, noon: the day every test tree's dates are relative to.
constexpr int kTestYear = 2026, kTestMonth = 12, kTestDay = 22;
inline constexpr const char* kTestNow = "2026-12-22 12:00:00";

std::string DaysAgo(int days);  // "YYMMDD", kTestNow minus `days`

// The switches the tests run the purge with: network 1, the users who have
// not called for kTestNotCalled days at or below `max_security`. BatchArgs
// is a nightly run of them ("NETWORKID=1", "/BATCH", "/NOTCALLED=365",
// "/MAXSECURITY=20"); SelectionArgs leaves the mode to the test.
constexpr int kTestNotCalled = 365;
std::vector<std::string> BatchArgs(int max_security = 20);
std::vector<std::string> SelectionArgs(int max_security);
// `args`, then `extra`.
std::vector<std::string> With(std::vector<std::string> args, const std::string& extra);

struct BbsFixture {
  explicit BbsFixture(const BbsTree& tree);
  BbsFixture(const BbsFixture&) = delete;
  BbsFixture& operator=(const BbsFixture&) = delete;

  TempDir Temp;      // the tree's home, removed with everything the runs left in it
  std::string Root;  // the drive root
  std::string Main;  // the main directory, where the program runs
  std::string Data;
  std::string Mail;
  BbsTree Tree;

  std::string UserFile() const { return Data + "/" + Tree.UserFileName; }
  std::string MailFile() const { return Mail + "/" + Tree.MailFileName; }
  std::string Report() const { return Main + "/tpurg.txt"; }

  // Runs tpurg in the main directory with the fixed clock.
  ProgramRun Run(const std::vector<std::string>& args, const std::string& input = "") const;
  // Names of the trace logs left in the main directory.
  std::vector<std::string> TraceLogs() const;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);

// The whole lines of a report (tpurg.txt) after its two header lines, without
// their CR LF; a line the report ends inside is left out.
std::vector<std::string> ReportLines(const std::string& report);

#endif  // TARN_TESTS_SUPPORT_BBS_FIXTURE_H_
