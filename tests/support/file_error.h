// Expecting the one line a file error ends the program with.
#ifndef TARN_TESTS_SUPPORT_FILE_ERROR_H_
#define TARN_TESTS_SUPPORT_FILE_ERROR_H_

#include <gtest/gtest.h>

#include <string>

#include "tarn/platform/program_end.h"

// A literal text as a regular expression: every character that means
// something to one is escaped.
std::string Literally(const std::string& text);

// "tpurg: <words>: <name>" and the line's end, exactly, as a regular expression.
std::string FileErrorLine(const std::string& words, const std::string& name);

// The statement must end the program with the file-error status after
// printing exactly that line.
#define TPURG_EXPECT_FILE_ERROR(statement, words, name)                               \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(::tarn::platform::kExitFileError), \
              FileErrorLine(words, name))

#endif  // TARN_TESTS_SUPPORT_FILE_ERROR_H_
