/*
 * Tries the switch to the directory owner's ids against a pretend host, so the tests need no root
 * rights and the test process keeps its real ids. The functions put into platform::Host answer
 * from one shared `fake`, change its ids as the calls would, and log the calls that matter. A test
 * alters a few fields of `fake`, runs the switch, and compares the outcome, the line and often the
 * order of the calls. The last test goes through the program's own entry and reads the screen from
 * a file.
 */
#include "tarn/platform/run_as_owner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tarn/platform/console.h"
#include "tarn/platform/host_calls.h"
#include "tarn/platform/safe_tree.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace {

using platform::OwnerSwitchOutcome;

// A pretend host: who we are, who owns ".", the passwd file, and what each
// call did, in order.
struct FakeHost {
  // The defaults describe a run that succeeds: all ids are root's, and the directory belongs to
  // uid 1001, which has a passwd entry. A test sets only what differs from that.
  uid_t Euid = 0;
  uid_t Ruid = 0, Suid = 0;
  gid_t Rgid = 0, Egid = 0, Sgid = 0;
  uid_t DirectoryOwner = 1001;
  gid_t DirectoryGroup = 1001;
  int StatError = 0;
  bool InPasswd = true;
  // Handed back as the return value, the way getpwuid_r reports errors, and not through errno.
  int LookupError = 0;
  int FailErrno = 0;           // errno of the call named by `FailCall`
  std::string FailCall;        // "initgroups", "setgroups", "setgid", "setuid"
  bool IdsStick = true;        // false: the calls report success but change nothing
  bool RootComesBack = false;  // setuid(0) succeeds after the switch
  // Calls that only read the process's ids (geteuid, getresuid, getresgid) are not logged, so the
  // expected lists leave them out.
  std::vector<std::string> Calls;
};
FakeHost fake;

// True when `call` is the one arranged to fail, with errno set for the caller to report. An empty
// FailCall matches no call.
bool Fails(const char* call) {
  if (fake.FailCall != call) return false;
  errno = fake.FailErrno;
  return true;
}

const platform::HostCalls& Real() {
  return platform::RealHostCalls();
}

void InstallFakeHost() {
  platform::Host.geteuid = [] { return fake.Euid; };
  platform::Host.stat = [](const char* path, struct stat* st) {
    // Only the main directory is pretended; other paths get the real answer.
    if (std::strcmp(path, ".") != 0) return Real().stat(path, st);
    fake.Calls.push_back("stat .");
    if (fake.StatError != 0) {
      errno = fake.StatError;
      return -1;
    }
    *st = {};
    st->st_uid = fake.DirectoryOwner;
    st->st_gid = fake.DirectoryGroup;
    return 0;
  };
  platform::Host.getpwuid_r = [](uid_t uid, struct passwd* entry, char* buffer, size_t size,
                                 struct passwd** result) {
    fake.Calls.push_back("getpwuid_r " + std::to_string(uid));
    *result = nullptr;
    if (fake.LookupError != 0) return fake.LookupError;
    // A missing user is no error: 0 is returned and the result stays null, which LookUpUser turns
    // into `found` false.
    if (!fake.InPasswd) return 0;
    // "bbs" and its closing NUL take 4 bytes.
    if (size < 4) return ERANGE;
    std::strcpy(buffer, "bbs");
    *entry = {};
    // The name lies in the caller's buffer, as with the real call, so it has to be copied before
    // that buffer goes.
    entry->pw_name = buffer;
    entry->pw_uid = uid;
    entry->pw_gid = 2002;  // the user's own group, not the directory's
    *result = entry;
    return 0;
  };
  platform::Host.initgroups = [](const char* user, gid_t group) {
    fake.Calls.push_back(std::string("initgroups ") + user + " " + std::to_string(group));
    return Fails("initgroups") ? -1 : 0;
  };
  platform::Host.setgroups = [](size_t count, const gid_t*) {
    fake.Calls.push_back("setgroups " + std::to_string(count));
    return Fails("setgroups") ? -1 : 0;
  };
  platform::Host.setgid = [](gid_t group) {
    fake.Calls.push_back("setgid " + std::to_string(group));
    if (Fails("setgid")) return -1;
    // Called by root, setgid changes the real, effective and saved ids together. With IdsStick
    // false they stay 0 although success is reported, which the check through getresgid has to
    // notice.
    if (fake.IdsStick) fake.Rgid = fake.Egid = fake.Sgid = group;
    return 0;
  };
  platform::Host.setuid = [](uid_t user) {
    fake.Calls.push_back("setuid " + std::to_string(user));
    // Once the effective uid is no longer 0, setuid(0) is the switch testing whether root can be
    // taken back. It is answered before FailCall is looked at, and a refusal is the good result.
    if (user == 0 && fake.Euid != 0) {
      if (!fake.RootComesBack) {
        errno = EPERM;
        return -1;
      }
      // The ids stay as they are: the switch judges by the return value alone.
      return 0;
    }
    if (Fails("setuid")) return -1;
    if (fake.IdsStick) fake.Ruid = fake.Euid = fake.Suid = user;
    return 0;
  };
  platform::Host.getresuid = [](uid_t* r, uid_t* e, uid_t* s) {
    *r = fake.Ruid;
    *e = fake.Euid;
    *s = fake.Suid;
    return 0;
  };
  platform::Host.getresgid = [](gid_t* r, gid_t* e, gid_t* s) {
    *r = fake.Rgid;
    *e = fake.Egid;
    *s = fake.Sgid;
    return 0;
  };
}

class RunAsOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeHost{};
    // The installed functions read `fake` when they are called, so a test may change or replace it
    // later without installing them again.
    InstallFakeHost();
  }
  void TearDown() override { platform::Host = platform::RealHostCalls(); }
};

TEST_F(RunAsOwnerTest, RootTakesTheOwnersGroupsThenGidThenUid) {
  const platform::OwnerSwitch result = platform::SwitchToOwnerOfCurrentDirectory();
  EXPECT_EQ(result.Outcome, OwnerSwitchOutcome::kSwitched);
  EXPECT_EQ(result.Line, "running as bbs (uid 1001), the owner of the main directory");
  // Group 2002 comes from the passwd entry, not from the directory, whose group is 1001. The
  // closing "setuid 0" is the attempt to get root back, which must fail.
  EXPECT_EQ(fake.Calls,
            (std::vector<std::string>{"stat .", "getpwuid_r 1001", "initgroups bbs 2002",
                                      "setgid 2002", "setuid 1001", "setuid 0"}));
}

TEST_F(RunAsOwnerTest, AUidWithoutAPasswdEntryTakesTheDirectorysGroupAndNoOthers) {
  fake.InPasswd = false;
  fake.DirectoryOwner = 4242;
  fake.DirectoryGroup = 777;
  const platform::OwnerSwitch result = platform::SwitchToOwnerOfCurrentDirectory();
  EXPECT_EQ(result.Outcome, OwnerSwitchOutcome::kSwitched);
  EXPECT_EQ(result.Line, "running as uid 4242 (no passwd entry), the owner of the main directory");
  // With no user name there is nothing to give initgroups, so setgroups with a count of 0 drops
  // the groups inherited from root.
  EXPECT_EQ(fake.Calls, (std::vector<std::string>{"stat .", "getpwuid_r 4242", "setgroups 0",
                                                  "setgid 777", "setuid 4242", "setuid 0"}));
}

TEST_F(RunAsOwnerTest, NothingChangesForOtherUsersOrARootOwnedDirectory) {
  fake.Euid = 1001;
  EXPECT_EQ(platform::SwitchToOwnerOfCurrentDirectory().Outcome, OwnerSwitchOutcome::kNotRoot);
  // The effective uid is looked at first, so another user's run does not even stat the directory.
  EXPECT_TRUE(fake.Calls.empty());

  fake.Euid = 0;
  fake.DirectoryOwner = 0;
  const platform::OwnerSwitch result = platform::SwitchToOwnerOfCurrentDirectory();
  EXPECT_EQ(result.Outcome, OwnerSwitchOutcome::kOwnedByRoot);
  EXPECT_EQ(result.Line, "");
  EXPECT_EQ(fake.Calls, (std::vector<std::string>{"stat ."}));
}

TEST_F(RunAsOwnerTest, ASwitchThatFailsOrDoesNotHoldStopsTheRun) {
  struct Case {
    const char* What;
    void (*Arrange)();
    const char* Line;
  };
  // Each case makes one departure from the successful run, and its line must name the call or
  // check that stopped it. The words after a call's name are strerror's text for the errno
  // arranged.
  const std::vector<Case> cases = {
      {"setuid refused",
       [] {
         fake.FailCall = "setuid";
         fake.FailErrno = EPERM;
       },
       "*** Fatal Error - Cannot run as bbs (uid 1001), the owner of the main directory "
       "(setuid: Operation not permitted) ***"},
      {"initgroups refused",
       [] {
         fake.FailCall = "initgroups";
         fake.FailErrno = ENOMEM;
       },
       "*** Fatal Error - Cannot run as bbs (uid 1001), the owner of the main directory "
       "(initgroups: Cannot allocate memory) ***"},
      {"setgid refused",
       [] {
         fake.FailCall = "setgid";
         fake.FailErrno = EINVAL;
       },
       "*** Fatal Error - Cannot run as bbs (uid 1001), the owner of the main directory "
       "(setgid: Invalid argument) ***"},
      {"ids did not change", [] { fake.IdsStick = false; },
       "*** Fatal Error - Cannot run as bbs (uid 1001), the owner of the main directory "
       "(the new ids did not hold) ***"},
      {"root comes back", [] { fake.RootComesBack = true; },
       "*** Fatal Error - Cannot run as bbs (uid 1001), the owner of the main directory "
       "(root could be taken back) ***"},
      {"no entry and root's group",
       [] {
         // Both are needed: without a passwd entry the directory's group would be used, and group
         // 0 is refused before any id is changed.
         fake.InPasswd = false;
         fake.DirectoryGroup = 0;
       },
       "*** Fatal Error - Cannot run as uid 1001 (no passwd entry), the owner of the main "
       "directory (no passwd entry, and the directory's group is root's) ***"},
      {"lookup failed", [] { fake.LookupError = EIO; },
       "*** Fatal Error - Cannot look up uid 1001, the owner of the main directory "
       "(getpwuid_r: Input/output error) ***"},
      {"directory unreadable", [] { fake.StatError = EACCES; },
       "*** Fatal Error - Cannot tell who owns the main directory (stat: Permission denied) ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh host for each case, or the failure and the changed ids of the case before would
    // still be there.
    fake = FakeHost{};
    c.Arrange();
    const platform::OwnerSwitch result = platform::SwitchToOwnerOfCurrentDirectory();
    EXPECT_EQ(result.Outcome, OwnerSwitchOutcome::kFailed);
    EXPECT_EQ(result.Line, c.Line);
  }
}

// The line goes to the screen: a successful switch says so and goes on, a
// failed one ends the program with status 1.
// The run then checks the main directory's tree, here "/", which is root's.
TEST_F(RunAsOwnerTest, TheProgramSaysWhoItRunsAsOrStops) {
  TempDir dir;
  const int screen = ::open(dir.Path("screen.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  platform::InitConsoleForTesting(platform::ConsoleKind::kPlain, screen);
  const std::string started_in = std::filesystem::current_path();
  ASSERT_EQ(::chdir("/"), 0);
  platform::RunAsOwnerOfCurrentDirectory();
  // The successful run above happened in the test process itself, not in a child, so the tree
  // checks it turned on are ended here.
  platform::StopCheckingTreesForTesting();
  platform::FlushConsole();
  EXPECT_EQ(dir.Read("screen.txt"), "running as bbs (uid 1001), the owner of the main directory\n");

  // The first run left `fake` with uid 1001; without a new one the second would stop at kNotRoot
  // and never reach setuid.
  fake = FakeHost{};
  fake.FailCall = "setuid";
  fake.FailErrno = EPERM;
  // The fatal line goes to the screen file, which the child shares through the inherited
  // descriptor, so it lands after the first line. Nothing is asked of standard error here: the
  // empty pattern matches whatever is there.
  EXPECT_EXIT(platform::RunAsOwnerOfCurrentDirectory(), ::testing::ExitedWithCode(1), "");
  ASSERT_EQ(::chdir(started_in.c_str()), 0);
  // The console lets go of the descriptor before it is closed, so later output cannot go to a
  // closed or reused one.
  platform::InitConsoleForTesting(platform::ConsoleKind::kPlain, -1);
  ::close(screen);
  EXPECT_EQ(dir.Read("screen.txt"),
            "running as bbs (uid 1001), the owner of the main directory\n"
            "*** Fatal Error - Cannot run as bbs (uid 1001), the owner of the main directory "
            "(setuid: Operation not permitted) ***\n");
}

}  // namespace

}  // namespace tarn
