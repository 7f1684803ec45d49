// Logins during a purge: the BBS writes a user's whole record when the user
// logs in. The purge reads each slot again right before it frees it, and a
// login written before that read keeps the user; one written between that
// read and the purge's write of the slot is overwritten by the write. No
// purge can close that window without a lock the BBS shares, so this test
// measures it: how many logins fall inside, and how long it is. It asserts
// only that a lost login is one whose write fell inside the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/records/bbs_records.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"
#include "tarn/tests/support/purge_invariants.h"

using namespace tarn;

namespace {

constexpr size_t kUser = user_record::kLength;
constexpr int kUsers = 600;
constexpr int kRuns = 12;

int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What the purge did to one slot: when its last read of it began, and when
// its write of it began and ended.
struct SlotWrite {
  int64_t Slot, ReadStart, WriteStart, WriteEnd;
};

// A login: which slot, when its write began and ended.
struct Login {
  int64_t Slot, Start, End;
};

// ---- In the purge's child: every read and write of userfile.dat timed ----

platform::HostCalls real;
dev_t user_dev;
ino_t user_ino;
int timing_fd = -1;
std::vector<int64_t> read_start;

bool IsUserFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == user_dev && st.st_ino == user_ino;
}

ssize_t TimedPread(int fd, void* buffer, size_t count, off_t offset) {
  const int64_t start = Now();
  const ssize_t n = real.pread(fd, buffer, count, offset);
  if (n > 0 && IsUserFile(fd)) {
    for (size_t s = static_cast<size_t>(offset) / kUser;
         s < read_start.size() && s * kUser < static_cast<size_t>(offset) + static_cast<size_t>(n);
         ++s) {
      read_start[s] = start;
    }
  }
  return n;
}

ssize_t TimedPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const int64_t start = Now();
  const ssize_t n = real.pwrite(fd, buffer, count, offset);
  if (IsUserFile(fd)) {
    const size_t s = static_cast<size_t>(offset) / kUser;
    const SlotWrite w{static_cast<int64_t>(s + 1), s < read_start.size() ? read_start[s] : 0, start,
                      Now()};
    if (::write(timing_fd, &w, sizeof w) != sizeof w) _exit(125);
  }
  return n;
}

// ---- The BBS's lines, in a process of their own ----

// User n's record as the BBS writes it at login: today's date as the last
// call, one more call in a counter of its own.
std::string LoggedIn(const std::string& users_before, int64_t n) {
  std::string login = users_before.substr(static_cast<size_t>(n - 1) * kUser, kUser);
  login.replace(user_record::kLastCall.Offset, user_record::kLastCall.Width, DaysAgo(0));
  login[600] = static_cast<char>(login[600] + 1);
  return login;
}

// Logs users in while the purge runs, each once, as long as the BBS sees
// the slot taken. `aimed`: every even user, right after the purge freed the
// user before it, the moment the purge reads that slot again and writes it;
// else half the users, in a random order, at random moments. Runs until
// killed.
[[noreturn]] void LogIn(bool aimed, const std::string& user_file, const std::string& users_before,
                        const std::string& log_path) {
  const int fd = ::open(user_file.c_str(), O_RDWR | O_CLOEXEC);
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (fd < 0 || log < 0) _exit(126);
  const auto is_free = [&](int64_t n) {
    std::string record(kUser, '\0');
    return pread(fd, record.data(), kUser, (n - 1) * static_cast<off_t>(kUser)) ==
               static_cast<ssize_t>(kUser) &&
           SecurityLevel(record) <= 0;
  };
  std::mt19937 random(static_cast<unsigned>(getpid()));
  std::vector<int64_t> order;
  for (int64_t n = 2; n <= kUsers; n += 2) order.push_back(aimed ? n : n - 1 + random() % 2);
  if (!aimed) std::shuffle(order.begin(), order.end(), random);
  for (const int64_t n : order) {
    if (aimed) {
      // The user before freed, or the purge already past this one.
      while (!is_free(n - 1) && (n == kUsers || !is_free(n + 1))) {
      }
    } else {
      // A moment of its own, a few microseconds on.
      for (const int64_t until = Now() + static_cast<int64_t>(random() % 100000); Now() < until;) {
      }
    }
    if (is_free(n)) continue;
    const std::string login = LoggedIn(users_before, n);
    const int64_t start = Now();
    if (pwrite(fd, login.data(), kUser, (n - 1) * static_cast<off_t>(kUser)) !=
        static_cast<ssize_t>(kUser)) {
      _exit(123);
    }
    const Login written{n, start, Now()};
    if (::write(log, &written, sizeof written) != sizeof written) _exit(122);
  }
  pause();
  _exit(0);
}

template <typename T>
std::vector<T> ReadRecords(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

BbsTree OldUsers() {
  BbsTree tree;
  for (int n = 1; n <= kUsers; ++n) {
    tree.Users.push_back({"Caller " + std::to_string(n), 10, DaysAgo(400 + n % 300)});
  }
  for (int j = 1; j <= 2 * kUsers; ++j) tree.Mail.push_back({1 + j % kUsers, 0, "Letter"});
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

}  // namespace

// Every listed user is removed while a line logs users in: aimed at the
// moment the purge reads a slot again before freeing it, or at random. A login the purge's slot
// write overwrote must have been written between the purge's last read of that slot and its write;
// the figures (logins made and lost, and how long the window is) are printed.
TEST(ConcurrentLogin, ALoginIsLostOnlyBetweenThePurgesLastReadOfTheSlotAndItsWrite) {
  for (const bool aimed : {true, false}) {
    int made = 0, lost = 0, inside = 0, freed = 0;
    std::vector<int64_t> windows;  // read start to write end, one per freed slot
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      BbsFixture bbs(OldUsers());
      const std::string users_before = ReadWholeFile(bbs.UserFile());
      const std::string timing = bbs.Root + "/timing";
      const std::string logins = bbs.Root + "/logins";
      const pid_t writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) LogIn(aimed, bbs.UserFile(), users_before, logins);

      ChildRunOptions options;
      options.Directory = bbs.Main;
      options.Args = BatchArgs();
      options.InChild = [&] {
        struct stat st {};
        if (::stat(bbs.UserFile().c_str(), &st) != 0) _exit(121);
        user_dev = st.st_dev;
        user_ino = st.st_ino;
        read_start.assign(kUsers, 0);
        timing_fd = ::open(timing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        real = platform::Host;
        platform::Host.pread = TimedPread;
        platform::Host.pwrite = TimedPwrite;
      };
      const ChildRunResult result = RunEntryInChild(PurgeMain, options);
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
      ASSERT_EQ(result.ExitStatus, 0) << result.Output;

      const std::vector<SlotWrite> writes = ReadRecords<SlotWrite>(timing);
      const std::vector<Login> made_logins = ReadRecords<Login>(logins);
      const std::string users = ReadWholeFile(bbs.UserFile());
      std::vector<const SlotWrite*> write_of(kUsers + 1, nullptr);
      for (const SlotWrite& w : writes) {
        if (w.Slot >= 1 && w.Slot <= kUsers) write_of[static_cast<size_t>(w.Slot)] = &w;
        windows.push_back(w.WriteEnd - w.ReadStart);
      }
      freed += static_cast<int>(writes.size());
      for (const Login& l : made_logins) {
        ++made;
        const std::string login = LoggedIn(users_before, l.Slot);
        const std::string is = users.substr(static_cast<size_t>(l.Slot - 1) * kUser, kUser);
        const SlotWrite* w = write_of[static_cast<size_t>(l.Slot)];
        const bool in_window = w && l.Start < w->WriteEnd && l.End > w->ReadStart;
        inside += in_window;
        if (is == login) continue;
        ++lost;
        EXPECT_TRUE(in_window) << "user " << l.Slot << "'s login, written from " << l.Start
                               << " to " << l.End << " ns, was lost outside the window"
                               << (w ? " from " + std::to_string(w->ReadStart) + " to " +
                                           std::to_string(w->WriteEnd)
                                     : std::string(" (the purge never wrote the slot)"));
      }
    }
    std::sort(windows.begin(), windows.end());
    const auto at = [&](double q) {
      return windows.empty()
                 ? 0.0
                 : static_cast<double>(
                       windows[static_cast<size_t>(q * static_cast<double>(windows.size() - 1))]) /
                       1000.0;
    };
    std::printf(
        "logins during %d purges, %s: %d made, %d lost (%d written inside a window); %d slots "
        "freed, from the start of the last read of a slot to the end of its write: median %.1f us, "
        "99th percentile %.1f us, longest %.1f us\n",
        kRuns, aimed ? "each right after the user before was freed" : "at random moments", made,
        lost, inside, freed, at(0.5), at(0.99), at(1.0));
    EXPECT_GT(made, 0);
  }
}
