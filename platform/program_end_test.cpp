/*
 * Checks how the program ends and how signals become a flag or a failed write. Endings and signals
 * are tried in EXPECT_EXIT children, because EndProgram does not return and the handlers, end
 * steps and size limit would otherwise stay with the test process. The parent judges by the exit
 * status, the standard error text and the files left behind, so tests of screen output point the
 * console at standard error.
 */
#include "tarn/platform/program_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace platform {
namespace {

TEST(ProgramEndTest, FatalMessageIsOneLineThenTheEnd) {
  EXPECT_EXIT(
      {
        InitConsoleForTesting(ConsoleKind::kPlain, STDERR_FILENO);
        EndWithFatalMessage("*** Fatal Error - Test ***");
      },
      ::testing::ExitedWithCode(kExitFatal), "^\\*\\*\\* Fatal Error - Test \\*\\*\\*\n$");
}

// The text is written without a newline, so the one in the pattern has to come from EndProgram.
TEST(ProgramEndTest, PendingScreenLineIsEnded) {
  EXPECT_EXIT(
      {
        InitConsoleForTesting(ConsoleKind::kPlain, STDERR_FILENO);
        ConsoleWrite("partial");
        EndProgram(kExitNormal);
      },
      ::testing::ExitedWithCode(kExitNormal), "^partial\n$");
}

TEST(ProgramEndTest, OpenFilesAreWrittenOut) {
  const TempDir directory;
  const std::string name = directory.Path("kept.txt");
  // The child never closes file 4 itself. The parent then reads what the ended process left on
  // disk.
  EXPECT_EXIT(
      {
        OpenFile(name, FileMode::kOutput, FileAccess::kReadWrite, 4, 0);
        WriteLine(4, "kept");
        EndProgram(kExitNormal);
      },
      ::testing::ExitedWithCode(kExitNormal), "");
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "kept\r\n");
}

int first_step_entries = 0;
// The count goes up before the nested end; otherwise the step, entered again, would end the
// program again without limit.
void FirstStep() {
  std::fprintf(stderr, "a%d", ++first_step_entries);
  // An end while the step runs, as a file that cannot be closed makes one.
  if (first_step_entries == 1) EndProgram(kExitFileError);
}
void SecondStep() {
  std::fputs("b", stderr);
}

// Each registered step runs once per end, in the order of registration; an
// end inside a step goes on from that step and exits with its own status.
TEST(ProgramEndTest, RegisteredStepsRunInTheirOrderAndAnEndInsideOneGoesOn) {
  // EndProgram enters FirstStep (a1), whose own EndProgram finds the step not yet passed and
  // enters it again (a2), then runs SecondStep (b) and exits with kExitFileError. The outer call
  // never resumes, and the second registration of FirstStep adds nothing.
  EXPECT_EXIT(
      {
        AtProgramEnd(FirstStep);
        AtProgramEnd(SecondStep);
        AtProgramEnd(FirstStep);
        EndProgram(kExitNormal);
      },
      ::testing::ExitedWithCode(kExitFileError), "^a1a2b$");
}

TEST(ProgramEndTest, NameOfTheProgram) {
  // The name is shared by the whole process, so it is put back for the tests that follow.
  const std::string before = ProgramName();
  SetProgramName("xpurg");
  EXPECT_EQ(ProgramName(), "xpurg");
  SetProgramName(before);
}

TEST(InterruptTest, SignalsOnlyRaiseTheFlag) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    // Status 1 means the flag was up too early, 2 that the signal did not raise it. A signal left
    // at its default action would kill the child, which is no exit at all.
    EXPECT_EXIT(
        {
          InstallInterruptHandlers();
          if (InterruptRequested()) exit(1);
          raise(signal_number);
          exit(InterruptRequested() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(InterruptTest, ClosedPipeIsAWriteError) {
  // With the reading end closed, write raises SIGPIPE; only because that is ignored does the child
  // live to see EPIPE.
  EXPECT_EXIT(
      {
        InstallInterruptHandlers();
        int fds[2];
        if (pipe(fds) != 0) exit(3);
        close(fds[0]);
        const ssize_t n = write(fds[1], "x", 1);
        exit(n < 0 && errno == EPIPE ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InterruptTest, FileSizeLimitIsAWriteError) {
  char name[] = "/tmp/program_end_fsize.XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 16;
  // The limit is set in the child so that the parent keeps its own. Of the first 64 bytes 16 fit,
  // a short write and no error; the second write starts at the limit and fails with EFBIG.
  EXPECT_EXIT(
      {
        InstallInterruptHandlers();
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) exit(3);
        const std::string bytes(64, 'x');
        const ssize_t first = write(fd, bytes.data(), bytes.size());
        const ssize_t second = write(fd, bytes.data(), bytes.size());
        exit(first == 16 && second < 0 && errno == EFBIG ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  close(fd);
  unlink(name);
}

}  // namespace
}  // namespace platform

}  // namespace tarn
