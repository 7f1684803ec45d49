/*
 * Builds the anchored pattern that TPURG_EXPECT_FILE_ERROR matches standard error against, with
 * dots and backslashes in names matching only themselves.
 */
#include "tarn/tests/support/file_error.h"

std::string Literally(const std::string& text) {
  std::string re;
  for (char c : text) {
    if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re;
}

std::string FileErrorLine(const std::string& words, const std::string& name) {
  return "^" + Literally("tpurg: " + words + ": " + name) + "\n$";
}
