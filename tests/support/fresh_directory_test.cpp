/*
 * Moves the process into a temporary directory for a test and back again, and gives the test plain
 * stream access to files there, apart from the file layer. SetUp records the starting directory
 * before it changes it; TearDown uses that record both to return and to tell whether SetUp ran.
 */
#include "tarn/tests/support/fresh_directory_test.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"

using namespace tarn;

void FreshDirectoryTest::SetUp() {
  platform::CloseAllFiles();
  platform::ClearDriveRoots();
  Saved = platform::HostCurrentDirectory();
  ASSERT_EQ(chdir(Dir.path().c_str()), 0);
}

void FreshDirectoryTest::TearDown() {
  if (Saved.empty()) return;  // skipped before SetUp
  platform::CloseAllFiles();
  EXPECT_EQ(chdir(Saved.c_str()), 0);
  platform::ClearDriveRoots();
}

void FreshDirectoryTest::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(Dir.path() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string FreshDirectoryTest::ReadFile(const std::string& name) const {
  std::ifstream in(Dir.path() + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
