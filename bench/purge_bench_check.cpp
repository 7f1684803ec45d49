/*
 * Judges a finished purge by regenerating every user and mail record from the tree's shape and
 * comparing bytes. CheckResult first looks at how the process ended, then runs its passes in a
 * fixed order. The user pass works out who should be gone and what the report should say, and the
 * mail and report passes depend on that. The counts taken from the files on the way are what the
 * program's own summary is held to at the end. All findings collect as faults in one Check.
 */
#include "tarn/bench/purge_bench_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tarn/bench/bench_support.h"
#include "tarn/tools/crlf_lines.h"

namespace {

// The first differing byte offset of two records, for the fault text.
size_t FirstDifference(const std::string& a, const std::string& b) {
  // Gives 2 for "abcd" against "abXd". When one text is a prefix of the other, the result is the
  // length of the shorter.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Builds for each user the bytes a right purge would leave: the generated record, blanked if the
// user qualifies. `removed` and `report_lines` are filled along the way for CheckMail and
// CheckReport.
void CheckUsers(const Tree& tree, std::vector<uint8_t>& removed,
                std::vector<std::string>& report_lines, Check& check) {
  const TreeShape& shape = tree.Shape;
  const std::string users = ReadFile(tree.UserFile);
  if (static_cast<int64_t>(users.size()) != shape.Users * kUserLength) {
    check.Fault("userfile.dat is " + std::to_string(users.size()) + " bytes, expected " +
                std::to_string(shape.Users * kUserLength));
  }
  // One entry more than there are users, so a user number, which starts at 1, is the index itself.
  removed.assign(static_cast<size_t>(shape.Users) + 1, 0);
  for (int64_t n = 1; n <= shape.Users; ++n) {
    const GeneratedUser g = MakeUser(n, shape.Qualifying);
    std::string expected = UserRecordBytes(g.User, n);
    if (g.Qualifies) {
      removed[static_cast<size_t>(n)] = 1;
      ++check.ExpectedRemoved;
      report_lines.push_back(ReportLine(g.User, g.DaysSinceCall));
      // Only the expected bytes are blanked. g.User is untouched, so `was` below still holds the
      // security from before the purge.
      BlankUserBytes(expected);
    }
    const size_t at = static_cast<size_t>(n - 1) * kUserLength;
    // A file too short for this record has already earned the size fault above.
    if (at + kUserLength > users.size()) break;
    const std::string actual = users.substr(at, kUserLength);
    // The security is a 16-bit little-endian number: bytes 0x2C 0x01 give 0x012C, 300.
    const int16_t security = static_cast<int16_t>(static_cast<uint8_t>(actual[373]) |
                                                  static_cast<uint8_t>(actual[374]) << 8);
    const int16_t was = g.User.Security;
    // Counted from what the file shows, not from what was expected, so that CheckSummary can
    // compare the program's claim with its actual work.
    if (was > 0 && security == 0) ++check.UsersRemoved;
    if (actual != expected) {
      check.Fault("user " + std::to_string(n) + (g.Qualifies ? " (to remove)" : " (to keep)") +
                  " differs at byte " + std::to_string(FirstDifference(actual, expected)));
    }
  }
}

void CheckMail(const Tree& tree, const std::vector<uint8_t>& removed, Check& check) {
  const TreeShape& shape = tree.Shape;
  const int fd = open(tree.MailFile.c_str(), O_RDONLY);
  if (fd < 0) {
    check.Fault("cannot open " + tree.MailFile);
    return;
  }
  struct stat st {};
  fstat(fd, &st);
  // The loop below reads no further than the expected number of records, so extra bytes at the end
  // show up only here.
  if (st.st_size != shape.Mail * kMailLength) {
    check.Fault("email.dat is " + std::to_string(st.st_size) + " bytes, expected " +
                std::to_string(shape.Mail * kMailLength));
  }
  constexpr int64_t kRecordsPerBlock = kReadBlock / kMailLength;
  std::string block(static_cast<size_t>(kRecordsPerBlock * kMailLength), '\0');
  for (int64_t first = 1; first <= shape.Mail; first += kRecordsPerBlock) {
    // The last block may be partial. With 100 records per block and 250 in all, the blocks start
    // at records 1, 101 and 201, and the last holds 250 - 201 + 1 = 50.
    const int64_t count = std::min(kRecordsPerBlock, shape.Mail - first + 1);
    const ssize_t want = static_cast<ssize_t>(count * kMailLength);
    const ssize_t got = pread(fd, block.data(), static_cast<size_t>(want),
                              static_cast<off_t>((first - 1) * kMailLength));
    if (got != want) {
      check.Fault("email.dat short at record " + std::to_string(first));
      break;
    }
    for (int64_t k = 0; k < count; ++k) {
      const int64_t j = first + k;
      TreeMail mail = MakeMail(j, shape.Users);
      // The range test comes first because it guards the index into `removed`; mail whose user
      // number lies outside 1 to Users is expected to stay as generated.
      const bool owner_removed = mail.UserNumber >= 1 && mail.UserNumber <= shape.Users &&
                                 removed[static_cast<size_t>(mail.UserNumber)];
      if (owner_removed) mail.Deleted = 1;
      const std::string expected = MailRecordBytes(mail, j);
      const bool right = std::memcmp(block.data() + k * kMailLength, expected.data(),
                                     static_cast<size_t>(kMailLength)) == 0;
      // A record counts as flagged only if all its bytes are right, not just the flag.
      if (owner_removed && right) ++check.MailFlagged;
      if (!right) {
        const std::string actual = block.substr(static_cast<size_t>(k * kMailLength), kMailLength);
        check.Fault("mail record " + std::to_string(j) + " of user " +
                    std::to_string(mail.UserNumber) +
                    (owner_removed ? " (to flag)" : " (to leave)") + " differs at byte " +
                    std::to_string(FirstDifference(actual, expected)));
      }
    }
  }
  close(fd);
}

// The report: nine banner lines, two header lines, one line per removed
// user in record order.
void CheckReport(const Tree& tree, const std::vector<std::string>& expected_lines, Check& check) {
  const std::vector<std::string> lines = SplitCrLf(ReadFile(tree.Main + "/tpurg.txt"));
  const size_t head = 11;
  if (lines.size() != head + expected_lines.size()) {
    check.Fault("report has " + std::to_string(lines.size()) + " lines, expected " +
                std::to_string(head + expected_lines.size()));
  }
  if (lines.size() >= head &&
      lines[head - 1] != "Handle" + std::string(34, ' ') + "    Security    Last Call") {
    check.Fault("report header line 2 is \"" + lines[head - 1] + "\"");
  }
  for (size_t i = 0; i < expected_lines.size() && head + i < lines.size(); ++i) {
    if (lines[head + i] != expected_lines[i]) {
      check.Fault("report line " + std::to_string(head + i + 1) + " is \"" + lines[head + i] +
                  "\", expected \"" + expected_lines[i] + "\"");
    }
  }
}

// The summary line, when the program prints one, must agree with the files.
void CheckSummary(const PurgeRun& run, Check& check) {
  const std::string output = ReadFile(run.OutputFile);
  // Takes the last occurrence of the label, and -1 stands for a label that was not printed, which
  // skips the comparison below.
  const auto number_after = [&](const std::string& label) -> int64_t {
    const size_t at = output.rfind(label);
    if (at == std::string::npos) return -1;
    return std::strtoll(output.c_str() + at + label.size(), nullptr, 10);
  };
  const int64_t removed = number_after("removed: ");
  const int64_t flagged = number_after("mail records flagged: ");
  if (removed >= 0 && removed != check.UsersRemoved) {
    check.Fault("the program says " + std::to_string(removed) + " users removed, the file shows " +
                std::to_string(check.UsersRemoved));
  }
  if (flagged >= 0 && flagged != check.MailFlagged) {
    check.Fault("the program says " + std::to_string(flagged) + " mail records flagged, expected " +
                std::to_string(check.MailFlagged));
  }
}

}  // namespace

// A run that never started or was killed for time returns at once, as its files say nothing
// useful. A bad exit status is recorded but the files are still compared, so the faults also show
// what state it left.
Check CheckResult(const Tree& tree, const PurgeRun& run, double timeout_seconds) {
  Check check;
  if (!run.Started) {
    check.Fault("tpurg did not start: " + run.Error);
    return check;
  }
  if (run.TimedOut) {
    check.Fault("tpurg did not finish within " + std::to_string(timeout_seconds) +
                " s and was killed");
    return check;
  }
  if (run.ExitStatus != 0) {
    check.Fault("tpurg ended with " +
                (run.ExitStatus >= 0 ? "status " + std::to_string(run.ExitStatus)
                                     : "signal " + std::to_string(run.Signal)) +
                "; its output is in " + run.OutputFile);
  }
  std::vector<uint8_t> removed;
  std::vector<std::string> report_lines;
  CheckUsers(tree, removed, report_lines, check);
  CheckMail(tree, removed, check);
  CheckReport(tree, report_lines, check);
  CheckSummary(run, check);
  return check;
}
