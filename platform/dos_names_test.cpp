/*
 * Checks how DOS names, drive letters and the current directory resolve on a real directory tree.
 * The fixture builds a small tree in a temporary directory and makes it the process's current
 * directory; each test then resolves names or changes drive and compares host paths. Drive roots
 * and the current directory belong to the whole process, so the fixture clears the roots before
 * and after each test and goes back to the directory it started in. Tests that turn on the current
 * directory set it before mapping a drive, as mapping can make that drive current.
 */
#include "tarn/platform/dos_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace {

using platform::NameStatus;
using platform::ResolveDosName;

struct NameCase {
  const char* DosName;
  // Compared in every row, whereas a null HostPath leaves the path unchecked, as for kPathNotFound
  // and kDriveNotMapped.
  NameStatus Status;
  const char* HostPath;  // relative to the test directory ("" for the directory itself)
};

// A small drive: Tarn/Data/define.net, Tarn/Data/USERFILE.DAT, Tarn/Mail/
// and a work directory beside it; the test runs in the drive's root.
class DosNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearDriveRoots();
    // Must be read before the chdir below, or TearDown would have no way back.
    Saved = platform::HostCurrentDirectory();
    Dir.Write("Tarn/Data/define.net", "x");
    Dir.Write("Tarn/Data/USERFILE.DAT", "x");
    Dir.MakeDirectory("Tarn/Mail");
    Dir.MakeDirectory("work");
    ASSERT_EQ(chdir(Dir.path().c_str()), 0);
  }
  void TearDown() override {
    // Leaves the temporary directory while it still exists: Dir is destroyed with the fixture,
    // after TearDown.
    EXPECT_EQ(chdir(Saved.c_str()), 0);
    platform::ClearDriveRoots();
  }
  std::string Host(const std::string& relative) const { return Dir.Path(relative); }
  // Each name resolves with its status and, where the case names one, to its host path.
  void ExpectResolved(const std::vector<NameCase>& cases) const {
    for (const NameCase& c : cases) {
      // Names the row in a failure message, since all rows share the same two checks.
      SCOPED_TRACE(c.DosName);
      const platform::ResolvedName r = ResolveDosName(c.DosName);
      EXPECT_EQ(r.Status, c.Status);
      if (c.HostPath != nullptr) {
        EXPECT_EQ(r.HostPath, Host(c.HostPath));
      }
    }
  }

  TempDir Dir;
  std::string Saved;
};

TEST_F(DosNamesTest, RelativeNamesIgnoreLetterCaseAndEitherSeparator) {
  // Directories that exist keep their host spelling and only a new last component is lowered:
  // TARN\DATA\NEW.TXT gives Tarn/Data/new.txt. A trailing backslash is accepted after a directory
  // but not after a file, hence kPathNotFound for DEFINE.NET\.
  const std::vector<NameCase> cases = {
      {"Tarn/Data/define.net", NameStatus::kFound, "Tarn/Data/define.net"},
      {"TARN\\DATA\\DEFINE.NET", NameStatus::kFound, "Tarn/Data/define.net"},
      {"tarn/DATA\\userfile.dat", NameStatus::kFound, "Tarn/Data/USERFILE.DAT"},
      {"tarn\\\\data\\", NameStatus::kFound, "Tarn/Data"},
      {"TARN\\.\\MAIL\\..\\DATA\\Define.Net", NameStatus::kFound, "Tarn/Data/define.net"},
      {".", NameStatus::kFound, ""},
      {"TARN\\DATA\\NEW.TXT", NameStatus::kMissing, "Tarn/Data/new.txt"},
      {"TARN\\MAIL\\EMAIL.DAT", NameStatus::kMissing, "Tarn/Mail/email.dat"},
      {"TARN\\NOPE\\EMAIL.DAT", NameStatus::kPathNotFound, nullptr},
      {"TARN\\DATA\\DEFINE.NET\\X", NameStatus::kPathNotFound, nullptr},
      {"TARN\\DATA\\DEFINE.NET\\", NameStatus::kPathNotFound, nullptr},
  };
  ExpectResolved(cases);
}

// With Mail, mail and MAIL side by side, mAIL has no exact match. MAIL comes first: 'M' (0x4D)
// sorts before 'm' (0x6D), and 'A' (0x41) before the 'a' (0x61) of Mail.
TEST_F(DosNamesTest, ExactNameWinsElseTheFirstInByteOrder) {
  Dir.MakeDirectory("Tarn/mail");
  Dir.MakeDirectory("Tarn/MAIL");
  EXPECT_EQ(ResolveDosName("tarn\\mail").HostPath, Host("Tarn/mail"));
  EXPECT_EQ(ResolveDosName("tarn\\Mail").HostPath, Host("Tarn/Mail"));
  EXPECT_EQ(ResolveDosName("tarn\\mAIL").HostPath, Host("Tarn/MAIL")) << "'M' < 'm'";
}

// Changes within one tick of the file system's clock leave the directory's
// modification time as it was; the lookup must not be fooled by that.
TEST_F(DosNamesTest, LookupsFollowChangesThatKeepTheDirectorysTime) {
  const std::string data = Host("Tarn/Data");
  struct stat before;
  ASSERT_EQ(stat(data.c_str(), &before), 0);
  // Puts back the times read at the start, so each change below leaves the same modification time
  // on the directory.
  const auto keep_time = [&] {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, data.c_str(), times, 0), 0);
  };
  // Looks the name up once before any change, so that a result remembered from here would show as
  // stale below.
  EXPECT_EQ(ResolveDosName("TARN\\DATA\\DEFINE.NET").HostPath, Host("Tarn/Data/define.net"));

  ASSERT_EQ(unlink(Host("Tarn/Data/define.net").c_str()), 0);
  keep_time();
  const platform::ResolvedName gone = ResolveDosName("TARN\\DATA\\DEFINE.NET");
  // The status tells the deletion apart: the lowered name for a new file, define.net, is spelt
  // just like the deleted one.
  EXPECT_EQ(gone.Status, NameStatus::kMissing);
  EXPECT_EQ(gone.HostPath, Host("Tarn/Data/define.net"));

  Dir.Write("Tarn/Data/Define.Net", "x");
  keep_time();
  EXPECT_EQ(ResolveDosName("TARN\\DATA\\DEFINE.NET").HostPath, Host("Tarn/Data/Define.Net"));
  Dir.Write("Tarn/Data/DEFINE.NET", "x");
  keep_time();
  EXPECT_EQ(ResolveDosName("TARN\\DATA\\DEFINE.NET").HostPath, Host("Tarn/Data/DEFINE.NET"))
      << "an exact match made meanwhile wins";
}

TEST_F(DosNamesTest, NativeAbsoluteNames) {
  // Host leaves the temporary directory's own path as it is; only the part below it differs in
  // case.
  const platform::ResolvedName r = ResolveDosName(Host("TARN/data/Define.net"));
  EXPECT_EQ(r.Status, NameStatus::kFound);
  EXPECT_EQ(r.HostPath, Host("Tarn/Data/define.net"));
  EXPECT_EQ(ResolveDosName("/").HostPath, "/");
}

TEST_F(DosNamesTest, DriveLettersMapToHostDirectories) {
  // Moves out of the tree first, so the names must resolve through the drive letter and not
  // through the current directory.
  ASSERT_EQ(chdir("/"), 0);
  platform::SetDriveRoot('c', Dir.path());
  EXPECT_EQ(platform::DriveRoot('C'), Dir.path());
  EXPECT_EQ(platform::DriveRoot('D'), "");
  const std::vector<NameCase> cases = {
      {"C:\\TARN\\DATA\\DEFINE.NET", NameStatus::kFound, "Tarn/Data/define.net"},
      {"c:/tarn/data", NameStatus::kFound, "Tarn/Data"},
      {"C:\\", NameStatus::kFound, ""},
      {"C:\\..\\..\\TARN", NameStatus::kFound, "Tarn"},  // ".." stops at the drive's root
      {"C:\\TARN\\NEW.TXT", NameStatus::kMissing, "Tarn/new.txt"},
      {"D:\\TARN", NameStatus::kDriveNotMapped, nullptr},
  };
  ExpectResolved(cases);
  platform::ClearDriveRoots();
  EXPECT_EQ(ResolveDosName("C:\\TARN").Status, NameStatus::kDriveNotMapped);
}

TEST_F(DosNamesTest, MappingTheDriveWeAreOnMakesItCurrent) {
  // The process is already below the root when C is mapped, so C: without a backslash must start
  // in Tarn/Data, not at the root.
  ASSERT_EQ(chdir(Host("Tarn/Data").c_str()), 0);
  platform::SetDriveRoot('C', Dir.path());
  EXPECT_EQ(platform::CurrentDrive(), 'C');
  EXPECT_EQ(ResolveDosName("C:define.net").HostPath, Host("Tarn/Data/define.net"));
  EXPECT_EQ(ResolveDosName("\\TARN\\MAIL").HostPath, Host("Tarn/Mail"));

  // A drive that does not hold the current directory leaves C current.
  TempDir other;
  platform::SetDriveRoot('D', other.path());
  EXPECT_EQ(platform::CurrentDrive(), 'C');
}

TEST_F(DosNamesTest, NoDriveBeforeOneIsMapped) {
  EXPECT_EQ(platform::CurrentDrive(), 0);
  EXPECT_EQ(ResolveDosName("\\").HostPath, "/") << "a leading backslash is the host's root";
}

TEST_F(DosNamesTest, ChangeCurrentDirectoryChangesTheProcesssDirectory) {
  platform::SetDriveRoot('C', Dir.path());
  ASSERT_TRUE(platform::ChangeCurrentDirectory("C:\\TARN\\DATA"));
  EXPECT_EQ(platform::HostCurrentDirectory(), Host("Tarn/Data"));
  EXPECT_EQ(platform::CurrentDrive(), 'C');
  EXPECT_EQ(ResolveDosName("DEFINE.NET").HostPath, Host("Tarn/Data/define.net"));

  // Relative to Tarn/Data: up to Tarn, then mail finds Mail without regard to case.
  ASSERT_TRUE(platform::ChangeCurrentDirectory("..\\mail"));
  EXPECT_EQ(platform::HostCurrentDirectory(), Host("Tarn/Mail"));

  // A child process starts where the program is.
  ASSERT_EQ(std::system("pwd > here.txt"), 0);
  // The shell creates here.txt in its own current directory, so both the file's place and its text
  // show where the child started.
  EXPECT_EQ(Dir.Read("Tarn/Mail/here.txt"), Host("Tarn/Mail") + "\n");
}

TEST_F(DosNamesTest, ChangeCurrentDirectoryRefusesWhatIsNoDirectory) {
  platform::SetDriveRoot('C', Dir.path());
  ASSERT_TRUE(platform::ChangeCurrentDirectory("C:\\TARN"));
  // In turn: a missing last component, an unmapped drive, a file in place of a directory, and a
  // missing directory on the way. The last two start from Tarn.
  for (const char* bad : {"C:\\NOPE", "D:\\TARN", "DATA\\DEFINE.NET", "NOPE\\DATA"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(platform::ChangeCurrentDirectory(bad));
    EXPECT_EQ(platform::HostCurrentDirectory(), Host("Tarn"));
    EXPECT_EQ(platform::CurrentDrive(), 'C');
  }
}

TEST_F(DosNamesTest, EachDriveKeepsItsOwnCurrentDirectory) {
  TempDir d_drive;
  d_drive.MakeDirectory("Work");
  platform::SetDriveRoot('C', Dir.path());
  platform::SetDriveRoot('D', d_drive.path());
  ASSERT_TRUE(platform::ChangeCurrentDirectory("C:\\TARN"));
  ASSERT_TRUE(platform::ChangeCurrentDirectory("D:\\WORK"));
  EXPECT_EQ(platform::CurrentDrive(), 'D');
  // D is current here, yet C still remembers Tarn from the earlier change.
  EXPECT_EQ(ResolveDosName("C:DATA\\DEFINE.NET").HostPath, Host("Tarn/Data/define.net"))
      << "a drive without a backslash starts in that drive's current directory";

  ASSERT_TRUE(platform::SelectDrive('c'));
  EXPECT_EQ(platform::CurrentDrive(), 'C');
  EXPECT_EQ(platform::HostCurrentDirectory(), Host("Tarn"));
  ASSERT_TRUE(platform::SelectDrive('D'));
  EXPECT_EQ(platform::HostCurrentDirectory(), d_drive.Path("Work"));
  // E has no root, so the call fails and D stays current.
  EXPECT_FALSE(platform::SelectDrive('E'));
  EXPECT_EQ(platform::CurrentDrive(), 'D');
}

TEST_F(DosNamesTest, ANativeDirectoryOutsideEveryDriveLeavesNoDriveCurrent) {
  // The root is Tarn, not the whole tree, so that work lies outside the drive.
  platform::SetDriveRoot('C', Host("Tarn"));
  ASSERT_TRUE(platform::ChangeCurrentDirectory("C:\\DATA"));
  ASSERT_TRUE(platform::ChangeCurrentDirectory(Host("work")));
  EXPECT_EQ(platform::CurrentDrive(), 0);
  ASSERT_TRUE(platform::ChangeCurrentDirectory(Host("Tarn/Mail")));
  EXPECT_EQ(platform::CurrentDrive(), 'C');
  // A native path inside the root also moves the drive's own directory: had C kept Tarn/Data, this
  // would give Tarn/Data/email.dat.
  EXPECT_EQ(ResolveDosName("C:EMAIL.DAT").HostPath, Host("Tarn/Mail/email.dat"));
}

}  // namespace

}  // namespace tarn
