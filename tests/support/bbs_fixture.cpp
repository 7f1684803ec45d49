/*
 * Builds a BBS directory tree in a temporary directory, runs the purge binary inside it and reads
 * back what it left. The constructor writes the tree before a test can call Run, which works on
 * those files in place, so successive runs on one fixture see each other's changes. The free
 * functions build arguments and take reports apart.
 */
#include "tarn/tests/support/bbs_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string DaysAgo(int days) {
  return YymmddDaysAgo(kTestYear, kTestMonth, kTestDay, days);
}

std::vector<std::string> SelectionArgs(int max_security) {
  return {"NETWORKID=1", "/NOTCALLED=" + std::to_string(kTestNotCalled),
          "/MAXSECURITY=" + std::to_string(max_security)};
}

std::vector<std::string> BatchArgs(int max_security) {
  std::vector<std::string> args = SelectionArgs(max_security);
  // Goes in at index 1, so NETWORKID=1 stays the first argument and the switches follow.
  args.insert(args.begin() + 1, "/BATCH");
  return args;
}

std::vector<std::string> With(std::vector<std::string> args, const std::string& extra) {
  args.push_back(extra);
  return args;
}

BbsFixture::BbsFixture(const BbsTree& t) : Tree(t) {
  Root = Temp.path();
  Main = Root + "/" + Tree.MainHost;
  Data = Root + "/" + Tree.DataHost;
  Mail = Root + "/" + Tree.MailHost;
  std::string error;
  // ADD_FAILURE marks the test failed but does not stop it, so the body still runs on an
  // incomplete tree.
  if (!WriteBbsTree(Tree, Root, &error)) ADD_FAILURE() << error;
}

ProgramRun BbsFixture::Run(const std::vector<std::string>& args, const std::string& input) const {
  ProgramOptions options;
  options.Directory = Main;
  options.Env = {std::string("TPURG_TEST_NOW=") + kTestNow, "TERM=dumb"};
  options.Input = input;
  return RunProgram(TpurgBinary(), args, options);
}

std::vector<std::string> BbsFixture::TraceLogs() const {
  std::vector<std::string> logs;
  for (const auto& entry : fs::directory_iterator(Main)) {
    // New files get lower-case names on the host; DOS sees them as TPURGnnn.LOG.
    std::string name = entry.path().filename().string();
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.rfind("TPURG", 0) == 0 && upper.size() > 4 &&
        upper.substr(upper.size() - 4) == ".LOG") {
      // Keeps the name as spelled on disk, since the upper-case copy may not open on a
      // case-sensitive host. Directory order is unspecified.
      logs.push_back(name);
    }
  }
  return logs;
}

std::vector<std::string> ReportLines(const std::string& report) {
  std::vector<std::string> lines;
  const size_t header = report.find("Last Call\r\n");
  if (header == std::string::npos) return lines;
  // The 11 skips "Last Call" (9 characters) plus CR LF. Without that header the result is empty.
  for (size_t at = header + 11; at < report.size();) {
    const size_t end = report.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(report.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string ReadWholeFile(const std::string& path) {
  // Binary mode keeps CR LF intact for ReportLines. A file that cannot be opened reads as an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload returns false on failure instead of throwing.
  return fs::exists(path, ec);
}
