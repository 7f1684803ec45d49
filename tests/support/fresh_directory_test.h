// A fixture for tests of the file layer: each test runs in a fresh current
// directory with no file open and no drive mapped, and leaves the process
// as it found it (the directory it started in, every file closed, no drive).
#ifndef TARN_TESTS_SUPPORT_FRESH_DIRECTORY_TEST_H_
#define TARN_TESTS_SUPPORT_FRESH_DIRECTORY_TEST_H_

#include <gtest/gtest.h>

#include <string>

#include "tarn/tests/support/temp_dir.h"

class FreshDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file of the fresh directory, written or read whole.
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;

  TempDir Dir;
  std::string Saved;  // the directory the test started in; "" until SetUp ran
};

#endif  // TARN_TESTS_SUPPORT_FRESH_DIRECTORY_TEST_H_
