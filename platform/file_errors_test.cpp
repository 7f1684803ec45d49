#include "tarn/platform/file_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tarn/platform/dos_files.h"
#include "tarn/platform/host_calls.h"
#include "tarn/tests/support/fresh_directory_test.h"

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

// A plan's steps: each notes itself in the log, and fails when the log
// says so, by the step's number.
std::string failing_steps;
void Step(void* context) {
  const int step = *static_cast<int*>(context);
  ++*static_cast<int*>(context);
  undo_log += "step " + std::to_string(step) + ";";
  if (failing_steps.find(std::to_string(step)) != std::string::npos) {
    platform::RaiseFileError(platform::FileError::kDeviceError, "f" + std::to_string(step));
  }
}
void QuietStep(void* context) {
  ++*static_cast<int*>(context);
}
bool AfterStep1Done(const void*, const platform::StepOutcome* before) {
  return before[1] == platform::StepOutcome::kDone;
}
std::string Outcomes(const void*, const platform::StepOutcome* outcomes) {
  std::string text = "; left so: " + undo_log;
  for (int i = 0; i < 4; ++i) {
    text += outcomes[i] == platform::StepOutcome::kDone     ? " done"
            : outcomes[i] == platform::StepOutcome::kFailed ? " failed"
                                                            : " passed over";
  }
  return text;
}
int step_number = 0;
void Begin(void* context) {
  *static_cast<int*>(context) = 0;
  undo_log = "begun;";
}
constexpr platform::CleanupStep kSteps[] = {
    {"step 0", Step},
    {"step 1", Step},
    {"step 2", Step},
    {"step 3", QuietStep, AfterStep1Done},
};
platform::CleanupPlan Plan() {
  return {.Context = &step_number,
          .Begin = Begin,
          .Steps = kSteps,
          .StepCount = 4,
          .Account = Outcomes};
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

// A plan goes on past a failed step with the next one, and never returns
// to the one that failed; the one line names every failure, then the
// account the plan gives of its steps' outcomes. A step whose precondition
// wants an earlier step done is passed over when that step failed.
TEST_F(FileErrorsTest, AnUndoingThatGoesOnAfterAFailedStepTakesItsOtherSteps) {
  failing_steps = "01";
  platform::SetFileErrorCleanup(Plan());
  EXPECT_EXIT(FailAWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin; step 0 failed too: Device I/O error: f0; step 1 "
              "failed too: Device I/O error: f1; left so: begun;step 0;step 1;step 2; failed "
              "failed done passed over\n$");
  // Every step fails: each is named once, and the account still ends the line.
  failing_steps = "012";
  EXPECT_EXIT(FailAWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin; step 0 failed too: Device I/O error: f0; step 1 "
              "failed too: Device I/O error: f1; step 2 failed too: Device I/O error: f2; left "
              "so: begun;step 0;step 1;step 2; failed failed failed passed over\n$");
  // Nothing fails: the steps run once each, in order.
  failing_steps = "";
  EXPECT_EXIT(FailAWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin; left so: begun;step 0;step 1;step 2; done done "
              "done done\n$");
}

// The clean-up named by a step is what the step says it does, when it says
// more than its name.
void NamedStep(void*) {
  platform::SetCleanupStep("putting back 3 flags");
  platform::RaiseFileError(platform::FileError::kDeviceError, "h");
}
constexpr platform::CleanupStep kNamedSteps[] = {{"putting back the flags", NamedStep},
                                                 {"the last step", Step}};
TEST_F(FileErrorsTest, AFailedStepIsNamedByWhatItSaidItWasDoing) {
  failing_steps = "0";
  platform::SetFileErrorCleanup(
      platform::CleanupPlan{.Context = &step_number, .Steps = kNamedSteps, .StepCount = 2});
  step_number = 5;
  EXPECT_EXIT(FailAWrite(), ::testing::ExitedWithCode(2),
              "^tpurg: Disk full: data\\.bin; putting back 3 flags failed too: Device I/O "
              "error: h\n$");
}

}  // namespace

}  // namespace tarn
