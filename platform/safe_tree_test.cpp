#include "tarn/platform/safe_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tarn/platform/console.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace {

namespace fs = std::filesystem;

// Whether the directories above `path` would pass for the tester's own uid.
bool TrustedAbove(const std::string& path) {
  for (fs::path p = fs::path(path).parent_path();; p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;
    const bool owner = st.st_uid == 0 || st.st_uid == geteuid();
    const bool others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!owner || (others && !(st.st_uid == 0 && (st.st_mode & S_ISVTX)))) return false;
    if (p == p.root_path()) return true;
  }
}

// Trees in a temporary directory of the tester's, checked as a root run
// that works as the tester.
class SafeTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TrustedAbove(Dir.path())) {
      GTEST_SKIP() << "a directory above " << Dir.path()
                   << " may be written by others; set TMPDIR to one that may not (/tmp)";
    }
    Dir.MakeDirectory("main/data");
    Dir.Write("main/data/userfile.dat", "u");
    ::chmod(Dir.Path("main").c_str(), 0755);
    ::chmod(Dir.Path("main/data").c_str(), 0700);
    platform::CheckTreesAsRootRunOf(geteuid());
  }
  void TearDown() override { platform::StopCheckingTreesForTesting(); }
  // The walk to `path` ends the program with the one line that names
  // `directory` and its mode.
  void ExpectRefused(const std::string& path, const std::string& directory, const char* mode) {
    const std::string screen = ScreenDir.Path("screen.txt");
    EXPECT_EXIT(
        {
          const int fd = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          platform::InitConsoleForTesting(platform::ConsoleKind::kPlain, fd);
          platform::RequireSafeTree(path);
        },
        ::testing::ExitedWithCode(1), "");
    const std::string line = ScreenDir.Read("screen.txt");
    EXPECT_TRUE(std::regex_match(
        line, std::regex("\\*\\*\\* Fatal Error - Unsafe directory " + directory +
                         ": owner [^,]*, mode " + mode +
                         "; as root, tpurg works only in directories that root( or [^ ]+ "
                         "\\(uid [0-9]+\\))? owns and no one else can write \\*\\*\\*\n")))
        << line;
  }
  TempDir Dir;
  TempDir ScreenDir;
};

TEST_F(SafeTreeTest, ATreeNoOneElseCanWritePasses) {
  platform::RequireSafeTree(Dir.Path("main/data/userfile.dat"));
  platform::RequireSafeTree(Dir.Path("main/data/not/yet/there.dat"));
  platform::RequireSafeTree(Dir.Path("main/./data/../data"));
  SUCCEED();
}

TEST_F(SafeTreeTest, ADirectoryOthersCanWriteIsRefused) {
  for (const mode_t mode : {0775, 0757, 0770, 01777}) {
    if (mode == 01777 && geteuid() == 0) continue;  // root's sticky directory passes, below
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(Dir.Path("main/data").c_str(), mode), 0);
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    ExpectRefused(Dir.Path("main/data/userfile.dat"), Dir.Path("main/data"), text);
  }
}

// A link is followed: the directories it leads through count as well.
TEST_F(SafeTreeTest, TheDirectoriesALinkLeadsThroughAreLookedAt) {
  Dir.MakeDirectory("open/disk");
  Dir.Write("open/disk/userfile.dat", "u");
  ASSERT_EQ(::chmod(Dir.Path("open").c_str(), 0777), 0);
  fs::remove(Dir.Path("main/data/userfile.dat"));
  fs::create_symlink("../../open/disk/userfile.dat", Dir.Path("main/data/userfile.dat"));
  ExpectRefused(Dir.Path("main/data/userfile.dat"), Dir.Path("open"), "0777");
  fs::create_symlink(Dir.Path("open/disk"), Dir.Path("main/disk"));
  ExpectRefused(Dir.Path("main/disk"), Dir.Path("open"), "0777");
  // Once the directory is safe, so is the link.
  ASSERT_EQ(::chmod(Dir.Path("open").c_str(), 0755), 0);
  platform::RequireSafeTree(Dir.Path("main/data/userfile.dat"));
  platform::RequireSafeTree(Dir.Path("main/disk/userfile.dat"));
}

// Only root's own sticky directory passes, and only root or the user the
// run works as may own a directory.
TEST_F(SafeTreeTest, RootsStickyDirectoryPassesAndOtherOwnersDoNot) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no directory of root's or another's can be made";
  ASSERT_EQ(::chmod(Dir.Path("main").c_str(), 01777), 0);
  platform::RequireSafeTree(Dir.Path("main/data/userfile.dat"));
  ASSERT_EQ(::chmod(Dir.Path("main").c_str(), 0755), 0);
  ASSERT_EQ(::chown(Dir.Path("main/data").c_str(), 65534, 65534), 0);
  ExpectRefused(Dir.Path("main/data/userfile.dat"), Dir.Path("main/data"), "0700");
  platform::CheckTreesAsRootRunOf(65534);  // the run works as the owner
  platform::RequireSafeTree(Dir.Path("main/data/userfile.dat"));
}

// A run that was not started as root checks nothing.
TEST_F(SafeTreeTest, NothingIsCheckedWithoutARootRun) {
  ASSERT_EQ(::chmod(Dir.Path("main/data").c_str(), 0777), 0);
  platform::StopCheckingTreesForTesting();
  platform::RequireSafeTree(Dir.Path("main/data/userfile.dat"));
  SUCCEED();
}

}  // namespace

}  // namespace tarn
