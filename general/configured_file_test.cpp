/*
 * Checks how a configured directory and a file name are joined. The functions read the global
 * Shared.PathsRecord, so each test clears it and sets its fields before asking for a name.
 */
#include "tarn/general/configured_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

struct NameCase {
  const char* Path;  // as syspaths.cfg holds it, blank-padded to 40 by SetField
  const char* Name;
};

TEST(ConfiguredFileTest, PathLosesTrailingBlanksAndOneBackslash) {
  const std::vector<NameCase> cases = {
      {"C:\\TARN\\DATA", "C:\\TARN\\DATA\\userfile.dat"},
      {"C:\\TARN\\DATA\\", "C:\\TARN\\DATA\\userfile.dat"},
      {"C:\\TARN\\DATA\\   ", "C:\\TARN\\DATA\\userfile.dat"},
      {"C:\\TARN\\DATA\\\\", "C:\\TARN\\DATA\\\\userfile.dat"},  // only the last one goes
      {"C:\\", "C:\\userfile.dat"},
      {"", "\\userfile.dat"},
      {"  D:\\MAIL", "  D:\\MAIL\\userfile.dat"},  // leading blanks stay
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.Path);
    // Shared outlives each row, so the record is cleared to start every case from the same state.
    Shared.PathsRecord.Clear();
    SetField(Shared.PathsRecord, paths_record::kDataDirectory, c.Path);
    EXPECT_EQ(ConfiguredFileName(paths_record::kDataDirectory, "userfile.dat"), c.Name);
    const std::string name = c.Name;
    EXPECT_EQ(ConfiguredDirectory(paths_record::kDataDirectory),
              name.substr(0, name.size() - std::string("\\userfile.dat").size()));
  }
}

TEST(ConfiguredFileTest, EachPathIsReadFromItsOwnField) {
  Shared.PathsRecord.Clear();
  // Three different directories are set together, so reading the wrong field would show in the
  // name.
  SetField(Shared.PathsRecord, paths_record::kMainDirectory, "C:\\TARN");
  SetField(Shared.PathsRecord, paths_record::kDataDirectory, "C:\\TARN\\DATA");
  SetField(Shared.PathsRecord, paths_record::kMailDirectory, "C:\\TARN\\MAIL\\");
  EXPECT_EQ(ConfiguredFileName(paths_record::kMainDirectory, "tpurg.txt"), "C:\\TARN\\tpurg.txt");
  EXPECT_EQ(ConfiguredFileName(paths_record::kDataDirectory, "net.0"), "C:\\TARN\\DATA\\net.0");
  EXPECT_EQ(ConfiguredFileName(paths_record::kMailDirectory, "email.dat"),
            "C:\\TARN\\MAIL\\email.dat");
  // Leaves no paths behind in the global record for tests that run later in the same process.
  Shared.PathsRecord.Clear();
}

}  // namespace

}  // namespace tarn
