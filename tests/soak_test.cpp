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
#include "tarn/tests/child_purge_run.h"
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
  RunKind Kind = RunKind::kPurge;
  RunEnd End = RunEnd::kNormal;
  bool Backup = false;
  int NotCalled = 365;
  int MaxSecurity = 50;
  std::vector<std::string> Keep;  // handles
  bool KeepFile = false;
  int64_t StopAt = 0;  // kKilled (and kPowerCut, when > 0)
  int GroupSize = 0;   // 0: the program's own
  RunKind Beside = RunKind::kPurge;
  bool BesideOtherMain = true;
};

struct Slot {
  int Person = 0;           // who holds it; 0 when free
  std::string FreedRecord;  // the record a removal took out of it last
  int FreedPerson = 0;      // whose it was
  std::string HalfFrom;     // the record a stopped run left half freed
  std::vector<std::string> History;
  bool HalfRestore = false;  // half put back by a stopped restore, not half freed
  int HalfJournal = 0;       // from which journal
};

struct Letter {
  int FlaggedFor = 0;  // the person whose letter this system flagged
  int Journal = 0;     // the removal journal a /BACKUP run that flagged it wrote
};

struct Figures {
  int Steps = 0, Logins = 0, Logouts = 0, Delivered = 0, Reused = 0, Deleted = 0, NewUsers = 0,
      Reinstated = 0, HandlesEdited = 0, Purges = 0, Restores = 0, Lists = 0, Killed = 0,
      PowerCuts = 0, Beside = 0, RefusedBeside = 0, Freed = 0, Restored = 0, HalfFreed = 0,
      Mended = 0, CalledInAfterStoppedRestore = 0;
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
  void Log(const std::string& what) {
    LogLines.push_back("step " + std::to_string(StepNumber) + ": " + what);
  }
  void Note(int n, const std::string& what) {
    Slots[static_cast<size_t>(n - 1)].History.push_back("step " + std::to_string(StepNumber) +
                                                        ": " + what);
  }
  std::string History(int n) const {
    std::string text;
    for (const std::string& h : Slots[static_cast<size_t>(n - 1)].History) text += "\n    " + h;
    return text;
  }
  std::string UserAt(int n) const {
    return Users.substr(static_cast<size_t>(n - 1) * kUser, kUser);
  }
  void PutUser(int n, const std::string& record);
  void PutMail(size_t j, const std::string& record);
  void ClearLeftovers() const;
  std::vector<std::string> Args(const Plan& plan, RunKind kind) const;

  uint64_t Seed;
  std::mt19937_64 Random;
  BbsFixture Bbs;
  std::string Main2;        // a second main directory whose syspaths.cfg names the same data
  std::string Users, Mail;  // what the files hold, by the harness's account
  std::vector<Slot> Slots;
  std::vector<Letter> Letters;
  std::set<int> Exempt;                // persons a stopped run listed
  std::map<int, int> RestoredPersons;  // persons a restore put back: from which journal
  std::set<int> JournalPersons;        // persons the removal journal on the disk can give back
  int JournalInode = 0;                // the journal's generation, 0: none
  int JournalGeneration = 0;
  size_t JournalPair = 0;
  std::set<int> LastFreed, LastMended, LastRestored;  // by the last run
  std::optional<Plan> Again;  // a stopped run, which the sysop may run again
  std::vector<int> Recent;    // users the last run put back, or listed and left active
  std::vector<int> Hot;       // users the sysop or a restore touched lately
  std::map<std::string, int> DaysOf;
  int NextPerson = 1;
  int StepNumber = 0;
  int Serial = 0;
  std::vector<std::string> LogLines;  // the night so far, step by step
  std::vector<std::string> Failures;
  // TPURG_SOAK_KEEP_GOING: the night goes on past a failure, for a survey.
  bool KeepGoing = std::getenv("TPURG_SOAK_KEEP_GOING") != nullptr;
  std::set<std::string> Seen;
  // TPURG_SOAK_ONE_MAIN: a second run beside another is started from the
  // same main directory, never from a second one naming the same data.
  bool OneMain = std::getenv("TPURG_SOAK_ONE_MAIN") != nullptr;
  // TPURG_SOAK_NO_BESIDE: no second runs at all, so that a night is played
  // again exactly (which of two runs beside each other wins is the
  // scheduler's choice).
  bool NoBeside = std::getenv("TPURG_SOAK_NO_BESIDE") != nullptr;
  Figures Fig;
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
    tree.Users.push_back(user);
  }
  for (int j = 1; j <= kFirstMail; ++j) {
    int owner = 1 + static_cast<int>(Draw(r, kUsers));
    while (tree.Users[static_cast<size_t>(owner - 1)].Security == 0) owner = owner % kUsers + 1;
    tree.Mail.push_back({owner, static_cast<int16_t>(Draw(r, 10) == 0), "Letter"});
  }
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

std::mt19937_64 TreeRandom(uint64_t seed) {
  return std::mt19937_64(seed * 7919 + 1);
}

Night::Night(uint64_t s)
    : Seed(s), Random(s), Bbs([&] {
        std::mt19937_64 r = TreeRandom(s);
        return NightTree(r);
      }()) {
  // The second main directory: its own main.cfg and syspaths.cfg, the same
  // data and mail directories.
  BbsTree second = Bbs.Tree;
  second.DosPaths[0] = "C:\\TARN2";
  second.MainHost = "Tarn2";
  std::string error;
  TempDir scratch;
  if (!WriteBbsTree(second, scratch.path(), &error)) ADD_FAILURE() << error;
  Main2 = Bbs.Root + "/Tarn2";
  fs::create_directories(Main2);
  for (const char* name : {"syspaths.cfg", "main.cfg"}) {
    fs::copy_file(scratch.path() + "/Tarn2/" + name, Main2 + "/" + name);
  }
  Users = ReadWholeFile(Bbs.UserFile());
  Mail = ReadWholeFile(Bbs.MailFile());
  Slots.resize(kUsers);
  for (int n = 1; n <= kUsers; ++n) {
    if (IsActive(UserAt(n))) Slots[static_cast<size_t>(n - 1)].Person = NextPerson++;
  }
  Letters.resize(Mail.size() / kMail);
  for (int d = 0; d <= 3000; ++d) DaysOf[DaysAgo(d)] = d;
}

void Night::Fail(const std::string& what) {
  if (Failures.size() < 12) Failures.push_back("step " + std::to_string(StepNumber) + ": " + what);
  // Going on past a failure, each kind of failure is told once, as found.
  const std::string kind = what.substr(0, what.find(';'));
  if (KeepGoing && Seen.insert(kind).second) {
    std::printf("seed %llu step %d: %s\n", static_cast<unsigned long long>(Seed), StepNumber,
                what.c_str());
  }
}

void Night::PutUser(int n, const std::string& record) {
  const std::string path = Bbs.UserFile();
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, record.data(), kUser, static_cast<off_t>((n - 1) * kUser)),
            static_cast<ssize_t>(kUser));
  close(fd);
  Users.replace(static_cast<size_t>(n - 1) * kUser, kUser, record);
}

void Night::PutMail(size_t j, const std::string& record) {
  const std::string path = Bbs.MailFile();
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, record.data(), kMail, static_cast<off_t>((j - 1) * kMail)),
            static_cast<ssize_t>(kMail));
  close(fd);
  if (j * kMail > Mail.size()) Mail.resize(j * kMail);
  Mail.replace((j - 1) * kMail, kMail, record);
  if (Letters.size() < j) Letters.resize(j);
  Letters[j - 1] = Letter{};
}

// An active user: when `hot_first`, about one time in two one the last run
// put back or listed and left, else about one time in three one the sysop
// or a restore touched lately; else anyone.
int Night::PickActive(bool hot_first) {
  if (hot_first && !Recent.empty() && Draw(Random, 2) == 0) {
    const int n = Recent[Draw(Random, Recent.size())];
    if (IsActive(UserAt(n)) && Slots[static_cast<size_t>(n - 1)].HalfFrom.empty()) return n;
  }
  if (hot_first && !Hot.empty() && Draw(Random, 3) == 0) {
    const int n = Hot[Draw(Random, Hot.size())];
    if (IsActive(UserAt(n)) && Slots[static_cast<size_t>(n - 1)].HalfFrom.empty()) return n;
  }
  for (int tries = 0; tries < 50; ++tries) {
    const int n = 1 + static_cast<int>(Draw(Random, kUsers));
    if (IsActive(UserAt(n)) && Slots[static_cast<size_t>(n - 1)].HalfFrom.empty()) return n;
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
    ++Fig.Logouts;
  } else {
    SetLastCall(record, DaysAgo(static_cast<int>(Draw(Random, 3))));
    const int person = Slots[static_cast<size_t>(n - 1)].Person;
    if (Exempt.count(person) > 0 && RestoredPersons.count(person) > 0) {
      ++Fig.CalledInAfterStoppedRestore;
      Note(n, "logged in, put back by a stopped restore");
      if (std::getenv("TPURG_SOAK_VERBOSE"))
        std::printf("step %d: user %d calls in\n", StepNumber, n);
    }
    record[600] = static_cast<char>(record[600] + 1);
    ++Fig.Logins;
  }
  PutUser(n, record);
  Note(n, out ? "logged out" : "logged in");
  Log(std::string(out ? "logout " : "login ") + std::to_string(n));
}

// The mail toss: a letter for an active user, appended or written over a
// deleted record; or a user deletes a letter.
void Night::Toss() {
  if (Draw(Random, 4) == 0) {
    for (int tries = 0; tries < 50; ++tries) {
      const size_t j = 1 + Draw(Random, Mail.size() / kMail);
      const std::string record = Mail.substr((j - 1) * kMail, kMail);
      const int owner = MailOwner(record);
      if (IsFlaggedMail(record) || owner < 1 || owner > kUsers || !IsActive(UserAt(owner))) {
        continue;
      }
      PutMail(j, FlaggedMailRecord(record));
      ++Fig.Deleted;
      Log("delete letter " + std::to_string(j));
      Note(owner, "deleted letter " + std::to_string(j));
      return;
    }
    return;
  }
  const int n = PickActive(true);
  if (n == 0) return;
  size_t j = Mail.size() / kMail + 1;
  if (Draw(Random, 3) == 0) {
    for (int tries = 0; tries < 30; ++tries) {
      const size_t k = 1 + Draw(Random, Mail.size() / kMail);
      if (IsFlaggedMail(Mail.substr((k - 1) * kMail, kMail))) {
        j = k;
        ++Fig.Reused;
        break;
      }
    }
  }
  PutMail(j, MailRecordBytes({n, 0, "Tossed " + std::to_string(++Serial)}, 50000 + Serial));
  ++Fig.Delivered;
  Note(n, "got letter " + std::to_string(j));
  Log("letter " + std::to_string(j) + " for " + std::to_string(n));
}

// A new user: a whole new record in a free slot.
void Night::NewUser() {
  for (int tries = 0; tries < 50; ++tries) {
    const int n = 1 + static_cast<int>(Draw(Random, kUsers));
    Slot& slot = Slots[static_cast<size_t>(n - 1)];
    if (IsActive(UserAt(n)) || !slot.HalfFrom.empty()) continue;
    const std::string handle = "New " + std::to_string(++Serial);
    PutUser(n, UserRecordBytes({handle, 10, DaysAgo(static_cast<int>(Draw(Random, 800)))},
                               70000 + Serial));
    slot.Person = NextPerson++;
    ++Fig.NewUsers;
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
    const Slot& slot = Slots[static_cast<size_t>(n - 1)];
    if (!slot.FreedRecord.empty() && !IsActive(UserAt(n)) && slot.HalfFrom.empty()) {
      freed.push_back(n);
    }
  }
  if (freed.empty()) return;
  // Mostly one the last run removed: the sysop hears of it the next day.
  std::vector<int> lately;
  for (const int n : freed) {
    if (LastFreed.count(n)) lately.push_back(n);
  }
  const int n = !lately.empty() && Draw(Random, 3) != 0 ? lately[Draw(Random, lately.size())]
                                                        : freed[Draw(Random, freed.size())];
  Slot& slot = Slots[static_cast<size_t>(n - 1)];
  std::string record = UserAt(n);
  SetHandle(record, Handle(slot.FreedRecord));
  SetSecurity(record, SecurityLevel(slot.FreedRecord));
  PutUser(n, record);
  slot.Person = NextPerson++;
  Hot.push_back(n);
  ++Fig.Reinstated;
  Note(n, "put back by hand as " + Handle(record));
  Log("sysop reinstates " + std::to_string(n));
  // Often with a letter saying so.
  if (Draw(Random, 2) == 0) {
    const size_t j = Mail.size() / kMail + 1;
    PutMail(j, MailRecordBytes({n, 0, "Welcome back " + std::to_string(++Serial)}, 50000 + Serial));
    ++Fig.Delivered;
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
  const std::string now = Draw(Random, 2) == 0 && was.find(' ') != std::string::npos
                              ? was.substr(0, was.find(' '))
                              : "Renamed " + std::to_string(++Serial);
  SetHandle(record, now);
  PutUser(n, record);
  Hot.push_back(n);
  ++Fig.HandlesEdited;
  Note(n, "handle " + was + " edited to " + now);
  Log("sysop edits handle of " + std::to_string(n));
}

// One turn: an actor of the BBS, or a run of tpurg.
void Night::Step() {
  const uint64_t pick = Draw(Random, 100);
  if (pick < 22) return Login(false);
  if (pick < 30) return Login(true);
  if (pick < 50) return Toss();
  if (pick < 54) return NewUser();
  if (pick < 62) return Reinstate();
  if (pick < 66) return EditHandle();
  Plan plan;
  const uint64_t kind = Draw(Random, 100);
  plan.Kind = kind < 62   ? RunKind::kPurge
              : kind < 84 ? RunKind::kRestore
              : kind < 92 ? RunKind::kPurgeList
                          : RunKind::kRestoreList;
  // After a stopped run the sysop mostly runs the same command again, as
  // the manual says to.
  const bool rerun = Again.has_value() && Draw(Random, 3) != 0;
  if (rerun) plan.Kind = Again->Kind;
  plan.Backup = Draw(Random, 2) == 0;
  const int not_called[] = {700, 365, 100, 30};
  const int max_security[] = {10, 30, 50, 100};
  plan.NotCalled = not_called[Draw(Random, 4)];
  plan.MaxSecurity = max_security[Draw(Random, 4)];
  // Limits that list nobody, now and then.
  if (Draw(Random, 8) == 0) plan.MaxSecurity = 1;
  if (plan.Kind == RunKind::kPurge || plan.Kind == RunKind::kPurgeList) {
    plan.KeepFile = Draw(Random, 5) < 2;
    if (plan.KeepFile) {
      // The sysop keeps the users touched by hand lately, and a few more.
      for (const int n : Hot) {
        if (IsActive(UserAt(n)) && Draw(Random, 3) != 0) plan.Keep.push_back(Handle(UserAt(n)));
      }
      for (int i = 0; i < 5; ++i) {
        const int n = PickActive(false);
        if (n != 0) plan.Keep.push_back(Handle(UserAt(n)));
      }
    }
  }
  plan.GroupSize = Draw(Random, 2) == 0 ? 1 + static_cast<int>(Draw(Random, 8)) : 0;
  if (rerun) {
    plan.Backup = Again->Backup;
    plan.NotCalled = Again->NotCalled;
    plan.MaxSecurity = Again->MaxSecurity;
    plan.Keep = Again->Keep;
    plan.KeepFile = Again->KeepFile;
  }
  Again.reset();
  const uint64_t end = Draw(Random, 100);
  const bool changes = plan.Kind == RunKind::kPurge || plan.Kind == RunKind::kRestore;
  plan.End = !changes || end < 50 ? RunEnd::kNormal
             : end < 75           ? RunEnd::kKilled
             : end < 90           ? RunEnd::kPowerCut
                                  : RunEnd::kBeside;
  // A power cut is simulated on files written in place; a /BACKUP purge
  // makes its pair and journal under new names, so it is killed instead.
  if (plan.End == RunEnd::kPowerCut && plan.Kind == RunKind::kPurge && plan.Backup) {
    plan.End = RunEnd::kKilled;
  }
  plan.StopAt = Draw(Random, 2) == 0 ? 1 + static_cast<int64_t>(Draw(Random, 60))
                                     : 1 + static_cast<int64_t>(Draw(Random, 1500));
  if (plan.End == RunEnd::kPowerCut && Draw(Random, 2) == 0) plan.StopAt = 0;
  if (plan.End == RunEnd::kBeside && NoBeside) plan.End = RunEnd::kNormal;
  if (plan.End == RunEnd::kBeside) {
    plan.Beside = Draw(Random, 3) == 0 ? RunKind::kRestore : RunKind::kPurge;
    plan.BesideOtherMain = Draw(Random, 3) != 0 && !OneMain;
  }
  const char* kinds[] = {"purge", "restore", "purge preview", "restore preview"};
  const char* ends[] = {"", " killed", " cut by a power cut", " beside another run"};
  std::string what = kinds[static_cast<int>(plan.Kind)];
  if (plan.Kind == RunKind::kPurge) {
    what += " /NOTCALLED=" + std::to_string(plan.NotCalled) +
            " /MAXSECURITY=" + std::to_string(plan.MaxSecurity) + (plan.Backup ? " /BACKUP" : "");
    if (plan.KeepFile) what += " /KEEP= (" + std::to_string(plan.Keep.size()) + " handles)";
  }
  what += ends[static_cast<int>(plan.End)];
  if (plan.End == RunEnd::kKilled || (plan.End == RunEnd::kPowerCut && plan.StopAt > 0)) {
    what += " (stopped at call " + std::to_string(plan.StopAt) + ")";
  }
  if (plan.End == RunEnd::kBeside) {
    what += std::string(" (") + kinds[static_cast<int>(plan.Beside)] +
            (plan.BesideOtherMain ? " from a second main directory)" : ")");
  }
  Log(what);
  Fig.Purges += plan.Kind == RunKind::kPurge;
  Fig.Restores += plan.Kind == RunKind::kRestore;
  Fig.Lists += !changes;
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
  args.push_back("/NOTCALLED=" + std::to_string(plan.NotCalled));
  args.push_back("/MAXSECURITY=" + std::to_string(plan.MaxSecurity));
  if (plan.Backup && kind == RunKind::kPurge) args.push_back("/BACKUP");
  if (plan.KeepFile) args.push_back("/KEEP=" + Bbs.Root + "/keep.txt");
  return args;
}

bool Night::Qualifies(const Plan& plan, const std::string& record) const {
  const int16_t level = SecurityLevel(record);
  if (level <= 0 || level > plan.MaxSecurity) return false;
  const auto it = DaysOf.find(record.substr(user_record::kLastCall.Offset, 6));
  if (it == DaysOf.end() || it->second < plan.NotCalled) return false;
  for (const std::string& kept : plan.Keep) {
    if (Upper(kept) == Upper(Handle(record))) return false;
  }
  return true;
}

void Night::ClearLeftovers() const {
  for (const std::string& dir : {Bbs.Main, Main2}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = Upper(entry.path().filename().string());
      if (name.rfind("TPURG", 0) == 0 && name.size() > 9 &&
          name.compare(name.size() - 4, 4, ".LOG") == 0) {
        fs::remove(entry.path());
      }
    }
  }
  fs::remove(Bbs.Data + "/xgate.net");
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
  return {bbs.UserFile(), bbs.MailFile(), bbs.Report(), bbs.Data + "/tpurg.frj",
          bbs.Data + "/tpurg.jnl"};
}

void Night::Run(const Plan& plan) {
  std::string output;
  bool stopped = false;
  if (plan.KeepFile) {
    std::string text;
    for (const std::string& h : plan.Keep) text += h + "\r\n";
    WriteWholeFile(Bbs.Root + "/keep.txt", text);
  }
  if (plan.End == RunEnd::kBeside) {
    StartedProgram first = StartProgram(TpurgBinary(), Args(plan, plan.Kind), Bbs.Main);
    StartedProgram second = StartProgram(TpurgBinary(), Args(plan, plan.Beside),
                                         plan.BesideOtherMain ? Main2 : Bbs.Main);
    close(first.Input);
    close(second.Input);
    first.Input = second.Input = -1;
    const ProgramRun a = FinishProgram(first);
    const ProgramRun b = FinishProgram(second);
    output = a.Output + b.Output;
    ++Fig.Beside;
    Fig.RefusedBeside += a.ExitStatus != 0 || b.ExitStatus != 0;
    for (const ProgramRun* r : {&a, &b}) {
      const bool refused = r->ExitStatus == 1 && r->Output.find("Fatal Error") != std::string::npos;
      if (r->ExitStatus != 0 && !refused) {
        Fail("a run beside another ended with status " + std::to_string(r->ExitStatus) + ": " +
             r->Output);
      }
    }
    ClearLeftovers();
    // A run that stopped on an error may leave what a stopped run leaves.
    const bool failed =
        (a.ExitStatus != 0 && a.ExitStatus != 1) || (b.ExitStatus != 0 && b.ExitStatus != 1);
    Reconcile(plan, failed, output);
    // Checked as a normal end when one of them went through.
    const bool went_through = a.ExitStatus == 0 || b.ExitStatus == 0;
    if (!failed && went_through && (Failures.empty() || KeepGoing)) EndChecks(plan, output);
    return;
  }

  const std::vector<std::string> cut_files = CutFiles(Bbs);
  std::vector<std::string> before;
  std::vector<bool> existed;
  const std::string journal = Bbs.Root + "/cut.journal";
  const std::string names = Bbs.Root + "/cut.names";
  if (plan.End == RunEnd::kPowerCut) {
    fs::remove(names);
    for (const std::string& path : cut_files) {
      existed.push_back(PathExists(path));
      before.push_back(existed.back() ? ReadWholeFile(path) : "");
    }
  }
  ChildRunOptions options;
  options.Directory = Bbs.Main;
  options.Args = Args(plan, plan.Kind);
  options.InChild = [&] {
    if (plan.GroupSize > 0) {
      ChildPurgeRun().GroupSize = plan.GroupSize;
      ChildPurgeRun().RestoreGroupSize = plan.GroupSize;
    }
    if (plan.End == RunEnd::kPowerCut) {
      JournalTrackedFiles(cut_files, journal);
      unlinks_file = names;
      cut_journal = journal;
    }
    if (plan.End != RunEnd::kNormal) StopAtCall(plan.StopAt);
  };
  const ChildRunResult run = RunEntryInChild(ChildPurgeMain, options);
  output = run.Output;
  if (run.Signal == SIGKILL) stopped = true;
  if (plan.End == RunEnd::kPowerCut) {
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
    const size_t cut = Draw(Random, entries.size() + 1);
    uint64_t coin = Random();
    if (std::getenv("TPURG_SOAK_VERBOSE")) {
      std::printf("power cut after %zu of %zu journaled writes and syncs:", cut, entries.size());
      for (size_t e = 0; e < entries.size(); ++e) {
        if (entries[e].Action == JournalEntry::kSync)
          std::printf(" sync %d@%zu", entries[e].File, e);
      }
      for (const auto& [index, path] : changes) std::printf(" name %s@%zu", path.c_str(), index);
      std::printf("\n");
    }
    for (size_t i = 0; i < cut_files.size(); ++i) {
      PowerCutFile file{before[i]};
      const std::string disk = DiskAfterPowerCut(file, entries, static_cast<uint8_t>(i), cut, coin);
      bool named = existed[i];
      bool written = false;
      for (size_t e = 0; e < cut; ++e) written |= entries[e].File == i;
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
    ++Fig.PowerCuts;
  } else if (stopped) {
    ++Fig.Killed;
  } else if (run.ExitStatus != 0 &&
             !((plan.Kind == RunKind::kRestore || plan.Kind == RunKind::kRestoreList) &&
               NoJournal(output)) &&
             !(plan.Kind == RunKind::kRestoreList && HalfChangedOver(output)) &&
             !(plan.Kind == RunKind::kPurge && run.ExitStatus == 1 &&
               RestoreStoppedPartWay(output))) {
    Fail("a run ended with status " + std::to_string(run.ExitStatus) + ": " + output);
  }
  if (stopped || plan.End == RunEnd::kPowerCut) ClearLeftovers();
  if (std::getenv("TPURG_SOAK_VERBOSE")) {
    std::printf("%s: status %d, signal %d\n%s\n", LogLines.back().c_str(), run.ExitStatus,
                run.Signal, output.c_str());
  }
  Reconcile(plan, stopped, output);
  if (stopped) Again = plan;
  if (!stopped && (Failures.empty() || KeepGoing) && run.ExitStatus == 0) {
    EndChecks(plan, output);
  }
}

// Accounts for every byte the run changed and takes the files as they are.
void Night::Reconcile(const Plan& plan, bool stopped, const std::string& output) {
  const std::string now_users = ReadWholeFile(Bbs.UserFile());
  const std::string now_mail = ReadWholeFile(Bbs.MailFile());
  const bool restores = plan.Kind == RunKind::kRestore ||
                        (plan.End == RunEnd::kBeside && plan.Beside == RunKind::kRestore);
  const bool purges = plan.Kind == RunKind::kPurge ||
                      (plan.End == RunEnd::kBeside && plan.Beside == RunKind::kPurge);
  const bool changes_files = plan.Kind == RunKind::kPurge || plan.Kind == RunKind::kRestore;
  if (now_users.size() != Users.size()) {
    Fail("userfile.dat changed its length");
    return;
  }
  if (now_mail.size() != Mail.size()) {
    Fail("email.dat changed its length from " + std::to_string(Mail.size()) + " to " +
         std::to_string(now_mail.size()));
    return;
  }
  Recent.clear();
  std::set<int>& freed_now = LastFreed;
  std::set<int>& restored_now = LastRestored;
  freed_now.clear();
  restored_now.clear();
  LastMended.clear();
  std::map<int, int> person_before;
  std::vector<size_t> flagged_now;
  for (int n = 1; n <= kUsers; ++n) {
    Slot& slot = Slots[static_cast<size_t>(n - 1)];
    person_before[n] = slot.Person;
    const std::string was = UserAt(n);
    const std::string is = now_users.substr(static_cast<size_t>(n - 1) * kUser, kUser);
    if (is == was) continue;
    const std::string listed = slot.HalfFrom.empty() ? was : slot.HalfFrom;
    const bool was_half = !slot.HalfFrom.empty();
    if ((IsActive(was) || was_half) && is == RemovedUserRecord(listed)) {
      if (!was_half && !(purges && Qualifies(plan, was))) {
        Fail("user " + std::to_string(n) + " (" + Handle(was) +
             ") freed by a run that had not listed it; the slot's night:" + History(n));
      }
      slot.FreedRecord = listed;
      slot.FreedPerson = slot.Person;
      RestoredPersons.erase(slot.Person);
      slot.Person = 0;
      slot.HalfFrom.clear();
      slot.HalfRestore = false;
      (was_half ? LastMended : freed_now).insert(n);
      ++(was_half ? Fig.Mended : Fig.Freed);
      Note(n, std::string(was_half ? "half-freed slot freed whole" : "freed") + " by " +
                  LogLines.back());
    } else if (restores && !slot.FreedRecord.empty() && is == slot.FreedRecord && IsActive(was) &&
               EachByteOneOrOther(was, slot.FreedRecord, RemovedUserRecord(slot.FreedRecord))) {
      // A slot the sysop put back by hand, taken by the restore for one its
      // own write left cut: it writes back the bytes the sysop had not
      // typed, no byte the BBS wrote changes.
      restored_now.insert(n);
      Note(n, "written whole by " + LogLines.back());
    } else if (restores &&
               ((was_half && is == slot.HalfFrom) ||
                (!IsActive(was) && !slot.FreedRecord.empty() && is == slot.FreedRecord))) {
      slot.Person = slot.FreedPerson;
      RestoredPersons[slot.Person] = -1;  // the journal is told below
      slot.HalfFrom.clear();
      slot.HalfRestore = false;
      restored_now.insert(n);
      Hot.push_back(n);
      ++Fig.Restored;
      Note(n, "put back by " + LogLines.back());
    } else if (stopped && restores && !IsActive(was) && !slot.FreedRecord.empty() &&
               EachByteOneOrOther(is, slot.FreedRecord, RemovedUserRecord(slot.FreedRecord))) {
      // A restore's write of the slot cut between two pages: a restore run
      // again puts it back.
      slot.HalfFrom = slot.FreedRecord;
      slot.HalfRestore = true;
      slot.HalfJournal = -1;  // told below
      ++Fig.HalfFreed;
      Note(n, "left half put back by " + LogLines.back());
    } else if (stopped && changes_files &&
               EachByteOneOrOther(is, listed, RemovedUserRecord(listed))) {
      if (!was_half) slot.HalfFrom = was;
      ++Fig.HalfFreed;
      Note(n, "left half freed by " + LogLines.back());
    } else {
      Fail("user " + std::to_string(n) + " (" + Handle(was) +
           "): the record is neither as the BBS wrote it nor as a removal or restore leaves it; "
           "the slot's night:" +
           History(n));
    }
  }
  for (size_t j = 1; j <= Mail.size() / kMail; ++j) {
    const std::string was = Mail.substr((j - 1) * kMail, kMail);
    const std::string is = now_mail.substr((j - 1) * kMail, kMail);
    if (is == was) continue;
    Letter& letter = Letters[j - 1];
    const int owner = MailOwner(was);
    if (!IsFlaggedMail(was) && is == FlaggedMailRecord(was) && owner >= 1 && owner <= kUsers) {
      const Slot& slot = Slots[static_cast<size_t>(owner - 1)];
      const bool free_now = slot.Person == 0;
      letter.FlaggedFor = free_now ? slot.FreedPerson : slot.Person;
      if (!free_now && !stopped) {
        Fail("letter " + std::to_string(j) + " of active user " + std::to_string(owner) +
             " flagged by a run that ended normally");
      }
      if (!free_now) {
        Exempt.insert(slot.Person);
        Hot.push_back(owner);  // listed by a stopped run, still there
        Recent.push_back(owner);
      }
      flagged_now.push_back(j);
      Note(owner, "letter " + std::to_string(j) + " flagged by " + LogLines.back());
    } else if (IsFlaggedMail(was) && is == Unflagged(was) && restores && letter.FlaggedFor != 0) {
      letter.FlaggedFor = 0;
      Note(owner, "letter " + std::to_string(j) + " unflagged by " + LogLines.back());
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
    const int person = Slots[static_cast<size_t>(n - 1)].Person;
    for (const Letter& letter : Letters) {
      if (letter.FlaggedFor == person) {
        Recent.push_back(n);
        break;
      }
    }
  }
  // A restore stopped after putting users back: their mail may still be
  // flagged until a restore finishes.
  if (stopped) {
    for (const int n : restored_now) {
      Exempt.insert(Slots[static_cast<size_t>(n - 1)].Person);
    }
  }
  // The removal journal on the disk: a new one (a new file) holds this run's
  // removals; a purge without /BACKUP that removed anyone retired it.
  // A new journal comes with a new backup pair, whose copy of userfile.dat
  // tells it apart (an inode number may come again).
  struct stat st {};
  const std::string bak = Bbs.Data + "/userfile.bak";
  const size_t pair = ::stat((Bbs.Data + "/tpurg.jnl").c_str(), &st) == 0 && PathExists(bak)
                          ? std::hash<std::string>()(ReadWholeFile(bak)) ^ st.st_ino
                          : 0;
  if (pair != JournalPair) ++JournalGeneration;
  JournalPair = pair;
  const int inode = pair == 0 ? 0 : JournalGeneration;
  if (inode != JournalInode) JournalPersons.clear();
  if (!freed_now.empty() && purges && !plan.Backup) JournalPersons.clear();
  if (plan.Backup && (inode != JournalInode || !freed_now.empty())) {
    for (const int n : freed_now) JournalPersons.insert(person_before[n]);
    for (const int n : LastMended) JournalPersons.insert(person_before[n]);
  }
  JournalInode = inode;
  // The few of them who call in, write or are edited next.
  std::shuffle(Recent.begin(), Recent.end(), Random);
  if (Recent.size() > 3) Recent.resize(3);
  for (const size_t j : flagged_now) Letters[j - 1].Journal = plan.Backup ? inode : 0;
  for (auto& [person, journal] : RestoredPersons) {
    if (journal == -1) journal = inode;
  }
  for (Slot& slot : Slots) {
    if (slot.HalfJournal == -1) slot.HalfJournal = inode;
  }
  (void)output;
  Users = now_users;
  Mail = now_mail;
}

// Every line of tpurg.txt names a user the run removed (or put back), with
// the security level and the days since the last call of the record it
// took out (or put back); every user it removed or put back has one. A slot
// a stopped run left half freed may have one.
void Night::CheckReport(bool restore) {
  const std::string text = ReadWholeFile(Bbs.Report());
  const std::string header = "Handle" + std::string(34, ' ') + "    Security    Last Call\r\n";
  const size_t at = text.find(header);
  if (at == std::string::npos) {
    Fail("tpurg.txt has no column headers");
    return;
  }
  std::set<int> owed = restore ? LastRestored : LastFreed;
  std::set<int> may = owed;
  may.insert(LastMended.begin(), LastMended.end());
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
      const auto d = DaysOf.find(record.substr(user_record::kLastCall.Offset, 6));
      return Handle(record) == handle && SecurityLevel(record) == level && d != DaysOf.end() &&
             d->second == days;
    };
    for (const int n : may) {
      // A restore names the record it put back, which the user may have
      // changed since by calling in.
      const std::string& freed = Slots[static_cast<size_t>(n - 1)].FreedRecord;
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
  const bool list_only = plan.Kind == RunKind::kPurgeList || plan.Kind == RunKind::kRestoreList;
  const bool restored = plan.Kind == RunKind::kRestore && plan.End != RunEnd::kBeside;
  // No free slot owns live mail.
  for (size_t j = 1; j <= Mail.size() / kMail; ++j) {
    const std::string record = Mail.substr((j - 1) * kMail, kMail);
    const int owner = MailOwner(record);
    if (IsFlaggedMail(record) || owner < 1 || owner > kUsers) continue;
    if (!IsActive(UserAt(owner))) {
      Fail("free slot " + std::to_string(owner) + " owns live letter " + std::to_string(j) +
           "; the slot's night:" + History(owner));
    }
  }
  // No active user whom no stopped run had listed has mail this system
  // flagged.
  for (size_t j = 1; j <= Mail.size() / kMail; ++j) {
    const int person = Letters[j - 1].FlaggedFor;
    // A restore that ended gives back the letters its journal holds of
    // every user it put back, whatever stopped before it.
    const auto put_back = RestoredPersons.find(person);
    const bool owed = restored && put_back != RestoredPersons.end() && JournalInode != 0 &&
                      put_back->second == JournalInode && Letters[j - 1].Journal == JournalInode;
    if (person == 0 || (Exempt.count(person) && !owed)) continue;
    const std::string record = Mail.substr((j - 1) * kMail, kMail);
    const int owner = MailOwner(record);
    if (!IsFlaggedMail(record) || owner < 1 || owner > kUsers) continue;
    if (Slots[static_cast<size_t>(owner - 1)].Person == person) {
      Fail("active user " + std::to_string(owner) + " has letter " + std::to_string(j) +
           " flagged by this system" +
           (owed ? ", which the restore that ended should have given back" : "") +
           "; the slot's night:" + History(owner));
    }
  }
  if (list_only) return;
  if (plan.End != RunEnd::kBeside) CheckReport(plan.Kind == RunKind::kRestore);
  // A slot left half freed is freed whole by the next run.
  for (int n = 1; n <= kUsers; ++n) {
    const Slot& slot = Slots[static_cast<size_t>(n - 1)];
    // A slot a restore left half put back is a restore's to finish, from
    // the journal it was put back from.
    if (slot.HalfRestore && (plan.Kind != RunKind::kRestore || slot.HalfJournal != JournalInode)) {
      continue;
    }
    if (!slot.HalfFrom.empty()) {
      Fail("user " + std::to_string(n) +
           " still half freed after a run that ended normally; the slot's night:" + History(n));
    }
  }
  // The journal and the backup pair as a /RESTORE /LIST finds them.
  const std::string users_before = ReadWholeFile(Bbs.UserFile());
  const std::string mail_before = ReadWholeFile(Bbs.MailFile());
  const ProgramRun look = Bbs.Run({"NETWORKID=1", "/RESTORE", "/LIST"});
  if (!(look.ExitStatus == 0 || (look.ExitStatus == 1 && NoJournal(look.Output)))) {
    Fail("/RESTORE /LIST after a normal end: status " + std::to_string(look.ExitStatus) + ": " +
         look.Output);
  }
  if (ReadWholeFile(Bbs.UserFile()) != users_before ||
      ReadWholeFile(Bbs.MailFile()) != mail_before) {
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
    for (night.StepNumber = 1;
         night.StepNumber <= steps && (night.Failures.empty() || night.KeepGoing);
         ++night.StepNumber) {
      night.Step();
      ++night.Fig.Steps;
    }
    const Figures& f = night.Fig;
    std::printf(
        "soak night %llu: %d steps; %d logins, %d logouts, %d letters (%d over deleted ones), %d "
        "deleted, %d new users, %d put back by hand, %d handles edited; %d purges, %d restores, "
        "%d previews; %d killed, %d power cuts, %d beside another (%d refused); users freed %d, "
        "put back %d, left half freed %d, freed whole after %d; calls of users a stopped "
        "restore put back %d\n",
        static_cast<unsigned long long>(seed), f.Steps, f.Logins, f.Logouts, f.Delivered, f.Reused,
        f.Deleted, f.NewUsers, f.Reinstated, f.HandlesEdited, f.Purges, f.Restores, f.Lists,
        f.Killed, f.PowerCuts, f.Beside, f.RefusedBeside, f.Freed, f.Restored, f.HalfFreed,
        f.Mended, f.CalledInAfterStoppedRestore);
    std::string detail;
    for (const std::string& f2 : night.Failures) detail += f2 + "\n";
    if (!night.Failures.empty()) {
      detail += "the night's last steps:\n";
      const size_t from = night.LogLines.size() > 25 ? night.LogLines.size() - 25 : 0;
      for (size_t i = from; i < night.LogLines.size(); ++i)
        detail += "  " + night.LogLines[i] + "\n";
    }
    EXPECT_TRUE(night.Failures.empty())
        << "night of seed " << seed << " (TPURG_SOAK_SEED=" << seed
        << " TPURG_SOAK_NIGHTS=1 plays it again), failed at step " << night.StepNumber - 1 << ":\n"
        << detail;
    total.Purges += f.Purges;
    total.Killed += f.Killed;
    total.PowerCuts += f.PowerCuts;
    total.Freed += f.Freed;
    total.Restored += f.Restored;
  }
  EXPECT_GT(total.Purges, 0);
  EXPECT_GT(total.Killed + total.PowerCuts, 0);
  EXPECT_GT(total.Freed, 0);
}
