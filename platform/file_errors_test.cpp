#include "platform/file_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dos_files.h"
#include "platform/host_calls.h"
#include "tests/support/fresh_directory_test.h"

namespace tarn {

namespace {

// Every write finds the disk full, so the first PutBytes raises the error
// whose undoing the tests watch.
class FileErrorsTest : public FreshDirectoryTest {
 protected:
  void SetUp() override {
    FreshDirectoryTest::SetUp();
    platform::OpenFile("data.bin", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                       0);
    platform::Host.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
  }
  void TearDown() override {
    platform::SetFileErrorCleanup(nullptr);
    platform::Host = platform::RealHostCalls();
    FreshDirectoryTest::TearDown();
  }
  static void FailAWrite() {
    const uint8_t byte = 1;
    platform::PutBytes(1, 1, &byte, 1);
  }
};

std::string undo_log;
void UndoWithSecondFailure() {
  undo_log += "undo;";
  platform::SetCleanupStep("putting back the flags");
  platform::RaiseFileError(platform::FileError::kDeviceError, "email.dat");
}
void QuietUndo() {
  platform::SetCleanupOutcome(" (undone)");
}

// Three steps, of which the first two fail; kept where it stands across the
// entries, as a cleanup that goes on after a failure must.
int next_step = 0;
void UndoGoingOnAfterFailures() {
  while (next_step < 3) {
    const int step = next_step++;
    undo_log += "step " + std::to_string(step) + ";";
    platform::SetCleanupStep("step " + std::to_string(step));
    if (step < 2)
      platform::RaiseFileError(platform::FileError::kDeviceError, "f" + std::to_string(step));
  }
  platform::SetCleanupOutcome("; left so: " + undo_log);
}

// A cleanup that fails at every entry would be entered again for ever.
void UndoFailingAtEveryEntry() {
  platform::SetCleanupStep("again");
  platform::RaiseFileError(platform::FileError::kDeviceError, "g");
}

// What an entry had to say before it failed is not said: the entry after it
// speaks for what is left.
int entries = 0;
void UndoSayingThenFailing() {
  if (++entries == 1) {
    platform::SetCleanupOutcome("; all mended");
    platform::SetCleanupStep("the last step");
    platform::RaiseFileError(platform::FileError::kDeviceError, "h");
  }
}

// The undoing after a file error runs once; when it fails too, the one
// line says what was left undone.
TEST_F(FileErrorsTest, AFileErrorRunsTheUndoingAndOneLineTellsOfBothFailures) {
  platform::SetFileErrorCleanup(QuietUndo);
  EXPECT_EXIT(FailAWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin \\(undone\\)\n$");
  platform::SetFileErrorCleanup(UndoWithSecondFailure);
  EXPECT_EXIT(FailAWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin; putting back the flags failed too: Device I/O "
              "error: email\\.dat\n$");
}

// A cleanup that may go on after one of its steps failed is entered again
// and takes its next steps; the one line names every failure, then what the
// cleanup says is left.
TEST_F(FileErrorsTest, AnUndoingThatGoesOnAfterAFailedStepTakesItsOtherSteps) {
  platform::SetFileErrorCleanup(UndoGoingOnAfterFailures, platform::CleanupAfterFailure::kNextStep);
  EXPECT_EXIT(FailAWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin; step 0 failed too: Device I/O error: f0; step 1 "
              "failed too: Device I/O error: f1; left so: step 0;step 1;step 2;\n$");
  platform::SetFileErrorCleanup(UndoFailingAtEveryEntry, platform::CleanupAfterFailure::kNextStep);
  EXPECT_EXIT(FailAWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin(; again failed too: Device I/O error: g){15}\n$");
  platform::SetFileErrorCleanup(UndoSayingThenFailing, platform::CleanupAfterFailure::kNextStep);
  EXPECT_EXIT(FailAWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin; the last step failed too: Device I/O error: h\n$");
}

}  // namespace

}  // namespace tarn
