/*
 * Generates the benchmark's user and mail records from hashed record numbers, writes them out as a
 * BBS tree and makes flushed copies of it. LayOutTree creates a scratch directory, has the small
 * files written, then streams the two big ones through StreamRecords. CopyTree and CopyDataFiles
 * start from a finished Tree and fill in another whose paths point into a new directory. The
 * functions that lay out or copy report failure by returning false with a message in *error.
 */
#include "tarn/bench/purge_bench_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "tarn/bench/bench_support.h"

namespace {

// A well-mixed 64-bit value for a record number, so neighbouring records get
// unrelated attributes and every user's mail lies scattered through the file.
uint64_t Mix(uint64_t x) {
  // Unsigned overflow wraps by definition, and each step can be undone, so different inputs give
  // different results. Changing a constant changes the generated records.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A fraction in [0, 1) from the high bits of a mixed value.
double Fraction(uint64_t h) {
  // Dropping 11 bits leaves 53, as many as a double holds exactly, and the divisor is 2 to the
  // 53rd. The largest result therefore stays just below 1.
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

int32_t TodayDayNumber() {
  using namespace std::chrono;
  const sys_days today = sys_days(year{kYear} / kMonth / kDay);
  // Day 1 is 1 January 1900, hence the added one.
  return (today - sys_days(year{1900} / 1 / 1)).count() + 1;
}

}  // namespace

GeneratedUser MakeUser(int64_t n, double qualifying) {
  static const char* const kSurnames[] = {"Archer",   "Baker", "Cooper",    "Dyer",
                                          "Fletcher", "Mason", "M\x81ller", "Thatcher"};
  // The surname and the empty-slot choice come from h, the remaining choices from g at various
  // shifts, so that the attributes do not move in step.
  const uint64_t h = Mix(static_cast<uint64_t>(n) * 2 + 1);
  const uint64_t g = Mix(h);
  GeneratedUser out;
  TreeUser& user = out.User;
  user.Handle = "User " + std::to_string(n) + " " + kSurnames[h % 8];
  if (n % 97 == 0) user.Handle += " of the Very Long Handle Family";  // cut to 40
  int days = 0;
  bool never_called = false;
  if (h % 50 == 0) {
    // An empty or removed slot: never listed, whatever its date.
    user.Security = (g % 3 == 0) ? -1 : 0;
    user.Handle = (g % 2 == 0) ? "" : user.Handle;
    // Well past kNotCalled, so only the security level keeps this slot off the list.
    days = 800;
  } else if (Fraction(g) < qualifying) {
    // The value 10 stands twice, so about half of the qualifying users sit exactly at
    // kMaxSecurity, which still qualifies.
    static const int16_t kLow[] = {1, 5, 10, 10};
    user.Security = kLow[(g >> 8) % 4];
    never_called = (g >> 12) % 61 == 0;
    // About one in 23 lies exactly on the limit of 365 days; the others range from 365 to 2964.
    days = (g >> 20) % 23 == 0 ? kNotCalled : kNotCalled + static_cast<int>((g >> 24) % 2600);
    out.Qualifies = true;
  } else if ((g >> 8) % 3 == 0) {
    // Above the security limit, however long gone.
    static const int16_t kHigh[] = {11, 20, 50, 255};
    user.Security = kHigh[(g >> 12) % 4];
    never_called = (g >> 16) % 61 == 0;
    days = 10 + static_cast<int>((g >> 24) % 3000);
  } else {
    // Low enough, but called recently (or in the future, as a wrong clock leaves it).
    static const int16_t kLow[] = {1, 5, 10, 10};
    user.Security = kLow[(g >> 12) % 4];
    // Yields 0 to 364 days, so the upper end falls one day short of qualifying; -30 is a date 30
    // days ahead.
    days = (g >> 20) % 41 == 0 ? -30 : static_cast<int>((g >> 24) % kNotCalled);
  }
  user.LastCall = never_called ? "      " : YymmddDaysAgo(kYear, kMonth, kDay, days);
  // A blank date counts as day number 0, so the days since the call equal today's day number, far
  // above kNotCalled.
  out.DaysSinceCall = never_called ? TodayDayNumber() : days;
  return out;
}

// The user count must be at least 1, because it serves as a divisor. About one mail in 50 belongs
// to user 0 and as many to a number beyond the file.
TreeMail MakeMail(int64_t j, int64_t user_count) {
  const uint64_t h = Mix(static_cast<uint64_t>(j) * 2 + 0x5151);
  TreeMail mail;
  if (h % 50 == 0) {
    mail.UserNumber = 0;  // mail of no user
  } else if (h % 50 == 1) {
    // Gives one to five past the last user: 32768 to 32772 for 32767 users.
    mail.UserNumber = static_cast<int32_t>(user_count + 1 + (h >> 8) % 5);  // beyond the file
  } else {
    mail.UserNumber = static_cast<int32_t>(1 + (h >> 16) % static_cast<uint64_t>(user_count));
  }
  mail.Deleted = (h >> 40) % 20 == 0 ? 1 : 0;
  mail.Subject = "Message " + std::to_string(j);
  return mail;
}

namespace {

// A "###" field of the list mask: right-aligned in 3, or whole after a "%".
std::string NumberField(int32_t n) {
  std::string text = std::to_string(n);
  // So 7 becomes "  7", -30 fits as it is, and 1200 becomes "%1200", which makes the line longer.
  return text.size() > 3 ? "%" + text : std::string(3 - text.size(), ' ') + text;
}

}  // namespace

std::string ReportLine(const TreeUser& user, int32_t days) {
  std::string handle = user.Handle;
  // Pads a short handle and cuts a long one, so the numbers start in the same column.
  handle.resize(40, ' ');
  return handle + "       " + NumberField(user.Security) + "         " + NumberField(days);
}

// Changes the record in place and needs at least 383 bytes. Offsets count from zero; the two pairs
// of bytes become binary zeros, not blanks, and the rest is left as it was.
void BlankUserBytes(std::string& record) {
  std::fill(record.begin(), record.begin() + 80, ' ');
  record[373] = record[374] = 0;
  record[381] = record[382] = 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the next one continues from done.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero also counts as failure; otherwise the loop could go round without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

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
  // The block is written once it reaches 1 MiB, so it can run over by less than one record. With
  // 1048-byte users that is 1001 records or 1049048 bytes, which the reserve covers without
  // reallocating.
  block.reserve(kReadBlock + 2048);
  bool ok = true;
  // Record numbers start at 1, and a failed write ends the loop.
  for (int64_t n = 1; n <= count && ok; ++n) {
    block += make(n);
    if (block.size() >= kReadBlock) {
      ok = WriteAll(fd, block);
      block.clear();
    }
  }
  // Writes the last partial block; the flush is tried only if the writes succeeded.
  ok = ok && WriteAll(fd, block) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) *error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

bool LayOutTree(const std::string& parent_dir, const TreeShape& shape, Tree* tree,
                std::string* error) {
  const std::string pattern = MakeScratchDirectory(parent_dir, "purge-bench", error);
  if (pattern.empty()) return false;
  tree->Shape = shape;
  tree->Root = pattern;
  BbsTree layout;  // the small files; the two big ones are streamed below
  layout.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  // Has to come before the streaming: opening with O_CREAT makes a file but not the directories
  // above it.
  if (!WriteBbsTree(layout, pattern, error)) return false;
  tree->Main = pattern + "/" + layout.MainHost;
  tree->UserFile = pattern + "/" + layout.DataHost + "/" + layout.UserFileName;
  tree->MailFile = pattern + "/" + layout.MailHost + "/" + layout.MailFileName;
  const int64_t users = shape.Users;
  return StreamRecords(
             tree->UserFile, users,
             [&](int64_t n) { return UserRecordBytes(MakeUser(n, shape.Qualifying).User, n); },
             error) &&
         StreamRecords(
             tree->MailFile, shape.Mail,
             [&](int64_t j) { return MailRecordBytes(MakeMail(j, users), j); }, error);
}

bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && out >= 0;
  std::string block(kReadBlock, '\0');
  while (ok) {
    const ssize_t n = read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file, a negative result an error.
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, block.substr(0, static_cast<size_t>(n)));
  }
  ok = ok && fsync(out) == 0;
  // Either open may have failed alone, so each descriptor is checked before closing. A failing
  // close of the output also fails the copy.
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  if (!ok) *error = "cannot copy " + from + " to " + to + ": " + std::strerror(errno);
  return ok;
}

bool CopyTree(const Tree& tree, const std::string& parent_dir, Tree* copy, std::string* error) {
  namespace fs = std::filesystem;
  const std::string root = MakeScratchDirectory(parent_dir, "purge-bench", error);
  if (root.empty()) return false;
  const auto rebased = [&](const std::string& path) {
    // Swaps the old root for the new one by length alone, so the path must begin with tree.Root.
    return root + path.substr(tree.Root.size());
  };
  *copy =
      Tree{tree.Shape, root, rebased(tree.Main), rebased(tree.UserFile), rebased(tree.MailFile)};
  std::error_code ec;
  // The iterator yields a directory before its contents, so each parent exists in the copy before
  // anything is put in it.
  for (fs::recursive_directory_iterator it(tree.Root, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string to = rebased(it->path().string());
    if (it->is_directory(ec)) {
      // create_directory also returns false for a directory that already exists; only a set error
      // code ends the loop, and it is reported below.
      if (!fs::create_directory(to, ec) && ec) break;
    } else if (it->is_regular_file(ec) && !CopyFile(it->path().string(), to, error)) {
      return false;
    }
  }
  if (ec) {
    *error = "cannot copy " + tree.Root + ": " + ec.message();
    return false;
  }
  return true;
}

bool CopyDataFiles(const Tree& tree, const std::string& parent_dir, Tree* copy,
                   std::string* error) {
  const std::string root = MakeScratchDirectory(parent_dir, "purge-bench-files", error);
  if (root.empty()) return false;
  *copy = Tree{tree.Shape, root, "", root + "/userfile.dat", root + "/email.dat"};
  // Both files lie directly in the new root whatever the source's layout; if the user file fails,
  // the mail file is not tried.
  return CopyFile(tree.UserFile, copy->UserFile, error) &&
         CopyFile(tree.MailFile, copy->MailFile, error);
}
