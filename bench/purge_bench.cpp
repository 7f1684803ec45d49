// The purge at full scale. Lays out a large generated BBS under a temporary
// directory, warms the page cache by reading the two big files once, times
// one more reading of them from the cache, runs the real tpurg binary in batch
// mode with its output to a file, checks the result byte for byte, and prints
// one table of the figures beside their targets.
//
// Beside the purge it times the write floor, the least any purge must do: on
// a copy of the two files taken before the purge, read both once in 1 MiB
// reads, then write the bytes the purge changed (found by comparing the files
// before and after it) with one pwrite per changed record, in file order, and
// one fdatasync per file. A third tree, laid out alike, is purged under
// `strace -c` to count the purge's system calls.
//
// Every user and mail record is a pure function of its record number and the
// scenario, so the check regenerates the expected bytes instead of keeping a
// copy of the files: all user records, all mail records and every report line
// of a removed user are compared exactly. A fast wrong answer fails.
//
// Usage: purge_bench [--users=N] [--mail=N] [--qualifying=F] [--scenario=both|half|none]
//                    [--timeout=SECONDS] [--dir=PARENT] [--tpurg=PATH] [--no-strace] [--keep]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tools/bbs_tree_writer.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The fixed clock of every run, and the thresholds of its command line.
constexpr int kYear = 2026, kMonth = 12, kDay = 22;
constexpr const char* kNow = "2026-12-22 12:00:00";
constexpr int kNotCalled = 365;
constexpr int kMaxSecurity = 10;

constexpr int64_t kUserLength = 1048;
constexpr int64_t kMailLength = 582;
constexpr size_t kReadBlock = 1 << 20;

// Targets: purge time over the write floor when users go, over one reading
// of both files when none qualify, and peak memory.
constexpr double kFloorTargetRemoving = 1.5;
constexpr double kReadTargetNoneQualifying = 1.2;
constexpr double kRssTargetMegabytes = 64.0;
constexpr int kFloorRuns = 3;
constexpr int kQuietRuns = 3;  // purges of the tree where none qualify

struct Options {
  int64_t users = 32767;
  int64_t mail = 500000;
  double qualifying = 0.5;
  std::string scenarios = "both";
  double timeout_seconds = 600;
  std::string parent_dir;
  std::string tpurg;
  bool strace = true;
  bool keep = false;
};

// A well-mixed 64-bit value for a record number, so neighbouring records get
// unrelated attributes and every user's mail lies scattered through the file.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A fraction in [0, 1) from the high bits of a mixed value.
double Fraction(uint64_t h) {
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

struct GeneratedUser {
  TreeUser user;
  bool qualifies = false;
  int32_t days_since_call = 0;  // as the purge counts them
};

int32_t TodayDayNumber() {
  using namespace std::chrono;
  const sys_days today = sys_days(year{kYear} / kMonth / kDay);
  return (today - sys_days(year{1900} / 1 / 1)).count() + 1;
}

GeneratedUser MakeUser(int64_t n, double qualifying) {
  static const char* const kSurnames[] = {"Archer",   "Baker", "Cooper",    "Dyer",
                                          "Fletcher", "Mason", "M\x81ller", "Thatcher"};
  const uint64_t h = Mix(static_cast<uint64_t>(n) * 2 + 1);
  const uint64_t g = Mix(h);
  GeneratedUser out;
  TreeUser& user = out.user;
  user.handle = "User " + std::to_string(n) + " " + kSurnames[h % 8];
  if (n % 97 == 0) user.handle += " of the Very Long Handle Family";  // cut to 40
  int days = 0;
  bool never_called = false;
  if (h % 50 == 0) {
    // An empty or removed slot: never listed, whatever its date.
    user.security = (g % 3 == 0) ? -1 : 0;
    user.handle = (g % 2 == 0) ? "" : user.handle;
    days = 800;
  } else if (Fraction(g) < qualifying) {
    static const int16_t kLow[] = {1, 5, 10, 10};
    user.security = kLow[(g >> 8) % 4];
    never_called = (g >> 12) % 61 == 0;
    days = (g >> 20) % 23 == 0 ? kNotCalled : kNotCalled + static_cast<int>((g >> 24) % 2600);
    out.qualifies = true;
  } else if ((g >> 8) % 3 == 0) {
    // Above the security limit, however long gone.
    static const int16_t kHigh[] = {11, 20, 50, 255};
    user.security = kHigh[(g >> 12) % 4];
    never_called = (g >> 16) % 61 == 0;
    days = 10 + static_cast<int>((g >> 24) % 3000);
  } else {
    // Low enough, but called recently (or in the future, as a wrong clock leaves it).
    static const int16_t kLow[] = {1, 5, 10, 10};
    user.security = kLow[(g >> 12) % 4];
    days = (g >> 20) % 41 == 0 ? -30 : static_cast<int>((g >> 24) % kNotCalled);
  }
  user.last_call = never_called ? "      " : YymmddDaysAgo(kYear, kMonth, kDay, days);
  out.days_since_call = never_called ? TodayDayNumber() : days;
  return out;
}

TreeMail MakeMail(int64_t j, int64_t user_count) {
  const uint64_t h = Mix(static_cast<uint64_t>(j) * 2 + 0x5151);
  TreeMail mail;
  if (h % 50 == 0) {
    mail.user_number = 0;  // mail of no user
  } else if (h % 50 == 1) {
    mail.user_number = static_cast<int32_t>(user_count + 1 + (h >> 8) % 5);  // beyond the file
  } else {
    mail.user_number = static_cast<int32_t>(1 + (h >> 16) % static_cast<uint64_t>(user_count));
  }
  mail.deleted = (h >> 40) % 20 == 0 ? 1 : 0;
  mail.subject = "Message " + std::to_string(j);
  return mail;
}

// A "###" field of the list mask: right-aligned in 3, or whole after a "%".
std::string NumberField(int32_t n) {
  std::string text = std::to_string(n);
  return text.size() > 3 ? "%" + text : std::string(3 - text.size(), ' ') + text;
}

std::string ReportLine(const TreeUser& user, int32_t days) {
  std::string handle = user.handle;
  handle.resize(40, ' ');
  return handle + "       " + NumberField(user.security) + "         " + NumberField(days);
}

// The user record as the purge leaves it when it removes the user.
void BlankUserBytes(std::string& record) {
  std::fill(record.begin(), record.begin() + 80, ' ');
  record[373] = record[374] = 0;
  record[381] = record[382] = 0;
}

// --- the tree --------------------------------------------------------------

struct Tree {
  std::string root, main, user_file, mail_file;
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `count` records made by `make(number)` in blocks of about 1 MiB and
// flushes them to the disk, so no write-back of the generated tree runs
// during the timed part.
template <typename Make>
bool StreamRecords(const std::string& path, int64_t count, Make make, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string block;
  block.reserve(kReadBlock + 2048);
  bool ok = true;
  for (int64_t n = 1; n <= count && ok; ++n) {
    block += make(n);
    if (block.size() >= kReadBlock) {
      ok = WriteAll(fd, block);
      block.clear();
    }
  }
  ok = ok && WriteAll(fd, block) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) *error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

bool LayOutTree(const Options& options, double qualifying, Tree* tree, std::string* error) {
  const std::string pattern = MakeScratchDirectory(options.parent_dir, "purge-bench", error);
  if (pattern.empty()) return false;
  tree->root = pattern;
  BbsTree layout;  // the small files; the two big ones are streamed below
  layout.networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  if (!WriteBbsTree(layout, pattern, error)) return false;
  tree->main = pattern + "/" + layout.main_host;
  tree->user_file = pattern + "/" + layout.data_host + "/" + layout.user_file_name;
  tree->mail_file = pattern + "/" + layout.mail_host + "/" + layout.mail_file_name;
  const int64_t users = options.users;
  return StreamRecords(
             tree->user_file, users,
             [&](int64_t n) { return UserRecordBytes(MakeUser(n, qualifying).user, n); }, error) &&
         StreamRecords(
             tree->mail_file, options.mail,
             [&](int64_t j) { return MailRecordBytes(MakeMail(j, users), j); }, error);
}

// --- reading the files once ------------------------------------------------

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Reads the file to its end in 1 MiB reads; returns the bytes read, or -1.
int64_t ReadThrough(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  static std::vector<char> buffer(kReadBlock);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      total = -1;
      break;
    }
    if (n == 0) break;
    total += n;
  }
  close(fd);
  return total;
}

// The time to read both files once from the page cache: the best of five
// readings after one that warms the cache; other work on the machine only ever
// slows a reading down, so the fastest is the truest.
double ReadBothOnce(const Tree& tree) {
  ReadThrough(tree.user_file);
  ReadThrough(tree.mail_file);
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    ReadThrough(tree.user_file);
    ReadThrough(tree.mail_file);
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

// --- the purge run -----------------------------------------------------------

struct PurgeRun {
  bool started = false;
  bool timed_out = false;
  int exit_status = -1;  // -1: ended by a signal
  int signal = 0;
  double wall_seconds = 0;
  double user_seconds = 0;    // processor time in the program itself
  double system_seconds = 0;  // and in the kernel on its behalf
  double peak_rss_megabytes = 0;
  // Sampled from /proc every few milliseconds: the peak of the anonymous
  // memory, and whether the program ever mapped one of the two data files.
  double peak_anonymous_megabytes = 0;
  bool maps_data_file = false;
  std::string output_file;
  std::string error;
};

// "RssAnon:   1234 kB" of /proc/<pid>/status, in MB; -1 when unreadable.
double AnonymousMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) * 1024 / 1e6;
  }
  return -1;
}

bool MapsDataFile(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line)) {
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("/email.dat") != std::string::npos ||
        lower.find("/userfile.dat") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Runs tpurg in the tree's main directory, behind `prefix` (a tracer) when
// one is given.
PurgeRun RunPurge(const Options& options, const Tree& tree,
                  const std::vector<std::string>& prefix = {}) {
  PurgeRun run;
  run.output_file = tree.root + "/tpurg-output.txt";
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TPURG_TEST_NOW=", 15) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string("TPURG_TEST_NOW=") + kNow);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_text = prefix;
  for (const std::string& arg : {options.tpurg, std::string("NETWORKID=1"), std::string("/BATCH"),
                                 "/NOTCALLED=" + std::to_string(kNotCalled),
                                 "/MAXSECURITY=" + std::to_string(kMaxSecurity)}) {
    args_text.push_back(arg);
  }
  std::vector<char*> argv;
  for (std::string& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // SIGCHLD stays blocked so the wait below can time out on it.
  sigset_t child_signal, previous;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_signal, &previous);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    run.error = std::string("fork: ") + std::strerror(errno);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return run;
  }
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(run.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(tree.main.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close(in);
    close(out);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  run.started = true;

  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options.timeout_seconds));
  int status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      run.timed_out = true;
      break;
    }
    if (prefix.empty()) {
      run.peak_anonymous_megabytes =
          std::max(run.peak_anonymous_megabytes, AnonymousMegabytes(pid));
      if (!run.maps_data_file) run.maps_data_file = MapsDataFile(pid);
    }
    const auto ns = std::min<int64_t>(
        5 * 1000 * 1000, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    struct timespec wait_for {};
    wait_for.tv_sec = static_cast<time_t>(ns / 1000000000);
    wait_for.tv_nsec = static_cast<long>(ns % 1000000000);
    sigtimedwait(&child_signal, nullptr, &wait_for);
  }
  run.wall_seconds = Seconds(Clock::now() - start);
  sigprocmask(SIG_SETMASK, &previous, nullptr);

  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.user_seconds = static_cast<double>(usage.ru_utime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  run.system_seconds = static_cast<double>(usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  run.peak_rss_megabytes = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;  // KiB
  return run;
}

// --- the check -------------------------------------------------------------

struct Check {
  bool pass = true;
  int64_t users_removed = 0;  // user records found blanked
  int64_t mail_flagged = 0;   // mail records of removed users found rightly flagged
  int64_t expected_removed = 0;
  std::vector<std::string> faults;

  void Fault(const std::string& text) {
    pass = false;
    if (faults.size() < 12) faults.push_back(text);
  }
};

// The first differing byte offset of two records, for the fault text.
size_t FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

void CheckUsers(const Options& options, double qualifying, const Tree& tree,
                std::vector<uint8_t>& removed, std::vector<std::string>& report_lines,
                Check& check) {
  const std::string users = ReadFile(tree.user_file);
  if (static_cast<int64_t>(users.size()) != options.users * kUserLength) {
    check.Fault("userfile.dat is " + std::to_string(users.size()) + " bytes, expected " +
                std::to_string(options.users * kUserLength));
  }
  removed.assign(static_cast<size_t>(options.users) + 1, 0);
  for (int64_t n = 1; n <= options.users; ++n) {
    const GeneratedUser g = MakeUser(n, qualifying);
    std::string expected = UserRecordBytes(g.user, n);
    if (g.qualifies) {
      removed[static_cast<size_t>(n)] = 1;
      ++check.expected_removed;
      report_lines.push_back(ReportLine(g.user, g.days_since_call));
      BlankUserBytes(expected);
    }
    const size_t at = static_cast<size_t>(n - 1) * kUserLength;
    if (at + kUserLength > users.size()) break;
    const std::string actual = users.substr(at, kUserLength);
    const int16_t security = static_cast<int16_t>(static_cast<uint8_t>(actual[373]) |
                                                  static_cast<uint8_t>(actual[374]) << 8);
    const int16_t was = g.user.security;
    if (was > 0 && security == 0) ++check.users_removed;
    if (actual != expected) {
      check.Fault("user " + std::to_string(n) + (g.qualifies ? " (to remove)" : " (to keep)") +
                  " differs at byte " + std::to_string(FirstDifference(actual, expected)));
    }
  }
}

void CheckMail(const Options& options, const Tree& tree, const std::vector<uint8_t>& removed,
               Check& check) {
  const int fd = open(tree.mail_file.c_str(), O_RDONLY);
  if (fd < 0) {
    check.Fault("cannot open " + tree.mail_file);
    return;
  }
  struct stat st {};
  fstat(fd, &st);
  if (st.st_size != options.mail * kMailLength) {
    check.Fault("email.dat is " + std::to_string(st.st_size) + " bytes, expected " +
                std::to_string(options.mail * kMailLength));
  }
  constexpr int64_t kRecordsPerBlock = kReadBlock / kMailLength;
  std::string block(static_cast<size_t>(kRecordsPerBlock * kMailLength), '\0');
  for (int64_t first = 1; first <= options.mail; first += kRecordsPerBlock) {
    const int64_t count = std::min(kRecordsPerBlock, options.mail - first + 1);
    const ssize_t want = static_cast<ssize_t>(count * kMailLength);
    const ssize_t got = pread(fd, block.data(), static_cast<size_t>(want),
                              static_cast<off_t>((first - 1) * kMailLength));
    if (got != want) {
      check.Fault("email.dat short at record " + std::to_string(first));
      break;
    }
    for (int64_t k = 0; k < count; ++k) {
      const int64_t j = first + k;
      TreeMail mail = MakeMail(j, options.users);
      const bool owner_removed = mail.user_number >= 1 && mail.user_number <= options.users &&
                                 removed[static_cast<size_t>(mail.user_number)];
      if (owner_removed) mail.deleted = 1;
      const std::string expected = MailRecordBytes(mail, j);
      const bool right = std::memcmp(block.data() + k * kMailLength, expected.data(),
                                     static_cast<size_t>(kMailLength)) == 0;
      if (owner_removed && right) ++check.mail_flagged;
      if (!right) {
        const std::string actual = block.substr(static_cast<size_t>(k * kMailLength), kMailLength);
        check.Fault("mail record " + std::to_string(j) + " of user " +
                    std::to_string(mail.user_number) +
                    (owner_removed ? " (to flag)" : " (to leave)") + " differs at byte " +
                    std::to_string(FirstDifference(actual, expected)));
      }
    }
  }
  close(fd);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The report: nine banner lines, two header lines, one line per removed
// user in record order.
void CheckReport(const Tree& tree, const std::vector<std::string>& expected_lines, Check& check) {
  const std::vector<std::string> lines = SplitLines(ReadFile(tree.main + "/tpurg.txt"));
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
  const std::string output = ReadFile(run.output_file);
  const auto number_after = [&](const std::string& label) -> int64_t {
    const size_t at = output.rfind(label);
    if (at == std::string::npos) return -1;
    return std::strtoll(output.c_str() + at + label.size(), nullptr, 10);
  };
  const int64_t removed = number_after("removed: ");
  const int64_t flagged = number_after("mail records flagged: ");
  if (removed >= 0 && removed != check.users_removed) {
    check.Fault("the program says " + std::to_string(removed) + " users removed, the file shows " +
                std::to_string(check.users_removed));
  }
  if (flagged >= 0 && flagged != check.mail_flagged) {
    check.Fault("the program says " + std::to_string(flagged) + " mail records flagged, expected " +
                std::to_string(check.mail_flagged));
  }
}

Check CheckResult(const Options& options, double qualifying, const Tree& tree,
                  const PurgeRun& run) {
  Check check;
  if (!run.started) {
    check.Fault("tpurg did not start: " + run.error);
    return check;
  }
  if (run.timed_out) {
    check.Fault("tpurg did not finish within " + std::to_string(options.timeout_seconds) +
                " s and was killed");
    return check;
  }
  if (run.exit_status != 0) {
    check.Fault("tpurg ended with " +
                (run.exit_status >= 0 ? "status " + std::to_string(run.exit_status)
                                      : "signal " + std::to_string(run.signal)) +
                "; its output is in " + run.output_file);
  }
  std::vector<uint8_t> removed;
  std::vector<std::string> report_lines;
  CheckUsers(options, qualifying, tree, removed, report_lines, check);
  CheckMail(options, tree, removed, check);
  CheckReport(tree, report_lines, check);
  CheckSummary(run, check);
  return check;
}

// --- the write floor -------------------------------------------------------

// The bytes of one record that the purge changed: its first to its last
// changed byte, as the purge left them.
struct Change {
  int64_t offset = 0;
  std::string bytes;
};

// Copies a file in 1 MiB blocks (no shared extents, so the copy's writes cost
// what the original's would) and flushes it to the disk.
bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && out >= 0;
  std::string block(kReadBlock, '\0');
  while (ok) {
    const ssize_t n = read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, block.substr(0, static_cast<size_t>(n)));
  }
  ok = ok && fsync(out) == 0;
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  if (!ok) *error = "cannot copy " + from + " to " + to + ": " + std::strerror(errno);
  return ok;
}

// The changed records of `after` against `before`, in file order. A record
// that is longer in `after` counts as changed from its first new byte on.
std::vector<Change> ChangedRecords(const std::string& before_path, const std::string& after_path,
                                   int64_t record_length) {
  std::vector<Change> changes;
  const std::string before = ReadFile(before_path);
  const std::string after = ReadFile(after_path);
  for (size_t at = 0; at < after.size(); at += static_cast<size_t>(record_length)) {
    const size_t end = std::min(after.size(), at + static_cast<size_t>(record_length));
    size_t first = at;
    while (first < end && first < before.size() && before[first] == after[first]) ++first;
    if (first == end) continue;
    size_t last = end;
    while (last > first && last <= before.size() && before[last - 1] == after[last - 1]) --last;
    changes.push_back(Change{static_cast<int64_t>(first), after.substr(first, last - first)});
  }
  return changes;
}

struct FloorFile {
  std::string path;
  std::vector<Change> changes;
};

// One reading of every file in 1 MiB reads, then each file's changes with
// one pwrite each and one fdatasync. The seconds, or -1 on a failure.
double WriteFloorOnce(const std::vector<FloorFile>& files) {
  std::vector<int> fds;
  for (const FloorFile& f : files) fds.push_back(open(f.path.c_str(), O_RDWR));
  for (int fd : fds) {
    if (fd < 0) return -1;
  }
  static std::vector<char> buffer(kReadBlock);
  const auto start = Clock::now();
  bool ok = true;
  for (int fd : fds) {
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = ok && n == 0;
        break;
      }
      at += n;
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    for (const Change& c : files[i].changes) {
      ok = ok && pwrite(fds[i], c.bytes.data(), c.bytes.size(), c.offset) ==
                     static_cast<ssize_t>(c.bytes.size());
    }
    ok = ok && fdatasync(fds[i]) == 0;
  }
  const double seconds = Seconds(Clock::now() - start);
  for (int fd : fds) close(fd);
  return ok ? seconds : -1;
}

struct Floor {
  bool measured = false;
  double seconds = 0;
  int64_t changed_records = 0;
};

// The floor on the copies taken before the purge: best of kFloorRuns (the
// runs after the first write the same bytes again, which costs the same
// dirty pages and syncs). Afterwards the copies must equal the purged files.
Floor MeasureFloor(const Tree& tree, const std::string& user_copy, const std::string& mail_copy,
                   Check& check) {
  Floor floor;
  // Mail first, as the purge puts the flags on disk before it frees a slot.
  const std::vector<FloorFile> files = {
      {mail_copy, ChangedRecords(mail_copy, tree.mail_file, kMailLength)},
      {user_copy, ChangedRecords(user_copy, tree.user_file, kUserLength)}};
  for (const FloorFile& f : files) floor.changed_records += static_cast<int64_t>(f.changes.size());
  double best = 1e30;
  for (int i = 0; i < kFloorRuns; ++i) {
    const double seconds = WriteFloorOnce(files);
    if (seconds < 0) {
      check.Fault("the write floor could not be measured: " + std::string(std::strerror(errno)));
      return floor;
    }
    best = std::min(best, seconds);
  }
  if (ReadFile(mail_copy) != ReadFile(tree.mail_file) ||
      ReadFile(user_copy) != ReadFile(tree.user_file)) {
    check.Fault("the write floor's copies differ from the purged files");
  }
  floor.measured = true;
  floor.seconds = best;
  return floor;
}

// --- system calls ----------------------------------------------------------

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The calls of the "total" line of `strace -c`; -1 when there is none.
int64_t TotalCalls(const std::string& summary_file) {
  std::istringstream in(ReadFile(summary_file));
  std::string line;
  int64_t total = -1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() >= 5 && w.back() == "total") total = std::strtoll(w[3].c_str(), nullptr, 10);
  }
  return total;
}

// --- the table -------------------------------------------------------------

struct Row {
  std::string scenario;
  double qualifying = 0;
  double read_seconds = 0;
  PurgeRun run;
  Check check;
  Floor floor;
  int64_t system_calls = -1;  // of the traced purge; -1: not counted
};

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Pad(const std::string& text, size_t width, bool right = true) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown processor";
}

void PrintTable(const Options& options, const std::vector<Row>& rows, const std::string& strace) {
  std::printf(
      "\nMachine: %u cores, %s. Files: userfile.dat %.1f MB (%lld users), email.dat %.1f MB "
      "(%lld mail records). Warm page cache.\n",
      std::thread::hardware_concurrency(), CpuModel().c_str(),
      static_cast<double>(options.users * kUserLength) / 1e6, static_cast<long long>(options.users),
      static_cast<double>(options.mail * kMailLength) / 1e6, static_cast<long long>(options.mail));
  std::printf("tpurg NETWORKID=1 /BATCH /NOTCALLED=%d /MAXSECURITY=%d, output to a file.\n\n",
              kNotCalled, kMaxSecurity);
  const std::vector<std::pair<std::string, size_t>> columns = {
      {"scenario", 14}, {"removed", 7},      {"flagged", 7}, {"purge s", 8},
      {"user s", 7},    {"sys s", 7},        {"read s", 7},  {"purge/read", 10},
      {"floor s", 7},   {"purge/floor", 11}, {"target", 18}, {"calls/removal", 13},
      {"peak RSS", 9},  {"peak anon", 9},    {"target", 12}, {"check", 7}};
  std::string header, rule;
  for (size_t i = 0; i < columns.size(); ++i) {
    header +=
        Pad(columns[i].first, columns[i].second, i != 0) + (i + 1 < columns.size() ? " " : "");
    rule += std::string(columns[i].second, '-') + (i + 1 < columns.size() ? " " : "");
  }
  std::printf("%s\n%s\n", header.c_str(), rule.c_str());
  bool any_mapping = false;
  for (const Row& row : rows) {
    const bool finished = row.run.started && !row.run.timed_out;
    const double read_ratio = row.read_seconds > 0 ? row.run.wall_seconds / row.read_seconds : 0;
    const double floor_ratio =
        row.floor.measured && row.floor.seconds > 0 ? row.run.wall_seconds / row.floor.seconds : 0;
    // Users removed: against the write floor; none qualifying: against one reading.
    const bool removing = row.qualifying > 0;
    const double ratio = removing ? floor_ratio : read_ratio;
    const double target = removing ? kFloorTargetRemoving : kReadTargetNoneQualifying;
    const bool ratio_met = finished && (!removing || row.floor.measured) && ratio <= target;
    const std::string ratio_verdict = std::string(removing ? "floor" : "read") +
                                      Format(" <=%.1f ", target) + (ratio_met ? "met" : "missed");
    // A program that maps a data file has its pages counted as resident; its
    // own memory is then the anonymous part.
    const double memory =
        row.run.maps_data_file ? row.run.peak_anonymous_megabytes : row.run.peak_rss_megabytes;
    any_mapping = any_mapping || row.run.maps_data_file;
    const std::string rss_verdict = Format("<%.0f MB ", kRssTargetMegabytes) +
                                    (finished && memory < kRssTargetMegabytes ? "met" : "missed");
    const std::string purge = row.run.timed_out ? ">" + Format("%.0f", row.run.wall_seconds)
                                                : Format("%.3f", row.run.wall_seconds);
    std::string calls = "-";
    if (row.system_calls >= 0 && row.check.users_removed > 0) {
      calls = Format("%.1f", static_cast<double>(row.system_calls) /
                                 static_cast<double>(row.check.users_removed));
    } else if (row.system_calls >= 0) {
      calls = "(" + std::to_string(row.system_calls) + ")";
    }
    const std::vector<std::string> cells = {
        row.scenario,
        finished ? std::to_string(row.check.users_removed) : "-",
        finished ? std::to_string(row.check.mail_flagged) : "-",
        purge,
        Format("%.3f", row.run.user_seconds),
        Format("%.3f", row.run.system_seconds),
        Format("%.3f", row.read_seconds),
        finished ? Format("%.2f", read_ratio) : "-",
        row.floor.measured ? Format("%.3f", row.floor.seconds) : "-",
        finished && row.floor.measured ? Format("%.2f", floor_ratio) : "-",
        ratio_verdict,
        calls,
        Format("%.1f MB", row.run.peak_rss_megabytes),
        Format("%.1f MB", row.run.peak_anonymous_megabytes) + (row.run.maps_data_file ? "*" : ""),
        rss_verdict,
        row.run.timed_out ? "TIMEOUT" : (row.check.pass ? "PASS" : "FAIL")};
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      line += Pad(cells[i], columns[i].second, i != 0) + (i + 1 < cells.size() ? " " : "");
    }
    std::printf("%s\n", line.c_str());
  }
  std::printf(
      "\npurge s = one run where users are removed; the best of %d runs where none qualify "
      "(they change nothing).\n",
      kQuietRuns);
  std::printf(
      "read = time to read userfile.dat and email.dat once (1 MiB reads, best of 5, after a "
      "warming read).\n");
  std::printf(
      "floor = on a copy of both files taken before the purge: one reading of each in 1 MiB "
      "reads, then the bytes the purge\n        changed, one pwrite per changed record in file "
      "order, and one fdatasync per file (best of %d).\n",
      kFloorRuns);
  if (strace.empty()) {
    std::printf("calls/removal = skipped: strace is not installed (or --no-strace).\n");
  } else {
    std::printf(
        "calls/removal = system calls of one more purge of a tree laid out alike, counted by %s "
        "-c -f, per user removed\n        (the total in parentheses when none is removed).\n",
        strace.c_str());
  }
  std::printf("peak anon = the largest anonymous resident memory seen, sampled every 5 ms%s.\n",
              any_mapping
                  ? "; * = the program mapped a data file, so its memory target is judged on this"
                  : "; no data file was mapped, so the target is judged on peak RSS");
  std::printf(
      "check = every user record, every mail record and every report line of a removed "
      "user compared byte for byte with the expected result.\n");
}

// --- the command line --------------------------------------------------------

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto [name, value] = SplitFlag(arg);
    char* end = nullptr;
    if (name == "--users" || name == "--mail") {
      const long long n = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end || n < 1 || n > 2000000000) {
        *error = arg + ": needs a whole number from 1 to 2000000000";
        return false;
      }
      (name == "--users" ? options->users : options->mail) = n;
    } else if (name == "--qualifying") {
      options->qualifying = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || options->qualifying < 0 || options->qualifying > 1) {
        *error = arg + ": needs a fraction from 0 to 1";
        return false;
      }
    } else if (name == "--timeout") {
      options->timeout_seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || options->timeout_seconds <= 0) {
        *error = arg + ": needs a number of seconds above 0";
        return false;
      }
    } else if (name == "--scenario") {
      if (value != "both" && value != "half" && value != "none") {
        *error = arg + ": needs both, half or none";
        return false;
      }
      options->scenarios = value;
    } else if (name == "--dir" && !value.empty()) {
      options->parent_dir = value;
    } else if (name == "--tpurg" && !value.empty()) {
      options->tpurg = value;
    } else if (arg == "--no-strace") {
      options->strace = false;
    } else if (arg == "--keep") {
      options->keep = true;
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
  }
  return true;
}

void PrintUsage() {
  std::printf(
      "usage: purge_bench [--users=N] [--mail=N] [--qualifying=F] [--scenario=both|half|none]\n"
      "                   [--timeout=SECONDS] [--dir=PARENT] [--tpurg=PATH] [--no-strace]\n"
      "                   [--keep]\n"
      "  --users       user records (default 32767)\n"
      "  --mail        mail records (default 500000)\n"
      "  --qualifying  share of the users that qualify in the first scenario (default 0.5)\n"
      "  --scenario    both (default): that share, then no user qualifying; or only one\n"
      "  --timeout     seconds one tpurg run may take before it is killed (default 600)\n"
      "  --dir         where the temporary BBS trees go (default $TMPDIR or /tmp)\n"
      "  --no-strace   do not count the purge's system calls with strace\n"
      "  --keep        leave the trees in place for a look afterwards\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
#ifdef TPURG_BINARY_DIR
  options.tpurg = std::string(TPURG_BINARY_DIR) + "/tpurg";
#else
  options.tpurg = "tpurg";
#endif
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
  }
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
    PrintUsage();
    return 2;
  }
  if (access(options.tpurg.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "purge_bench: no tpurg program at %s\n", options.tpurg.c_str());
    return 2;
  }

  const std::string strace = options.strace ? FindOnPath("strace") : "";
  if (options.strace && strace.empty()) {
    std::fprintf(stderr,
                 "purge_bench: strace is not installed; the system calls are not counted\n");
  }

  std::vector<std::pair<std::string, double>> scenarios;
  if (options.scenarios != "none") {
    scenarios.emplace_back(Format("%.0f%% qualify", options.qualifying * 100), options.qualifying);
  }
  if (options.scenarios != "half") scenarios.emplace_back("none qualify", 0.0);

  std::vector<Row> rows;
  bool all_pass = true;
  for (const auto& [name, qualifying] : scenarios) {
    std::fprintf(stderr, "[%s] laying out %lld users and %lld mail records...\n", name.c_str(),
                 static_cast<long long>(options.users), static_cast<long long>(options.mail));
    Tree tree;
    if (!LayOutTree(options, qualifying, &tree, &error)) {
      std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
      if (!tree.root.empty() && !options.keep) fs::remove_all(tree.root);
      return 2;
    }
    Row row;
    row.scenario = name;
    row.qualifying = qualifying;
    const std::string user_copy = tree.root + "/floor-userfile.dat";
    const std::string mail_copy = tree.root + "/floor-email.dat";
    std::fprintf(stderr, "[%s] copying the files for the write floor...\n", name.c_str());
    if (!CopyFile(tree.user_file, user_copy, &error) ||
        !CopyFile(tree.mail_file, mail_copy, &error)) {
      std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
      if (!options.keep) fs::remove_all(tree.root);
      return 2;
    }
    std::fprintf(stderr, "[%s] reading the files from the page cache...\n", name.c_str());
    row.read_seconds = ReadBothOnce(tree);
    std::fprintf(stderr, "[%s] running tpurg (timeout %.0f s)...\n", name.c_str(),
                 options.timeout_seconds);
    row.run = RunPurge(options, tree);
    // With none qualifying the purge changes nothing, so it can run again on
    // the same tree; a run of a few tens of milliseconds is at the mercy of
    // the machine, and the fastest of a few is the truest.
    for (int again = 1; qualifying == 0 && again < kQuietRuns; ++again) {
      if (!row.run.started || row.run.timed_out || row.run.exit_status != 0) break;
      PurgeRun run = RunPurge(options, tree);
      if (run.wall_seconds < row.run.wall_seconds || !run.started || run.exit_status != 0) {
        row.run = std::move(run);
      }
    }
    std::fprintf(stderr, "[%s] checking the result...\n", name.c_str());
    row.check = CheckResult(options, qualifying, tree, row.run);
    if (row.run.started && !row.run.timed_out) {
      std::fprintf(stderr, "[%s] timing the write floor...\n", name.c_str());
      row.floor = MeasureFloor(tree, user_copy, mail_copy, row.check);
    }
    std::error_code ignored;
    fs::remove(user_copy, ignored);
    fs::remove(mail_copy, ignored);
    if (!strace.empty() && row.run.started && !row.run.timed_out) {
      std::fprintf(stderr, "[%s] counting the system calls of a purge under strace...\n",
                   name.c_str());
      Tree traced;
      if (LayOutTree(options, qualifying, &traced, &error)) {
        const std::string summary = traced.root + "/strace-summary.txt";
        const PurgeRun run = RunPurge(options, traced, {strace, "-f", "-c", "-o", summary});
        if (run.started && !run.timed_out && run.exit_status == 0) {
          row.system_calls = TotalCalls(summary);
        }
      } else {
        std::fprintf(stderr, "purge_bench: %s\n", error.c_str());
      }
      if (!traced.root.empty() && !options.keep) fs::remove_all(traced.root, ignored);
    }
    if (!row.check.pass) {
      all_pass = false;
      std::fprintf(stderr, "[%s] FAIL:\n", name.c_str());
      for (const std::string& fault : row.check.faults) {
        std::fprintf(stderr, "  %s\n", fault.c_str());
      }
    }
    if (options.keep) {
      std::fprintf(stderr, "[%s] tree kept in %s\n", name.c_str(), tree.root.c_str());
    } else {
      std::error_code ec;
      fs::remove_all(tree.root, ec);
    }
    rows.push_back(std::move(row));
  }
  PrintTable(options, rows, strace);
  std::printf("\n%s\n", all_pass ? "PASS" : "FAIL");
  return all_pass ? 0 : 1;
}
