// A night on one BBS tree: lines log users in and out, the mail toss delivers
// and deletes letters, the sysop puts a removed user back by hand or edits a
// handle, new users take free slots, and purges and restores run between
// them, some killed at a write, some cut by a power cut, some beside a second
// run. The actors take turns in an order drawn from a seed, so a failing
// night is played again exactly from its seed (printed on failure).
//
// The harness knows every write the BBS made, so after each run it accounts
// for every byte that changed: a slot freed, put back or left half freed by a
// stopped run; a letter's deleted flag set or cleared. After every normal end
// it checks that no free slot owns live mail, that no active user has mail
// this system flagged unless a stopped run had listed that user, that the
// report names exactly what the run did, and that the journal and the backup
// pair are whole (a /RESTORE /LIST reports no damage).
//
// TPURG_SOAK_STEPS sets the steps of each night, TPURG_SOAK_NIGHTS the
// number of nights, TPURG_SOAK_SEED the first night's seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"
#include "tarn/purge/purge_run.h"
#include "tarn/records/bbs_records.h"
#include "tarn/records/coding.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/child_run.h"
#include "tarn/tests/support/purge_invariants.h"

using namespace tarn;

namespace {

namespace fs = std::filesystem;

constexpr size_t kUser = user_record::kLength;
constexpr size_t kMail = mail_record::kLength;
constexpr int kUsers = 240;
constexpr int kFirstMail = 1200;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultSteps = 150;
#else
constexpr int kDefaultSteps = 300;
#endif

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

uint8_t* BytesOf(std::string& s) {
  return reinterpret_cast<uint8_t*>(s.data());
}

std::string Handle(const std::string& record) {
  std::string h = coding::DecodeText(
      reinterpret_cast<const uint8_t*>(record.data()) + user_record::kHandle.Offset,
      user_record::kHandle.Width);
  while (!h.empty() && h.back() == ' ') h.pop_back();
  return h;
}

void SetHandle(std::string& record, const std::string& handle) {
  coding::EncodeText(BytesOf(record) + user_record::kHandle.Offset, user_record::kHandle.Width,
                     handle);
}

void SetSecurity(std::string& record, int16_t level) {
  coding::EncodeFixed16(BytesOf(record) + user_record::kSecurityLevel.Offset, level);
}

void SetLastCall(std::string& record, const std::string& yymmdd) {
  record.replace(user_record::kLastCall.Offset, user_record::kLastCall.Width, yymmdd);
}

// Active: what the BBS takes for a user; anything else is a free slot.
bool IsActive(const std::string& record) {
  return SecurityLevel(record) > 0 && !Handle(record).empty();
}

std::string Unflagged(std::string record) {
  coding::EncodeFixed16(BytesOf(record) + mail_record::kDeleted.Offset, 0);
  return record;
}

bool EachByteOneOrOther(const std::string& is, const std::string& one, const std::string& other) {
  for (size_t i = 0; i < is.size(); ++i) {
    if (is[i] != one[i] && is[i] != other[i]) return false;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- A stopped run: killed right before its k-th write (a store among them), sync, cut, rename
// or unlink, on top of whatever table the child already has ----

platform::HostCalls below;
int64_t calls_left = -1;
std::string unlinks_file;  // where a power-cut run notes its unlinks
std::string cut_journal;   // the power-cut journal, whose length places them

void CountDown() {
  if (calls_left > 0 && --calls_left == 0) kill(getpid(), SIGKILL);
}
ssize_t StopWrite(int fd, const void* b, size_t n) {
  CountDown();
  return below.write(fd, b, n);
}
ssize_t StopPwrite(int fd, const void* b, size_t n, off_t o) {
  CountDown();
  return below.pwrite(fd, b, n, o);
}
void StopStore(int fd, void* address, off_t offset, const void* bytes, size_t count) {
  CountDown();
  below.store_mapped(fd, address, offset, bytes, count);
}
int StopFdatasync(int fd) {
  CountDown();
  return below.fdatasync(fd);
}
int StopFsync(int fd) {
  CountDown();
  return below.fsync(fd);
}
int StopFtruncate(int fd, off_t length) {
  CountDown();
  return below.ftruncate(fd, length);
}
// An unlink or rename changes names, which the power-cut journal does not
// hold: its place among the journaled writes is noted beside it.
void NoteNameChange(const char* path) {
  if (unlinks_file.empty()) return;
  struct stat st {};
  ::stat(cut_journal.c_str(), &st);
  const std::string line = std::to_string(st.st_size) + " " + path + "\n";
  const int fd = ::open(unlinks_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (::write(fd, line.data(), line.size()) < 0) {
    }
    ::close(fd);
  }
}
int StopRename(const char* from, const char* to) {
  CountDown();
  NoteNameChange(from);
  NoteNameChange(to);
  return below.rename(from, to);
}
int StopUnlink(const char* path) {
  CountDown();
  NoteNameChange(path);
  return below.unlink(path);
}

void StopAtCall(int64_t k) {
  below = platform::Host;
  calls_left = k;
  platform::Host.write = StopWrite;
  platform::Host.pwrite = StopPwrite;
  platform::Host.store_mapped = StopStore;
  platform::Host.fdatasync = StopFdatasync;
  platform::Host.fsync = StopFsync;
  platform::Host.ftruncate = StopFtruncate;
  platform::Host.rename = StopRename;
  platform::Host.unlink = StopUnlink;
}

// ---- The night ----

enum class RunKind { kPurge, kRestore, kPurgeList, kRestoreList };
enum class RunEnd { kNormal, kKilled, kPowerCut, kBeside };

struct Plan {
  RunKind kind = RunKind::kPurge;
  RunEnd end = RunEnd::kNormal;
  bool backup = false;
  int not_called = 365;
  int max_security = 50;
  std::vector<std::string> keep;  // handles
  bool keep_file = false;
  int64_t stop_at = 0;  // kKilled (and kPowerCut, when > 0)
  int group_size = 0;   // 0: the program's own
  RunKind beside = RunKind::kPurge;
  bool beside_other_main = true;
};

struct Slot {
  int person = 0;            // who holds it; 0 when free
  std::string freed_record;  // the record a removal took out of it last
  int freed_person = 0;      // whose it was
  std::string half_from;     // the record a stopped run left half freed
  std::vector<std::string> history;
  bool half_restore = false;  // half put back by a stopped restore, not half freed
  int half_journal = 0;       // from which journal
};

struct Letter {
  int flagged_for = 0;  // the person whose letter this system flagged
  int journal = 0;      // the removal journal a /BACKUP run that flagged it wrote
};

struct Figures {
  int steps = 0, logins = 0, logouts = 0, delivered = 0, reused = 0, deleted = 0, new_users = 0,
      reinstated = 0, handles_edited = 0, purges = 0, restores = 0, lists = 0, killed = 0,
      power_cuts = 0, beside = 0, refused_beside = 0, freed = 0, restored = 0, half_freed = 0,
      mended = 0, called_in_after_stopped_restore = 0;
};

struct Night {
  explicit Night(uint64_t seed);

  // Actors.
  void Step();
  void Login(bool out);
  void Toss();
  void NewUser();
  void Reinstate();
  void EditHandle();
  void Run(const Plan& plan);

  // The harness's accounting.
  void Reconcile(const Plan& plan, bool stopped, const std::string& output);
  void EndChecks(const Plan& plan, const std::string& output);
  void CheckReport(bool restore);
  bool Qualifies(const Plan& plan, const std::string& record) const;
  int PickActive(bool hot);
  void Fail(const std::string& what);
  void Log(const std::string& what) { log.push_back("step " + std::to_string(step) + ": " + what); }
  void Note(int n, const std::string& what) {
    slots[static_cast<size_t>(n - 1)].history.push_back("step " + std::to_string(step) + ": " +
                                                        what);
  }
  std::string History(int n) const {
    std::string text;
    for (const std::string& h : slots[static_cast<size_t>(n - 1)].history) text += "\n    " + h;
    return text;
  }
  std::string UserAt(int n) const {
    return users.substr(static_cast<size_t>(n - 1) * kUser, kUser);
  }
  void PutUser(int n, const std::string& record);
  void PutMail(size_t j, const std::string& record);
  void ClearLeftovers() const;
  std::vector<std::string> Args(const Plan& plan, RunKind kind) const;

  uint64_t seed;
  std::mt19937_64 random;
  BbsFixture bbs;
  std::string main2;        // a second main directory whose syspaths.cfg names the same data
  std::string users, mail;  // what the files hold, by the harness's account
  std::vector<Slot> slots;
  std::vector<Letter> letters;
  std::set<int> exempt;                 // persons a stopped run listed
  std::map<int, int> restored_persons;  // persons a restore put back: from which journal
  std::set<int> journal_persons;        // persons the removal journal on the disk can give back
  int journal_inode = 0;                // the journal's generation, 0: none
  int journal_generation = 0;
  size_t journal_pair = 0;
  std::set<int> last_freed, last_mended, last_restored;  // by the last run
  std::optional<Plan> again;  // a stopped run, which the sysop may run again
  std::vector<int> recent;    // users the last run put back, or listed and left active
  std::vector<int> hot;       // users the sysop or a restore touched lately
  std::map<std::string, int> days_of;
  int next_person = 1;
  int step = 0;
  int serial = 0;
  std::vector<std::string> log;  // the night so far, step by step
  std::vector<std::string> failures;
  // TPURG_SOAK_KEEP_GOING: the night goes on past a failure, for a survey.
  bool keep_going = std::getenv("TPURG_SOAK_KEEP_GOING") != nullptr;
  std::set<std::string> seen;
  // TPURG_SOAK_ONE_MAIN: a second run beside another is started from the
  // same main directory, never from a second one naming the same data.
  bool one_main = std::getenv("TPURG_SOAK_ONE_MAIN") != nullptr;
  // TPURG_SOAK_NO_BESIDE: no second runs at all, so that a night is played
  // again exactly (which of two runs beside each other wins is the
  // scheduler's choice).
  bool no_beside = std::getenv("TPURG_SOAK_NO_BESIDE") != nullptr;
  Figures fig;
};

uint64_t Draw(std::mt19937_64& r, uint64_t n) {
  return n == 0 ? 0 : r() % n;
}

BbsTree NightTree(std::mt19937_64& r) {
  BbsTree tree;
  for (int n = 1; n <= kUsers; ++n) {
    char handle[16];
    std::snprintf(handle, sizeof handle, "User %05d", n);
    const int16_t levels[] = {10, 10, 20, 30, 50, 255};
    TreeUser user{handle, levels[Draw(r, 6)], DaysAgo(static_cast<int>(Draw(r, 900)))};
    if (Draw(r, 12) == 0) user = TreeUser{"", 0, DaysAgo(2000)};
    tree.users.push_back(user);
  }
  for (int j = 1; j <= kFirstMail; ++j) {
    int owner = 1 + static_cast<int>(Draw(r, kUsers));
    while (tree.users[static_cast<size_t>(owner - 1)].security == 0) owner = owner % kUsers + 1;
    tree.mail.push_back({owner, static_cast<int16_t>(Draw(r, 10) == 0), "Letter"});
  }
  tree.networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

std::mt19937_64 TreeRandom(uint64_t seed) {
  return std::mt19937_64(seed * 7919 + 1);
}

Night::Night(uint64_t s)
    : seed(s), random(s), bbs([&] {
        std::mt19937_64 r = TreeRandom(s);
        return NightTree(r);
      }()) {
  // The second main directory: its own main.cfg and syspaths.cfg, the same
  // data and mail directories.
  BbsTree second = bbs.tree;
  second.dos_paths[0] = "C:\\TARN2";
  second.main_host = "Tarn2";
  std::string error;
  TempDir scratch;
  if (!WriteBbsTree(second, scratch.path(), &error)) ADD_FAILURE() << error;
  main2 = bbs.root + "/Tarn2";
  fs::create_directories(main2);
  for (const char* name : {"syspaths.cfg", "main.cfg"}) {
    fs::copy_file(scratch.path() + "/Tarn2/" + name, main2 + "/" + name);
  }
  users = ReadWholeFile(bbs.UserFile());
  mail = ReadWholeFile(bbs.MailFile());
  slots.resize(kUsers);
  for (int n = 1; n <= kUsers; ++n) {
    if (IsActive(UserAt(n))) slots[static_cast<size_t>(n - 1)].person = next_person++;
  }
  letters.resize(mail.size() / kMail);
  for (int d = 0; d <= 3000; ++d) days_of[DaysAgo(d)] = d;
}

void Night::Fail(const std::string& what) {
  if (failures.size() < 12) failures.push_back("step " + std::to_string(step) + ": " + what);
  // Going on past a failure, each kind of failure is told once, as found.
  const std::string kind = what.substr(0, what.find(';'));
  if (keep_going && seen.insert(kind).second) {
    std::printf("seed %llu step %d: %s\n", static_cast<unsigned long long>(seed), step,
                what.c_str());
  }
}

void Night::PutUser(int n, const std::string& record) {
  const std::string path = bbs.UserFile();
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, record.data(), kUser, static_cast<off_t>((n - 1) * kUser)),
            static_cast<ssize_t>(kUser));
  close(fd);
  users.replace(static_cast<size_t>(n - 1) * kUser, kUser, record);
}

void Night::PutMail(size_t j, const std::string& record) {
  const std::string path = bbs.MailFile();
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, record.data(), kMail, static_cast<off_t>((j - 1) * kMail)),
            static_cast<ssize_t>(kMail));
  close(fd);
  if (j * kMail > mail.size()) mail.resize(j * kMail);
  mail.replace((j - 1) * kMail, kMail, record);
  if (letters.size() < j) letters.resize(j);
  letters[j - 1] = Letter{};
}

// An active user: when `hot_first`, about one time in two one the last run
// put back or listed and left, else about one time in three one the sysop
// or a restore touched lately; else anyone.
int Night::PickActive(bool hot_first) {
  if (hot_first && !recent.empty() && Draw(random, 2) == 0) {
    const int n = recent[Draw(random, recent.size())];
    if (IsActive(UserAt(n)) && slots[static_cast<size_t>(n - 1)].half_from.empty()) return n;
  }
  if (hot_first && !hot.empty() && Draw(random, 3) == 0) {
    const int n = hot[Draw(random, hot.size())];
    if (IsActive(UserAt(n)) && slots[static_cast<size_t>(n - 1)].half_from.empty()) return n;
  }
  for (int tries = 0; tries < 50; ++tries) {
    const int n = 1 + static_cast<int>(Draw(random, kUsers));
    if (IsActive(UserAt(n)) && slots[static_cast<size_t>(n - 1)].half_from.empty()) return n;
  }
  return 0;
}

// A line logs a user in (the last call becomes today, a call counter goes
// up) or out (the minutes on line go up); the BBS writes the record whole.
void Night::Login(bool out) {
  const int n = PickActive(true);
  if (n == 0) return;
  std::string record = UserAt(n);
  if (out) {
    record[604] = static_cast<char>(record[604] + 7);
    ++fig.logouts;
  } else {
    SetLastCall(record, DaysAgo(static_cast<int>(Draw(random, 3))));
    const int person = slots[static_cast<size_t>(n - 1)].person;
    if (exempt.count(person) > 0 && restored_persons.count(person) > 0) {
      ++fig.called_in_after_stopped_restore;
      Note(n, "logged in, put back by a stopped restore");
      if (std::getenv("TPURG_SOAK_VERBOSE")) std::printf("step %d: user %d calls in\n", step, n);
    }
    record[600] = static_cast<char>(record[600] + 1);
    ++fig.logins;
  }
  PutUser(n, record);
  Note(n, out ? "logged out" : "logged in");
  Log(std::string(out ? "logout " : "login ") + std::to_string(n));
}

// The mail toss: a letter for an active user, appended or written over a
// deleted record; or a user deletes a letter.
void Night::Toss() {
  if (Draw(random, 4) == 0) {
    for (int tries = 0; tries < 50; ++tries) {
      const size_t j = 1 + Draw(random, mail.size() / kMail);
      const std::string record = mail.substr((j - 1) * kMail, kMail);
      const int owner = MailOwner(record);
      if (IsFlaggedMail(record) || owner < 1 || owner > kUsers || !IsActive(UserAt(owner))) {
        continue;
      }
      PutMail(j, FlaggedMailRecord(record));
      ++fig.deleted;
      Log("delete letter " + std::to_string(j));
      Note(owner, "deleted letter " + std::to_string(j));
      return;
    }
    return;
  }
  const int n = PickActive(true);
  if (n == 0) return;
  size_t j = mail.size() / kMail + 1;
  if (Draw(random, 3) == 0) {
    for (int tries = 0; tries < 30; ++tries) {
      const size_t k = 1 + Draw(random, mail.size() / kMail);
      if (IsFlaggedMail(mail.substr((k - 1) * kMail, kMail))) {
        j = k;
        ++fig.reused;
        break;
      }
    }
  }
  PutMail(j, MailRecordBytes({n, 0, "Tossed " + std::to_string(++serial)}, 50000 + serial));
  ++fig.delivered;
  Note(n, "got letter " + std::to_string(j));
  Log("letter " + std::to_string(j) + " for " + std::to_string(n));
}

// A new user: a whole new record in a free slot.
void Night::NewUser() {
  for (int tries = 0; tries < 50; ++tries) {
    const int n = 1 + static_cast<int>(Draw(random, kUsers));
    Slot& slot = slots[static_cast<size_t>(n - 1)];
    if (IsActive(UserAt(n)) || !slot.half_from.empty()) continue;
    const std::string handle = "New " + std::to_string(++serial);
    PutUser(n, UserRecordBytes({handle, 10, DaysAgo(static_cast<int>(Draw(random, 800)))},
                               70000 + serial));
    slot.person = next_person++;
    ++fig.new_users;
    Note(n, "new user " + handle);
    Log("new user in " + std::to_string(n));
    return;
  }
}

// The sysop puts a removed user back by hand: the handle and the security
// level typed back in, the rest of the slot as the purge left it.
void Night::Reinstate() {
  std::vector<int> freed;
  for (int n = 1; n <= kUsers; ++n) {
    const Slot& slot = slots[static_cast<size_t>(n - 1)];
    if (!slot.freed_record.empty() && !IsActive(UserAt(n)) && slot.half_from.empty()) {
      freed.push_back(n);
    }
  }
  if (freed.empty()) return;
  // Mostly one the last run removed: the sysop hears of it the next day.
  std::vector<int> lately;
  for (const int n : freed) {
    if (last_freed.count(n)) lately.push_back(n);
  }
  const int n = !lately.empty() && Draw(random, 3) != 0 ? lately[Draw(random, lately.size())]
                                                        : freed[Draw(random, freed.size())];
  Slot& slot = slots[static_cast<size_t>(n - 1)];
  std::string record = UserAt(n);
  SetHandle(record, Handle(slot.freed_record));
  SetSecurity(record, SecurityLevel(slot.freed_record));
  PutUser(n, record);
  slot.person = next_person++;
  hot.push_back(n);
  ++fig.reinstated;
  Note(n, "put back by hand as " + Handle(record));
  Log("sysop reinstates " + std::to_string(n));
  // Often with a letter saying so.
  if (Draw(random, 2) == 0) {
    const size_t j = mail.size() / kMail + 1;
    PutMail(j, MailRecordBytes({n, 0, "Welcome back " + std::to_string(++serial)}, 50000 + serial));
    ++fig.delivered;
    Note(n, "got letter " + std::to_string(j) + " from the sysop");
    Log("sysop's letter " + std::to_string(j) + " for " + std::to_string(n));
  }
}

// The sysop edits a handle: shortened to its first word, or a new one.
void Night::EditHandle() {
  const int n = PickActive(true);
  if (n == 0) return;
  std::string record = UserAt(n);
  const std::string was = Handle(record);
  const std::string now = Draw(random, 2) == 0 && was.find(' ') != std::string::npos
                              ? was.substr(0, was.find(' '))
                              : "Renamed " + std::to_string(++serial);
  SetHandle(record, now);
  PutUser(n, record);
  hot.push_back(n);
  ++fig.handles_edited;
  Note(n, "handle " + was + " edited to " + now);
  Log("sysop edits handle of " + std::to_string(n));
}

// One turn: an actor of the BBS, or a run of tpurg.
void Night::Step() {
  const uint64_t pick = Draw(random, 100);
  if (pick < 22) return Login(false);
  if (pick < 30) return Login(true);
  if (pick < 50) return Toss();
  if (pick < 54) return NewUser();
  if (pick < 62) return Reinstate();
  if (pick < 66) return EditHandle();
  Plan plan;
  const uint64_t kind = Draw(random, 100);
  plan.kind = kind < 62   ? RunKind::kPurge
              : kind < 84 ? RunKind::kRestore
              : kind < 92 ? RunKind::kPurgeList
                          : RunKind::kRestoreList;
  // After a stopped run the sysop mostly runs the same command again, as
  // the manual says to.
  const bool rerun = again.has_value() && Draw(random, 3) != 0;
  if (rerun) plan.kind = again->kind;
  plan.backup = Draw(random, 2) == 0;
  const int not_called[] = {700, 365, 100, 30};
  const int max_security[] = {10, 30, 50, 100};
  plan.not_called = not_called[Draw(random, 4)];
  plan.max_security = max_security[Draw(random, 4)];
  // Limits that list nobody, now and then.
  if (Draw(random, 8) == 0) plan.max_security = 1;
  if (plan.kind == RunKind::kPurge || plan.kind == RunKind::kPurgeList) {
    plan.keep_file = Draw(random, 5) < 2;
    if (plan.keep_file) {
      // The sysop keeps the users touched by hand lately, and a few more.
      for (const int n : hot) {
        if (IsActive(UserAt(n)) && Draw(random, 3) != 0) plan.keep.push_back(Handle(UserAt(n)));
      }
      for (int i = 0; i < 5; ++i) {
        const int n = PickActive(false);
        if (n != 0) plan.keep.push_back(Handle(UserAt(n)));
      }
    }
  }
  plan.group_size = Draw(random, 2) == 0 ? 1 + static_cast<int>(Draw(random, 8)) : 0;
  if (rerun) {
    plan.backup = again->backup;
    plan.not_called = again->not_called;
    plan.max_security = again->max_security;
    plan.keep = again->keep;
    plan.keep_file = again->keep_file;
  }
  again.reset();
  const uint64_t end = Draw(random, 100);
  const bool changes = plan.kind == RunKind::kPurge || plan.kind == RunKind::kRestore;
  plan.end = !changes || end < 50 ? RunEnd::kNormal
             : end < 75           ? RunEnd::kKilled
             : end < 90           ? RunEnd::kPowerCut
                                  : RunEnd::kBeside;
  // A power cut is simulated on files written in place; a /BACKUP purge
  // makes its pair and journal under new names, so it is killed instead.
  if (plan.end == RunEnd::kPowerCut && plan.kind == RunKind::kPurge && plan.backup) {
    plan.end = RunEnd::kKilled;
  }
  plan.stop_at = Draw(random, 2) == 0 ? 1 + static_cast<int64_t>(Draw(random, 60))
                                      : 1 + static_cast<int64_t>(Draw(random, 1500));
  if (plan.end == RunEnd::kPowerCut && Draw(random, 2) == 0) plan.stop_at = 0;
  if (plan.end == RunEnd::kBeside && no_beside) plan.end = RunEnd::kNormal;
  if (plan.end == RunEnd::kBeside) {
    plan.beside = Draw(random, 3) == 0 ? RunKind::kRestore : RunKind::kPurge;
    plan.beside_other_main = Draw(random, 3) != 0 && !one_main;
  }
  const char* kinds[] = {"purge", "restore", "purge preview", "restore preview"};
  const char* ends[] = {"", " killed", " cut by a power cut", " beside another run"};
  std::string what = kinds[static_cast<int>(plan.kind)];
  if (plan.kind == RunKind::kPurge) {
    what += " /NOTCALLED=" + std::to_string(plan.not_called) +
            " /MAXSECURITY=" + std::to_string(plan.max_security) + (plan.backup ? " /BACKUP" : "");
    if (plan.keep_file) what += " /KEEP= (" + std::to_string(plan.keep.size()) + " handles)";
  }
  what += ends[static_cast<int>(plan.end)];
  if (plan.end == RunEnd::kKilled || (plan.end == RunEnd::kPowerCut && plan.stop_at > 0)) {
    what += " (stopped at call " + std::to_string(plan.stop_at) + ")";
  }
  if (plan.end == RunEnd::kBeside) {
    what += std::string(" (") + kinds[static_cast<int>(plan.beside)] +
            (plan.beside_other_main ? " from a second main directory)" : ")");
  }
  Log(what);
  fig.purges += plan.kind == RunKind::kPurge;
  fig.restores += plan.kind == RunKind::kRestore;
  fig.lists += !changes;
  Run(plan);
}

std::vector<std::string> Night::Args(const Plan& plan, RunKind kind) const {
  std::vector<std::string> args = {"NETWORKID=1"};
  if (kind == RunKind::kRestore || kind == RunKind::kRestoreList) {
    args.push_back("/RESTORE");
    args.push_back(kind == RunKind::kRestore ? "/BATCH" : "/LIST");
    return args;
  }
  args.push_back("/BATCH");
  if (kind == RunKind::kPurgeList) args.push_back("/LIST");
  args.push_back("/NOTCALLED=" + std::to_string(plan.not_called));
  args.push_back("/MAXSECURITY=" + std::to_string(plan.max_security));
  if (plan.backup && kind == RunKind::kPurge) args.push_back("/BACKUP");
  if (plan.keep_file) args.push_back("/KEEP=" + bbs.root + "/keep.txt");
  return args;
}

bool Night::Qualifies(const Plan& plan, const std::string& record) const {
  const int16_t level = SecurityLevel(record);
  if (level <= 0 || level > plan.max_security) return false;
  const auto it = days_of.find(record.substr(user_record::kLastCall.Offset, 6));
  if (it == days_of.end() || it->second < plan.not_called) return false;
  for (const std::string& kept : plan.keep) {
    if (Upper(kept) == Upper(Handle(record))) return false;
  }
  return true;
}

void Night::ClearLeftovers() const {
  for (const std::string& dir : {bbs.main, main2}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = Upper(entry.path().filename().string());
      if (name.rfind("TPURG", 0) == 0 && name.size() > 9 &&
          name.compare(name.size() - 4, 4, ".LOG") == 0) {
        fs::remove(entry.path());
      }
    }
  }
  fs::remove(bbs.data + "/xgate.net");
}

// A restore's refusal for want of a journal it may use: none there, or one
// a later purge retired. Damage is no such refusal.
bool NoJournal(const std::string& output) {
  return output.find("No removal journal") != std::string::npos ||
         output.find("was retired") != std::string::npos;
}

// A preview's refusal of a backup pair a stopped run left half changed
// over, which the next run that may change files makes whole.
bool HalfChangedOver(const std::string& output) {
  return output.find("half changed over") != std::string::npos;
}

// A purge's refusal, before any change, to replace or retire a removal
// journal that shows a restore stopped part-way: the restore's rerun comes
// first.
bool RestoreStoppedPartWay(const std::string& output) {
  return output.find("shows a /RESTORE stopped part-way") != std::string::npos;
}

// The files a power cut is simulated on, by index in the cut journal.
std::vector<std::string> CutFiles(const BbsFixture& bbs) {
  return {bbs.UserFile(), bbs.MailFile(), bbs.Report(), bbs.data + "/tpurg.frj",
          bbs.data + "/tpurg.jnl"};
}

void Night::Run(const Plan& plan) {
  std::string output;
  bool stopped = false;
  if (plan.keep_file) {
    std::string text;
    for (const std::string& h : plan.keep) text += h + "\r\n";
    WriteWholeFile(bbs.root + "/keep.txt", text);
  }
  if (plan.end == RunEnd::kBeside) {
    StartedProgram first = StartProgram(TpurgBinary(), Args(plan, plan.kind), bbs.main);
    StartedProgram second = StartProgram(TpurgBinary(), Args(plan, plan.beside),
                                         plan.beside_other_main ? main2 : bbs.main);
    close(first.input);
    close(second.input);
    first.input = second.input = -1;
    const ProgramRun a = FinishProgram(first);
    const ProgramRun b = FinishProgram(second);
    output = a.output + b.output;
    ++fig.beside;
    fig.refused_beside += a.exit_status != 0 || b.exit_status != 0;
    for (const ProgramRun* r : {&a, &b}) {
      const bool refused =
          r->exit_status == 1 && r->output.find("Fatal Error") != std::string::npos;
      if (r->exit_status != 0 && !refused) {
        Fail("a run beside another ended with status " + std::to_string(r->exit_status) + ": " +
             r->output);
      }
    }
    ClearLeftovers();
    // A run that stopped on an error may leave what a stopped run leaves.
    const bool failed =
        (a.exit_status != 0 && a.exit_status != 1) || (b.exit_status != 0 && b.exit_status != 1);
    Reconcile(plan, failed, output);
    // Checked as a normal end when one of them went through.
    const bool went_through = a.exit_status == 0 || b.exit_status == 0;
    if (!failed && went_through && (failures.empty() || keep_going)) EndChecks(plan, output);
    return;
  }

  const std::vector<std::string> cut_files = CutFiles(bbs);
  std::vector<std::string> before;
  std::vector<bool> existed;
  const std::string journal = bbs.root + "/cut.journal";
  const std::string names = bbs.root + "/cut.names";
  if (plan.end == RunEnd::kPowerCut) {
    fs::remove(names);
    for (const std::string& path : cut_files) {
      existed.push_back(PathExists(path));
      before.push_back(existed.back() ? ReadWholeFile(path) : "");
    }
  }
  ChildRunOptions options;
  options.directory = bbs.main;
  options.args = Args(plan, plan.kind);
  options.in_child = [&] {
    if (plan.group_size > 0) {
      Shared.Purge.GroupSize = plan.group_size;
      Shared.Purge.RestoreGroupSize = plan.group_size;
    }
    if (plan.end == RunEnd::kPowerCut) {
      JournalTrackedFiles(cut_files, journal);
      unlinks_file = names;
      cut_journal = journal;
    }
    if (plan.end != RunEnd::kNormal) StopAtCall(plan.stop_at);
  };
  const ChildRunResult run = RunEntryInChild(PurgeMain, options);
  output = run.output;
  if (run.signal == SIGKILL) stopped = true;
  if (plan.end == RunEnd::kPowerCut) {
    stopped = true;
    const std::vector<JournalEntry> entries = ReadJournal(journal);
    // Where in the journal each name change fell.
    std::vector<std::pair<size_t, std::string>> changes;
    {
      const std::string text = PathExists(names) ? ReadWholeFile(names) : "";
      size_t at = 0;
      while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t blank = line.find(' ');
        const size_t bytes = std::stoul(line.substr(0, blank));
        const std::string prefix = ReadWholeFile(journal).substr(0, bytes);
        WriteWholeFile(journal + ".prefix", prefix);
        changes.emplace_back(ReadJournal(journal + ".prefix").size(), line.substr(blank + 1));
      }
    }
    const size_t cut = Draw(random, entries.size() + 1);
    uint64_t coin = random();
    if (std::getenv("TPURG_SOAK_VERBOSE")) {
      std::printf("power cut after %zu of %zu journaled writes and syncs:", cut, entries.size());
      for (size_t e = 0; e < entries.size(); ++e) {
        if (entries[e].kind == JournalEntry::kSync) std::printf(" sync %d@%zu", entries[e].file, e);
      }
      for (const auto& [index, path] : changes) std::printf(" name %s@%zu", path.c_str(), index);
      std::printf("\n");
    }
    for (size_t i = 0; i < cut_files.size(); ++i) {
      PowerCutFile file{before[i]};
      const std::string disk = DiskAfterPowerCut(file, entries, static_cast<uint8_t>(i), cut, coin);
      bool named = existed[i];
      bool written = false;
      for (size_t e = 0; e < cut; ++e) written |= entries[e].file == i;
      if (written) named = true;
      for (const auto& [index, path] : changes) {
        if (path == cut_files[i] && index <= cut) named = false, written = false;
      }
      // A file whose name a change before the cut took away stays as the
      // run left it; one still named holds what the cut left of it.
      if (named && (written || existed[i])) {
        WriteWholeFile(cut_files[i], disk);
      } else if (!named && !existed[i] && !written) {
        bool changed_later = false;
        for (const auto& [index, path] : changes) changed_later |= path == cut_files[i];
        if (!changed_later) fs::remove(cut_files[i]);
      }
    }
    ++fig.power_cuts;
  } else if (stopped) {
    ++fig.killed;
  } else if (run.exit_status != 0 &&
             !((plan.kind == RunKind::kRestore || plan.kind == RunKind::kRestoreList) &&
               NoJournal(output)) &&
             !(plan.kind == RunKind::kRestoreList && HalfChangedOver(output)) &&
             !(plan.kind == RunKind::kPurge && run.exit_status == 1 &&
               RestoreStoppedPartWay(output))) {
    Fail("a run ended with status " + std::to_string(run.exit_status) + ": " + output);
  }
  if (stopped || plan.end == RunEnd::kPowerCut) ClearLeftovers();
  if (std::getenv("TPURG_SOAK_VERBOSE")) {
    std::printf("%s: status %d, signal %d\n%s\n", log.back().c_str(), run.exit_status, run.signal,
                output.c_str());
  }
  Reconcile(plan, stopped, output);
  if (stopped) again = plan;
  if (!stopped && (failures.empty() || keep_going) && run.exit_status == 0) {
    EndChecks(plan, output);
  }
}

// Accounts for every byte the run changed and takes the files as they are.
void Night::Reconcile(const Plan& plan, bool stopped, const std::string& output) {
  const std::string now_users = ReadWholeFile(bbs.UserFile());
  const std::string now_mail = ReadWholeFile(bbs.MailFile());
  const bool restores = plan.kind == RunKind::kRestore ||
                        (plan.end == RunEnd::kBeside && plan.beside == RunKind::kRestore);
  const bool purges = plan.kind == RunKind::kPurge ||
                      (plan.end == RunEnd::kBeside && plan.beside == RunKind::kPurge);
  const bool changes_files = plan.kind == RunKind::kPurge || plan.kind == RunKind::kRestore;
  if (now_users.size() != users.size()) {
    Fail("userfile.dat changed its length");
    return;
  }
  if (now_mail.size() != mail.size()) {
    Fail("email.dat changed its length from " + std::to_string(mail.size()) + " to " +
         std::to_string(now_mail.size()));
    return;
  }
  recent.clear();
  std::set<int>& freed_now = last_freed;
  std::set<int>& restored_now = last_restored;
  freed_now.clear();
  restored_now.clear();
  last_mended.clear();
  std::map<int, int> person_before;
  std::vector<size_t> flagged_now;
  for (int n = 1; n <= kUsers; ++n) {
    Slot& slot = slots[static_cast<size_t>(n - 1)];
    person_before[n] = slot.person;
    const std::string was = UserAt(n);
    const std::string is = now_users.substr(static_cast<size_t>(n - 1) * kUser, kUser);
    if (is == was) continue;
    const std::string listed = slot.half_from.empty() ? was : slot.half_from;
    const bool was_half = !slot.half_from.empty();
    if ((IsActive(was) || was_half) && is == RemovedUserRecord(listed)) {
      if (!was_half && !(purges && Qualifies(plan, was))) {
        Fail("user " + std::to_string(n) + " (" + Handle(was) +
             ") freed by a run that had not listed it; the slot's night:" + History(n));
      }
      slot.freed_record = listed;
      slot.freed_person = slot.person;
      restored_persons.erase(slot.person);
      slot.person = 0;
      slot.half_from.clear();
      slot.half_restore = false;
      (was_half ? last_mended : freed_now).insert(n);
      ++(was_half ? fig.mended : fig.freed);
      Note(n,
           std::string(was_half ? "half-freed slot freed whole" : "freed") + " by " + log.back());
    } else if (restores && !slot.freed_record.empty() && is == slot.freed_record && IsActive(was) &&
               EachByteOneOrOther(was, slot.freed_record, RemovedUserRecord(slot.freed_record))) {
      // A slot the sysop put back by hand, taken by the restore for one its
      // own write left cut: it writes back the bytes the sysop had not
      // typed, no byte the BBS wrote changes.
      restored_now.insert(n);
      Note(n, "written whole by " + log.back());
    } else if (restores &&
               ((was_half && is == slot.half_from) ||
                (!IsActive(was) && !slot.freed_record.empty() && is == slot.freed_record))) {
      slot.person = slot.freed_person;
      restored_persons[slot.person] = -1;  // the journal is told below
      slot.half_from.clear();
      slot.half_restore = false;
      restored_now.insert(n);
      hot.push_back(n);
      ++fig.restored;
      Note(n, "put back by " + log.back());
    } else if (stopped && restores && !IsActive(was) && !slot.freed_record.empty() &&
               EachByteOneOrOther(is, slot.freed_record, RemovedUserRecord(slot.freed_record))) {
      // A restore's write of the slot cut between two pages: a restore run
      // again puts it back.
      slot.half_from = slot.freed_record;
      slot.half_restore = true;
      slot.half_journal = -1;  // told below
      ++fig.half_freed;
      Note(n, "left half put back by " + log.back());
    } else if (stopped && changes_files &&
               EachByteOneOrOther(is, listed, RemovedUserRecord(listed))) {
      if (!was_half) slot.half_from = was;
      ++fig.half_freed;
      Note(n, "left half freed by " + log.back());
    } else {
      Fail("user " + std::to_string(n) + " (" + Handle(was) +
           "): the record is neither as the BBS wrote it nor as a removal or restore leaves it; "
           "the slot's night:" +
           History(n));
    }
  }
  for (size_t j = 1; j <= mail.size() / kMail; ++j) {
    const std::string was = mail.substr((j - 1) * kMail, kMail);
    const std::string is = now_mail.substr((j - 1) * kMail, kMail);
    if (is == was) continue;
    Letter& letter = letters[j - 1];
    const int owner = MailOwner(was);
    if (!IsFlaggedMail(was) && is == FlaggedMailRecord(was) && owner >= 1 && owner <= kUsers) {
      const Slot& slot = slots[static_cast<size_t>(owner - 1)];
      const bool free_now = slot.person == 0;
      letter.flagged_for = free_now ? slot.freed_person : slot.person;
      if (!free_now && !stopped) {
        Fail("letter " + std::to_string(j) + " of active user " + std::to_string(owner) +
             " flagged by a run that ended normally");
      }
      if (!free_now) {
        exempt.insert(slot.person);
        hot.push_back(owner);  // listed by a stopped run, still there
        recent.push_back(owner);
      }
      flagged_now.push_back(j);
      Note(owner, "letter " + std::to_string(j) + " flagged by " + log.back());
    } else if (IsFlaggedMail(was) && is == Unflagged(was) && restores && letter.flagged_for != 0) {
      letter.flagged_for = 0;
      Note(owner, "letter " + std::to_string(j) + " unflagged by " + log.back());
    } else if (IsFlaggedMail(was) && is == Unflagged(was)) {
      Fail("letter " + std::to_string(j) + " of user " + std::to_string(owner) +
           ", deleted by the BBS, came back");
    } else {
      Fail("letter " + std::to_string(j) + ": the record is not as the BBS wrote it");
    }
  }
  // Users put back whose letters are still flagged: they are the ones who
  // call in next, the day their account came back.
  for (const int n : restored_now) {
    const int person = slots[static_cast<size_t>(n - 1)].person;
    for (const Letter& letter : letters) {
      if (letter.flagged_for == person) {
        recent.push_back(n);
        break;
      }
    }
  }
  // A restore stopped after putting users back: their mail may still be
  // flagged until a restore finishes.
  if (stopped) {
    for (const int n : restored_now) {
      exempt.insert(slots[static_cast<size_t>(n - 1)].person);
    }
  }
  // The removal journal on the disk: a new one (a new file) holds this run's
  // removals; a purge without /BACKUP that removed anyone retired it.
  // A new journal comes with a new backup pair, whose copy of userfile.dat
  // tells it apart (an inode number may come again).
  struct stat st {};
  const std::string bak = bbs.data + "/userfile.bak";
  const size_t pair = ::stat((bbs.data + "/tpurg.jnl").c_str(), &st) == 0 && PathExists(bak)
                          ? std::hash<std::string>()(ReadWholeFile(bak)) ^ st.st_ino
                          : 0;
  if (pair != journal_pair) ++journal_generation;
  journal_pair = pair;
  const int inode = pair == 0 ? 0 : journal_generation;
  if (inode != journal_inode) journal_persons.clear();
  if (!freed_now.empty() && purges && !plan.backup) journal_persons.clear();
  if (plan.backup && (inode != journal_inode || !freed_now.empty())) {
    for (const int n : freed_now) journal_persons.insert(person_before[n]);
    for (const int n : last_mended) journal_persons.insert(person_before[n]);
  }
  journal_inode = inode;
  // The few of them who call in, write or are edited next.
  std::shuffle(recent.begin(), recent.end(), random);
  if (recent.size() > 3) recent.resize(3);
  for (const size_t j : flagged_now) letters[j - 1].journal = plan.backup ? inode : 0;
  for (auto& [person, journal] : restored_persons) {
    if (journal == -1) journal = inode;
  }
  for (Slot& slot : slots) {
    if (slot.half_journal == -1) slot.half_journal = inode;
  }
  (void)output;
  users = now_users;
  mail = now_mail;
}

// Every line of tpurg.txt names a user the run removed (or put back), with
// the security level and the days since the last call of the record it
// took out (or put back); every user it removed or put back has one. A slot
// a stopped run left half freed may have one.
void Night::CheckReport(bool restore) {
  const std::string text = ReadWholeFile(bbs.Report());
  const std::string header = "Handle" + std::string(34, ' ') + "    Security    Last Call\r\n";
  const size_t at = text.find(header);
  if (at == std::string::npos) {
    Fail("tpurg.txt has no column headers");
    return;
  }
  std::set<int> owed = restore ? last_restored : last_freed;
  std::set<int> may = owed;
  may.insert(last_mended.begin(), last_mended.end());
  // A restore's line says the user is back: a slot that already holds the
  // journal's record counts as put back (a stopped restore's, or one a
  // stopped purge never freed), so any active user with that record may be
  // named.
  if (restore) {
    for (int n = 1; n <= kUsers; ++n) {
      if (IsActive(UserAt(n))) may.insert(n);
    }
  }
  size_t from = at + header.size();
  while (from < text.size()) {
    const size_t end = text.find("\r\n", from);
    if (end == std::string::npos) {
      Fail("tpurg.txt ends in a line cut short");
      return;
    }
    const std::string line = text.substr(from, end - from);
    from = end + 2;
    std::string handle = line.substr(0, std::min<size_t>(40, line.size()));
    while (!handle.empty() && handle.back() == ' ') handle.pop_back();
    std::string rest = line.size() > 40 ? line.substr(40) : "";
    for (char& c : rest) {
      if (c == '%') c = ' ';
    }
    int level = -1, days = -1;
    std::sscanf(rest.c_str(), "%d %d", &level, &days);
    bool found = false;
    const auto names = [&](const std::string& record) {
      if (record.size() != kUser) return false;
      const auto d = days_of.find(record.substr(user_record::kLastCall.Offset, 6));
      return Handle(record) == handle && SecurityLevel(record) == level && d != days_of.end() &&
             d->second == days;
    };
    for (const int n : may) {
      // A restore names the record it put back, which the user may have
      // changed since by calling in.
      const std::string& freed = slots[static_cast<size_t>(n - 1)].freed_record;
      if (names(freed) || (restore && names(UserAt(n)))) {
        may.erase(n);
        owed.erase(n);
        found = true;
        break;
      }
    }
    if (!found) Fail("tpurg.txt line not true of this run: " + line);
  }
  for (const int n : owed) {
    Fail("tpurg.txt has no line for user " + std::to_string(n) + ", " +
         (restore ? "put back" : "removed") + " by this run; the slot's night:" + History(n));
  }
}

void Night::EndChecks(const Plan& plan, const std::string& output) {
  const bool list_only = plan.kind == RunKind::kPurgeList || plan.kind == RunKind::kRestoreList;
  const bool restored = plan.kind == RunKind::kRestore && plan.end != RunEnd::kBeside;
  // No free slot owns live mail.
  for (size_t j = 1; j <= mail.size() / kMail; ++j) {
    const std::string record = mail.substr((j - 1) * kMail, kMail);
    const int owner = MailOwner(record);
    if (IsFlaggedMail(record) || owner < 1 || owner > kUsers) continue;
    if (!IsActive(UserAt(owner))) {
      Fail("free slot " + std::to_string(owner) + " owns live letter " + std::to_string(j) +
           "; the slot's night:" + History(owner));
    }
  }
  // No active user whom no stopped run had listed has mail this system
  // flagged.
  for (size_t j = 1; j <= mail.size() / kMail; ++j) {
    const int person = letters[j - 1].flagged_for;
    // A restore that ended gives back the letters its journal holds of
    // every user it put back, whatever stopped before it.
    const auto put_back = restored_persons.find(person);
    const bool owed = restored && put_back != restored_persons.end() && journal_inode != 0 &&
                      put_back->second == journal_inode && letters[j - 1].journal == journal_inode;
    if (person == 0 || (exempt.count(person) && !owed)) continue;
    const std::string record = mail.substr((j - 1) * kMail, kMail);
    const int owner = MailOwner(record);
    if (!IsFlaggedMail(record) || owner < 1 || owner > kUsers) continue;
    if (slots[static_cast<size_t>(owner - 1)].person == person) {
      Fail("active user " + std::to_string(owner) + " has letter " + std::to_string(j) +
           " flagged by this system" +
           (owed ? ", which the restore that ended should have given back" : "") +
           "; the slot's night:" + History(owner));
    }
  }
  if (list_only) return;
  if (plan.end != RunEnd::kBeside) CheckReport(plan.kind == RunKind::kRestore);
  // A slot left half freed is freed whole by the next run.
  for (int n = 1; n <= kUsers; ++n) {
    const Slot& slot = slots[static_cast<size_t>(n - 1)];
    // A slot a restore left half put back is a restore's to finish, from
    // the journal it was put back from.
    if (slot.half_restore &&
        (plan.kind != RunKind::kRestore || slot.half_journal != journal_inode)) {
      continue;
    }
    if (!slot.half_from.empty()) {
      Fail("user " + std::to_string(n) +
           " still half freed after a run that ended normally; the slot's night:" + History(n));
    }
  }
  // The journal and the backup pair as a /RESTORE /LIST finds them.
  const std::string users_before = ReadWholeFile(bbs.UserFile());
  const std::string mail_before = ReadWholeFile(bbs.MailFile());
  const ProgramRun look = bbs.Run({"NETWORKID=1", "/RESTORE", "/LIST"});
  if (!(look.exit_status == 0 || (look.exit_status == 1 && NoJournal(look.output)))) {
    Fail("/RESTORE /LIST after a normal end: status " + std::to_string(look.exit_status) + ": " +
         look.output);
  }
  if (ReadWholeFile(bbs.UserFile()) != users_before ||
      ReadWholeFile(bbs.MailFile()) != mail_before) {
    Fail("/RESTORE /LIST changed the files");
  }
  ClearLeftovers();
  (void)output;
}

}  // namespace

TEST(Soak, ANightOfTheWholeSystemKeepsEveryPromise) {
  const int steps = EnvNumber("TPURG_SOAK_STEPS", kDefaultSteps);
  const int nights = EnvNumber("TPURG_SOAK_NIGHTS", 3);
  const uint64_t first = static_cast<uint64_t>(EnvNumber("TPURG_SOAK_SEED", 1));
  Figures total;
  for (uint64_t seed = first; seed < first + static_cast<uint64_t>(nights); ++seed) {
    Night night(seed);
    for (night.step = 1; night.step <= steps && (night.failures.empty() || night.keep_going);
         ++night.step) {
      night.Step();
      ++night.fig.steps;
    }
    const Figures& f = night.fig;
    std::printf(
        "soak night %llu: %d steps; %d logins, %d logouts, %d letters (%d over deleted ones), %d "
        "deleted, %d new users, %d put back by hand, %d handles edited; %d purges, %d restores, "
        "%d previews; %d killed, %d power cuts, %d beside another (%d refused); users freed %d, "
        "put back %d, left half freed %d, freed whole after %d; calls of users a stopped "
        "restore put back %d\n",
        static_cast<unsigned long long>(seed), f.steps, f.logins, f.logouts, f.delivered, f.reused,
        f.deleted, f.new_users, f.reinstated, f.handles_edited, f.purges, f.restores, f.lists,
        f.killed, f.power_cuts, f.beside, f.refused_beside, f.freed, f.restored, f.half_freed,
        f.mended, f.called_in_after_stopped_restore);
    std::string detail;
    for (const std::string& f2 : night.failures) detail += f2 + "\n";
    if (!night.failures.empty()) {
      detail += "the night's last steps:\n";
      const size_t from = night.log.size() > 25 ? night.log.size() - 25 : 0;
      for (size_t i = from; i < night.log.size(); ++i) detail += "  " + night.log[i] + "\n";
    }
    EXPECT_TRUE(night.failures.empty())
        << "night of seed " << seed << " (TPURG_SOAK_SEED=" << seed
        << " TPURG_SOAK_NIGHTS=1 plays it again), failed at step " << night.step - 1 << ":\n"
        << detail;
    total.purges += f.purges;
    total.killed += f.killed;
    total.power_cuts += f.power_cuts;
    total.freed += f.freed;
    total.restored += f.restored;
  }
  EXPECT_GT(total.purges, 0);
  EXPECT_GT(total.killed + total.power_cuts, 0);
  EXPECT_GT(total.freed, 0);
}
