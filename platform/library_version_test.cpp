#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tarn/version.h"

namespace tarn {
namespace {

// The string is the three numbers the macros give, as the project's version writes them
// (the patch with its two digits), and the archives report the headers' version.
TEST(LibraryVersion, StringAndNumbersAreOneVersion) {
  std::string version = TARN_VERSION_STRING;
  char patch[8];
  std::snprintf(patch, sizeof patch, "%02d", TARN_VERSION_PATCH);
  EXPECT_EQ(version, std::to_string(TARN_VERSION_MAJOR) + "." + std::to_string(TARN_VERSION_MINOR) +
                         "." + patch);
  EXPECT_STREQ(LibraryVersion(), TARN_VERSION_STRING);
}

}  // namespace
}  // namespace tarn
