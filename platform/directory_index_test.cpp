#include "tarn/platform/directory_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/host_calls.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace {

using platform::NameStatus;
using platform::ResolveDosName;

int directory_reads = 0;
int netmail_reads = 0;
int own_reads = 0;     // of the test's own directory and those inside it
std::string own_tree;  // the test's directory, with a trailing slash
int path_stats = 0;

bool IsNetmail(const std::string& path) {
  return path.size() >= 8 && path.compare(path.size() - 8, 8, "/netmail") == 0;
}

DIR* CountedOpendir(const char* path) {
  ++directory_reads;
  if (IsNetmail(path)) ++netmail_reads;
  if ((std::string(path) + "/").starts_with(own_tree)) ++own_reads;
  return platform::RealHostCalls().opendir(path);
}

int CountedStat(const char* path, struct stat* status) {
  ++path_stats;
  return platform::RealHostCalls().stat(path, status);
}

int RefusedInotify(int) {
  errno = EMFILE;
  return -1;
}

// The netmail directory of a small BBS: 1.msg to 3.msg as a DOS disk copied
// to Linux has them. The test runs in the directory above it; every host
// call is the real one, counted where the test wants to know.
class DirectoryIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::CloseAllFiles();
    platform::ClearDriveRoots();
    platform::ForgetDirectoryIndexes();
    Saved = platform::HostCurrentDirectory();
    for (const char* name : {"1.msg", "2.msg", "3.msg"})
      Dir.Write(std::string("netmail/") + name, "x");
    ASSERT_EQ(chdir(Dir.path().c_str()), 0);
    directory_reads = netmail_reads = own_reads = path_stats = 0;
    own_tree = Dir.path() + "/";
    platform::Host.opendir = CountedOpendir;
    platform::Host.stat = CountedStat;
  }
  void TearDown() override {
    platform::Host = platform::RealHostCalls();
    platform::CloseAllFiles();
    platform::ForgetDirectoryIndexes();
    EXPECT_EQ(chdir(Saved.c_str()), 0);
  }
  std::string Host(const std::string& relative) const { return Dir.Path(relative); }
  // The host name "NETMAIL\<name>" resolves to, or "" when it is missing.
  std::string Found(const std::string& name) const {
    const platform::ResolvedName r = ResolveDosName("NETMAIL\\" + name);
    if (r.Status == NameStatus::kMissing) return "";
    EXPECT_EQ(r.Status, NameStatus::kFound) << name;
    return r.HostPath.substr(r.HostPath.rfind('/') + 1);
  }

  TempDir Dir;
  std::string Saved;
};

TEST_F(DirectoryIndexTest, OneReadingOfTheDirectoryServesEveryLookup) {
  EXPECT_EQ(Found("1.MSG"), "1.msg");
  EXPECT_EQ(directory_reads, 2) << "the test directory and netmail";
  path_stats = 0;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Found("2.MSG"), "2.msg");
    EXPECT_EQ(Found("3.msg"), "3.msg");
    EXPECT_EQ(Found("4.MSG"), "");
  }
  EXPECT_EQ(directory_reads, 2);
  EXPECT_EQ(path_stats, 9 * 2) << "one stat of each directory on the way, nothing else";
}

// "/", "/tmp" and the like, passed through now and then by names as they
// stand, are not read; a directory asked again and again is read once.
TEST_F(DirectoryIndexTest, NamesAskedForAsTheyStandAreReadOnlyWhenAskedOften) {
  EXPECT_EQ(ResolveDosName(Host("netmail/1.msg")).HostPath, Host("netmail/1.msg"));
  EXPECT_EQ(ResolveDosName(Host("netmail")).Status, NameStatus::kFound);
  EXPECT_EQ(directory_reads, 0);
  EXPECT_EQ(ResolveDosName(Host("netmail/1.MSG")).HostPath, Host("netmail/1.msg"));
  EXPECT_EQ(directory_reads, 1);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ResolveDosName(Host("netmail/2.msg")).HostPath, Host("netmail/2.msg"));
  }
  const int depth = static_cast<int>(platform::SplitComponents(Host("netmail")).size());
  EXPECT_GE(directory_reads, depth) << "every directory on the way is read after a few lookups";
  // The directories above the test's own ("/tmp", say) are shared with tests
  // running beside this one: a change there rightly costs a new reading.
  const int reads = own_reads;
  path_stats = 0;
  EXPECT_EQ(ResolveDosName(Host("netmail/3.msg")).HostPath, Host("netmail/3.msg"));
  EXPECT_EQ(own_reads, reads);
  EXPECT_EQ(path_stats, depth + 1) << "one stat of each directory on the way";
}

// The program's own files: what the file layer creates, empties and deletes
// is known at once and costs no new reading of the directory.
TEST_F(DirectoryIndexTest, OwnCreationsAndDeletionsKeepTheIndex) {
  EXPECT_EQ(Found("4.MSG"), "");
  platform::OpenFile("NETMAIL\\4.MSG", platform::FileMode::kBinary, platform::FileAccess::kWrite, 1,
                     0);
  platform::CloseFile(1);
  EXPECT_EQ(Found("4.MSG"), "4.msg");
  platform::DeleteFile("NETMAIL\\2.MSG");
  EXPECT_EQ(Found("2.MSG"), "");
  platform::OpenFile("NETMAIL\\2.MSG", platform::FileMode::kOutput, platform::FileAccess::kWrite, 1,
                     0);
  platform::CloseFile(1);
  EXPECT_EQ(Found("2.msg"), "2.msg");
  EXPECT_EQ(directory_reads, 2);
  EXPECT_TRUE(Dir.Exists("netmail/4.msg"));
}

struct ForeignChange {
  const char* What;
  std::function<void(const TempDir&)> Change;
  const char* Name;      // looked up afterwards
  const char* Expected;  // host name found, "" for missing
};

// Another program's changes, made behind the file layer's back; some of them
// put the directory's modification time back as it was.
std::vector<ForeignChange> ForeignChanges() {
  const auto keep_time = [](const TempDir& dir, const std::function<void()>& change) {
    struct stat before;
    ASSERT_EQ(stat(dir.Path("netmail").c_str(), &before), 0);
    change();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Path("netmail").c_str(), times, 0), 0);
  };
  return {
      {"created in capitals", [](const TempDir& d) { d.Write("netmail/5.MSG", "x"); }, "5.msg",
       "5.MSG"},
      {"a name that sorts first", [](const TempDir& d) { d.Write("netmail/1.MSG", "x"); }, "1.Msg",
       "1.MSG"},
      {"the exact name made meanwhile", [](const TempDir& d) { d.Write("netmail/1.Msg", "x"); },
       "1.Msg", "1.Msg"},
      {"removed", [](const TempDir& d) { ASSERT_EQ(unlink(d.Path("netmail/2.msg").c_str()), 0); },
       "2.MSG", ""},
      {"removed, time kept",
       [keep_time](const TempDir& d) {
         keep_time(d, [&] { ASSERT_EQ(unlink(d.Path("netmail/3.msg").c_str()), 0); });
       },
       "3.MSG", ""},
      {"created, time kept",
       [keep_time](const TempDir& d) { keep_time(d, [&] { d.Write("netmail/6.msg", "x"); }); },
       "6.MSG", "6.msg"},
      {"renamed",
       [](const TempDir& d) {
         ASSERT_EQ(rename(d.Path("netmail/1.msg").c_str(), d.Path("netmail/7.Msg").c_str()), 0);
       },
       "7.MSG", "7.Msg"},
      {"by a program of its own",
       [](const TempDir& d) {
         ASSERT_EQ(
             std::system(("cd '" + d.Path("netmail") + "' && touch 8.MSG && rm 1.MSG").c_str()), 0);
       },
       "1.MSG", "1.Msg"},
      {"the directory replaced by another",
       [](const TempDir& d) {
         ASSERT_EQ(rename(d.Path("netmail").c_str(), d.Path("old").c_str()), 0);
         d.Write("netmail/9.msg", "x");
       },
       "8.MSG", ""},
  };
}

void RunForeignChanges(const TempDir& dir,
                       const std::function<std::string(const std::string&)>& found) {
  EXPECT_EQ(found("1.MSG"), "1.msg");
  for (const ForeignChange& c : ForeignChanges()) {
    SCOPED_TRACE(c.What);
    c.Change(dir);
    EXPECT_EQ(found(c.Name), c.Expected);
  }
  EXPECT_EQ(found("9.MSG"), "9.msg");
}

TEST_F(DirectoryIndexTest, AnotherProgramsChangesAreSeenAtTheNextLookup) {
  RunForeignChanges(Dir, [this](const std::string& name) { return Found(name); });
}

struct stat frozen_netmail {};
bool netmail_frozen = false;

// The netmail directory's times as they were at the first look, as a file
// system whose clock is too coarse to tell one change from the next has them.
int FrozenTimesStat(const char* path, struct stat* status) {
  const int result = platform::RealHostCalls().stat(path, status);
  const std::string p = path;
  if (result == 0 && p.size() >= 8 && p.compare(p.size() - 8, 8, "/netmail") == 0) {
    if (!netmail_frozen) {
      frozen_netmail = *status;
      netmail_frozen = true;
    }
    status->st_mtim = frozen_netmail.st_mtim;
    status->st_ctim = frozen_netmail.st_ctim;
  }
  return result;
}

TEST_F(DirectoryIndexTest, TheHostsNewsAloneKeepTheIndexWhenTheTimesStandStill) {
  netmail_frozen = false;
  platform::Host.stat = FrozenTimesStat;
  EXPECT_EQ(Found("1.MSG"), "1.msg");
  Dir.Write("netmail/4.MSG", "x");
  ASSERT_EQ(unlink(Host("netmail/2.msg").c_str()), 0);
  ASSERT_EQ(rename(Host("netmail/3.msg").c_str(), Host("netmail/5.msg").c_str()), 0);
  EXPECT_EQ(Found("4.msg"), "4.MSG");
  EXPECT_EQ(Found("2.MSG"), "");
  EXPECT_EQ(Found("3.MSG"), "");
  EXPECT_EQ(Found("5.MSG"), "5.msg");
}

// The netmail directory's times as an old, settled directory has them.
int OldTimesStat(const char* path, struct stat* status) {
  const int result = platform::RealHostCalls().stat(path, status);
  const std::string p = path;
  if (result == 0 && p.size() >= 8 && p.compare(p.size() - 8, 8, "/netmail") == 0) {
    status->st_mtim = timespec{1000000000, 0};
    status->st_ctim = timespec{1000000000, 0};
  }
  return result;
}

// With neither news nor moving times, the file layer's own word is all the
// index hears of the program's changes.
TEST_F(DirectoryIndexTest, TheFileLayerTellsTheIndexOfItsOwnChanges) {
  platform::Host.inotify_init1 = RefusedInotify;
  platform::Host.stat = OldTimesStat;
  EXPECT_EQ(Found("1.MSG"), "1.msg");
  platform::OpenFile("NETMAIL\\4.MSG", platform::FileMode::kOutput, platform::FileAccess::kWrite, 1,
                     0);
  platform::CloseFile(1);
  EXPECT_EQ(Found("4.MSG"), "4.msg");
  platform::DeleteFile("NETMAIL\\2.MSG");
  EXPECT_EQ(Found("2.MSG"), "");
  ASSERT_EQ(rename(Host("netmail/3.msg").c_str(), Host("netmail/5.Msg").c_str()), 0);
  platform::NoteEntryRenamed(Host("netmail/3.msg"), Host("netmail/5.Msg"));
  EXPECT_EQ(Found("3.MSG"), "");
  EXPECT_EQ(Found("5.MSG"), "5.Msg");
  EXPECT_EQ(netmail_reads, 1);
}

// Without news from the host the directory's times decide. A change within
// the clock tick of the last reading leaves them as they were, so such a
// reading is not trusted; the changes here follow their lookups at once.
TEST_F(DirectoryIndexTest, WithoutNewsFromTheHostTheTimesDecide) {
  platform::Host.inotify_init1 = RefusedInotify;
  RunForeignChanges(Dir, [this](const std::string& name) { return Found(name); });
  for (int n = 10; n < 60; ++n) {
    const std::string name = std::to_string(n) + ".MSG";
    EXPECT_EQ(Found(name), "");
    Dir.Write("netmail/" + std::to_string(n) + ".msg", "x");
    EXPECT_EQ(Found(name), std::to_string(n) + ".msg");
  }
}

int watches_added = 0, watches_taken_off = 0;

int CountedAddWatch(int fd, const char* path, uint32_t mask) {
  ++watches_added;
  return platform::RealHostCalls().inotify_add_watch(fd, path, mask);
}

int CountedRmWatch(int fd, int watch) {
  ++watches_taken_off;
  return platform::RealHostCalls().inotify_rm_watch(fd, watch);
}

// Once the watches are off, a directory read before is read again for every
// lookup, so another program's changes are still seen; no watch is set again.
TEST_F(DirectoryIndexTest, AfterTheWatchesAreTakenOffTheTimesDecide) {
  watches_added = watches_taken_off = 0;
  platform::Host.inotify_add_watch = CountedAddWatch;
  platform::Host.inotify_rm_watch = CountedRmWatch;
  EXPECT_EQ(Found("1.MSG"), "1.msg");
  ASSERT_GT(watches_added, 0);
  const int added = watches_added;
  platform::StopWatchingDirectories();
  EXPECT_EQ(watches_taken_off, added);
  Dir.Write("netmail/4.msg", "x");  // before the next look, unheard of
  const int reads = netmail_reads;
  EXPECT_EQ(Found("4.MSG"), "4.msg");
  EXPECT_EQ(Found("1.MSG"), "1.msg");
  EXPECT_EQ(netmail_reads, reads + 2);
  RunForeignChanges(Dir, [this](const std::string& name) { return Found(name); });
  for (int n = 10; n < 30; ++n) {
    const std::string name = std::to_string(n) + ".MSG";
    EXPECT_EQ(Found(name), "");
    Dir.Write("netmail/" + std::to_string(n) + ".msg", "x");
    EXPECT_EQ(Found(name), std::to_string(n) + ".msg");
  }
  EXPECT_EQ(watches_added, added);
}

ssize_t BrokenEvents(int, void*, size_t) {
  errno = EIO;
  return -1;
}

TEST_F(DirectoryIndexTest, NewsThatCannotBeReadLeaveTheTimesToDecide) {
  EXPECT_EQ(Found("1.MSG"), "1.msg");
  Dir.Write("netmail/4.MSG", "x");
  platform::Host.read_events = BrokenEvents;
  EXPECT_EQ(Found("4.msg"), "4.MSG");
  ASSERT_EQ(unlink(Host("netmail/4.MSG").c_str()), 0);
  EXPECT_EQ(Found("4.msg"), "");
}

DIR* NetmailUnreadable(const char* path) {
  const std::string p = path;
  if (p.size() >= 8 && p.compare(p.size() - 8, 8, "/netmail") == 0) {
    errno = EACCES;
    return nullptr;
  }
  return platform::RealHostCalls().opendir(path);
}

// A directory that may be searched but not read: only exact names are found.
TEST_F(DirectoryIndexTest, AnUnreadableDirectoryFindsExactNamesOnly) {
  Dir.Write("netmail/ABC.MSG", "x");
  EXPECT_EQ(Found("ABC.MSG"), "ABC.MSG");
  platform::ForgetDirectoryIndexes();
  platform::Host.opendir = NetmailUnreadable;
  EXPECT_EQ(Found("ABC.MSG"), "ABC.MSG");
  EXPECT_EQ(Found("abc.msg"), "");
  EXPECT_EQ(ResolveDosName("NETMAIL\\abc.msg").HostPath, Host("netmail/abc.msg"));
}

// A child that forks off without a new program shares the queue of news with
// its parent; neither may lose the other's.
TEST_F(DirectoryIndexTest, AForkedChildTakesNoNewsFromItsParent) {
  EXPECT_EQ(Found("1.MSG"), "1.msg");
  Dir.Write("netmail/4.MSG", "x");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool right = Found("4.msg") == "4.MSG";
    Dir.Write("netmail/5.MSG", "x");
    _exit(right && Found("5.msg") == "5.MSG" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Found("4.msg"), "4.MSG");
  EXPECT_EQ(Found("5.msg"), "5.MSG");
}

}  // namespace

}  // namespace tarn
