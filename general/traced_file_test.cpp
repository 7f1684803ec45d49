/*
 * Runs the trace log and the traced opens against real files in a fresh directory and compares the
 * log's bytes, the files left behind and the screen text with what is expected. The clock is
 * frozen, so the log gets a predictable name and a taken name stays taken. Most tests open the log
 * first, make opens through the text or typed form, then read the log back from disk while it is
 * still open. The clock, the shared short name, the paths record and the wait limit are
 * program-wide state that the fixture sets or restores around each test.
 */
#include "tarn/general/traced_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "tarn/platform/clock.h"
#include "tarn/platform/console.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/host_calls.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/support/console_capture.h"
#include "tarn/tests/support/file_error.h"
#include "tarn/tests/support/fresh_directory_test.h"
#include "tarn/tests/support/temp_dir.h"

namespace tarn {

namespace {

// The date is fixed because the log's name depends on the time of day alone.
platform::LocalTime At(int hour, int minute, int second, double fraction = 0) {
  return platform::LocalTime{2026, 12, 22, hour, minute, second, fraction};
}

// The five lines of one traced open.
std::string TraceRecord(const std::string& name, const std::string& mode, const std::string& access,
                        const std::string& number, const std::string& length) {
  // The layout is spelled out here a second time, so a change to the record's wording, indents or
  // line ends shows up as a failing test.
  return "File=" + name + "\r\n    Mode=" + mode + "\r\n    Access=" + access +
         "\r\n    Number=" + number + "\r\n    Length=" + length + "\r\n";
}

// A fresh current directory, the clock at 12:34:56 and the screen in a file.
class TracedFileTest : public FreshDirectoryTest {
 protected:
  // 12:34:56 is 45296 seconds after midnight. "TPURG" leaves three of the eight name characters
  // for digits, so the expected log is TPURG296.LOG.
  void SetUp() override {
    FreshDirectoryTest::SetUp();
    platform::SetClockForTesting(At(12, 34, 56));
    Shared.ProgramShortName = "TPURG";
    Shared.PathsRecord.Clear();
  }
  void TearDown() override {
    platform::SetClockForTesting(std::nullopt);
    // Some tests shorten the wait, and the value outlives the fixture, so the default of 30
    // seconds is put back for the next test.
    SetTraceLogWaitForTesting(30 * 1000);
    FreshDirectoryTest::TearDown();
    Shared.PathsRecord.Clear();
  }

  // Opens the trace log; its bytes are then Log().
  void OpenLog() {
    // TraceLog writes the chosen name into LogName, which Log() and a later close rely on.
    TraceLog(LogName, "OPEN");
    // A failed ASSERT leaves this helper but not the test that called it, so the test's later
    // lines still run.
    ASSERT_TRUE(platform::IsFileOpen(kTraceLogFileNumber));
  }
  // New files get lower-case names on the host.
  static std::string OnDisk(std::string name) {
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }
  // Looks for the lower-case name, so it suits a new log or a lower-case leftover, not a leftover
  // reused under its upper-case name.
  std::string Log() const { return Dir.Read(OnDisk(LogName)); }
  std::string Screen() const { return Capture.Output(); }

  ConsoleCapture Capture;
  std::string LogName;
};

TEST_F(TracedFileTest, TheLogIsNamedFromTheSecondsSinceMidnight) {
  struct Case {
    platform::LocalTime Now;
    const char* ShortName;
    const char* LogName;
  };
  // The seconds are rounded first and then cut to the last digits that fit in eight characters,
  // without padding. 23:59:59.7 is 86399.7, rounds to 86400 and leaves 400 after "TPURG"; "TP" has
  // room for all five digits of 45296; "LONGNAME" has room for none.
  const std::vector<Case> cases = {
      {At(12, 34, 56), "TPURG", "TPURG296.LOG"},  // 45296 seconds
      {At(0, 0, 5), "TPURG", "TPURG5.LOG"},
      {At(0, 0, 0), "TPURG", "TPURG0.LOG"},
      {At(0, 1, 39, 0.4), "TPURG", "TPURG99.LOG"},
      {At(0, 0, 10, 0.5), "TPURG", "TPURG10.LOG"},  // halves go to even
      {At(0, 0, 11, 0.5), "TPURG", "TPURG12.LOG"},
      {At(23, 59, 59, 0.7), "TPURG", "TPURG400.LOG"},  // 86400
      {At(12, 34, 56), "TP", "TP45296.LOG"},
      {At(12, 34, 56), "LONGNAME", "LONGNAME.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.LogName);
    platform::SetClockForTesting(c.Now);
    Shared.ProgramShortName = c.ShortName;
    OpenLog();
    EXPECT_EQ(LogName, c.LogName);
    EXPECT_TRUE(Dir.Exists(OnDisk(c.LogName)));
    EXPECT_EQ(Log(), "");
    // Closed and deleted by hand, because a "CLOSE" would also change to the main directory, which
    // this test has not set.
    platform::CloseFile(kTraceLogFileNumber);
    platform::DeleteFile(LogName);
  }
}

TEST_F(TracedFileTest, AnyActionContainingOpenOpensTheLog) {
  // The search for "OPEN" ignores case, unlike the mode and access words of TracedOpen, which must
  // match exactly.
  TraceLog(LogName, "open");
  EXPECT_EQ(LogName, "TPURG296.LOG");
  EXPECT_TRUE(platform::IsFileOpen(kTraceLogFileNumber));
}

TEST_F(TracedFileTest, AnEmptyLeftoverLogIsReused) {
  // A length of zero is what makes the name free; the probe's open is then replaced by an "OUTPUT"
  // open of the same file.
  Dir.Write("tpurg296.log", "");
  OpenLog();
  EXPECT_EQ(LogName, "TPURG296.LOG");
  TracedOpen("a.dat", "BINARY", "", 1, 0);
  EXPECT_EQ(Dir.Read("tpurg296.log"), TraceRecord("a.dat", "BINARY", "", "1", "0"));
}

TEST_F(TracedFileTest, ALogInUseIsNeverTakenOver) {
  Dir.Write("TPURG296.LOG", "another run's trace\r\n");
  // With a poll every 50 ms, a limit of 200 gives five probes with four sleeps between them before
  // the run ends.
  SetTraceLogWaitForTesting(200);  // the clock stands still: no other name comes
  // EXPECT_EXIT runs the call in a child process, so the fatal end does not stop the test program.
  // The child's message is still seen by Screen() because the screen goes to a file.
  EXPECT_EXIT(TraceLog(LogName, "OPEN"), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(Dir.Read("TPURG296.LOG"), "another run's trace\r\n");
  EXPECT_EQ(
      Screen(),
      "*** Fatal Error - No free trace log name (tpurg000.log-tpurg999.log all in use) ***\n");
}

// The log's bare name does not say where it lies: a log that cannot be made
// is named with its directory, as it is or would be on disk.
TEST_F(TracedFileTest, ALogThatCannotBeOpenedIsNamedWithItsDirectory) {
  // The round without a leftover comes first, since the file written for the other round stays in
  // the directory.
  for (const char* leftover : {"", "TPURG296.LOG"}) {
    SCOPED_TRACE(leftover);
    if (*leftover != '\0') Dir.Write(leftover, "");
    const std::string on_disk = *leftover != '\0' ? leftover : "tpurg296.log";
    TPURG_EXPECT_FILE_ERROR(
        {
          // As in a main directory the run may not write, or a leftover it may not open.
          platform::Host.open = [](const char* path, int flags, mode_t mode) {
            // Both endings are refused because a new log is opened in lower case and the leftover
            // under its own upper-case name.
            if (std::string(path).ends_with(".log") || std::string(path).ends_with(".LOG")) {
              errno = EACCES;
              return -1;
            }
            return platform::RealHostCalls().open(path, flags, mode);
          };
          TraceLog(LogName, "OPEN");
        },
        "Permission denied", platform::HostCurrentDirectory() + "/" + on_disk);
  }
}

// A link at the log's name is taken, whatever it leads to: the log is never
// written where a link points, an empty file or nothing at all.
TEST_F(TracedFileTest, ALinkAtTheLogsNameCountsAsTaken) {
  // Each target catches a different slip: the empty file would pass a test of length alone, and
  // opening a link to nothing could create the file it points to.
  Dir.Write("empty", "");
  for (const char* target : {"empty", "nothing"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(symlink(Dir.Path(target).c_str(), Dir.Path("tpurg296.log").c_str()), 0);
    SetTraceLogWaitForTesting(200);  // the clock stands still: no other name comes
    EXPECT_EXIT(TraceLog(LogName, "OPEN"), ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(Dir.Exists("empty"));
    EXPECT_EQ(Dir.Read("empty"), "");
    EXPECT_FALSE(Dir.Exists("nothing"));
    // The link must go before the next round can make its own, and before the name can be found
    // free at the end.
    ASSERT_EQ(unlink(Dir.Path("tpurg296.log").c_str()), 0);
  }
  // Both child processes wrote to the same captured screen, hence the message twice.
  EXPECT_EQ(
      Screen(),
      "*** Fatal Error - No free trace log name (tpurg000.log-tpurg999.log all in use) ***\n"
      "*** Fatal Error - No free trace log name (tpurg000.log-tpurg999.log all in use) ***\n");
  // With the link gone the name is free again.
  OpenLog();
  EXPECT_EQ(LogName, "TPURG296.LOG");
}

// "OUTPUT" empties a file, so it never follows a link.
TEST_F(TracedFileTest, OutputRefusesALinkAndTheLogKeepsTheFailingOpen) {
  OpenLog();
  Dir.Write("secret", "keep");
  ASSERT_EQ(symlink(Dir.Path("secret").c_str(), Dir.Path("tpurg.txt").c_str()), 0);
  // This form of TracedOpen passes the rule that follows links to existing files, yet "OUTPUT"
  // refuses the link. The record is in the log because it is written before the open is tried.
  TPURG_EXPECT_FILE_ERROR(TracedOpen("TPURG.TXT", "OUTPUT", "", 2, 0), "File is a symbolic link",
                          "TPURG.TXT");
  EXPECT_EQ(Dir.Read("secret"), "keep");
  EXPECT_EQ(Log(), TraceRecord("TPURG.TXT", "OUTPUT", "", "2", "0"));
}

TEST_F(TracedFileTest, EachOpenIsTracedWithTheNameAsGiven) {
  Dir.MakeDirectory("Tarn");
  OpenLog();
  // The path finds the host directory "Tarn" without regard to case and the new file gets a
  // lower-case name, while the log keeps the spelling and backslashes it was given.
  TracedOpen("TARN\\tpurg.txt", "OUTPUT", "", 2, 0);
  TracedOpen("TARN\\USERFILE.DAT", "RANDOM", "READ", 1, 1048);
  EXPECT_EQ(Log(), TraceRecord("TARN\\tpurg.txt", "OUTPUT", "", "2", "0") +
                       TraceRecord("TARN\\USERFILE.DAT", "RANDOM", "READ", "1", "1048"));
  EXPECT_TRUE(Dir.Exists("Tarn/tpurg.txt"));
  EXPECT_TRUE(Dir.Exists("Tarn/userfile.dat"));
}

TEST_F(TracedFileTest, AFailingOpenIsTheLogsLastRecord) {
  OpenLog();
  TracedOpen("a.dat", "BINARY", "", 1, 0);
  TPURG_EXPECT_FILE_ERROR(
      TracedOpen("C:\\TARN\\MAIL\\email.dat", "RANDOM", "", 3, 582), "Drive not mapped",
      "C:\\TARN\\MAIL\\email.dat (map the drive with /DRIVE=C:/host/directory)");
  TPURG_EXPECT_FILE_ERROR(TracedOpen("NOPE\\net.0", "INPUT", "READ", 2, 0), "Path not found",
                          "NOPE\\net.0");
  // 65536 has nothing but zeros in its low 16 bits, which leaves no usable record length. The open
  // fails before x.dat is created.
  TPURG_EXPECT_FILE_ERROR(TracedOpen("x.dat", "RANDOM", "", 4, 65536), "Bad record length",
                          "x.dat");
  EXPECT_EQ(Log(), TraceRecord("a.dat", "BINARY", "", "1", "0") +
                       TraceRecord("C:\\TARN\\MAIL\\email.dat", "RANDOM", "", "3", "582") +
                       TraceRecord("NOPE\\net.0", "INPUT", "READ", "2", "0") +
                       TraceRecord("x.dat", "RANDOM", "", "4", "65536"));
  EXPECT_FALSE(Dir.Exists("x.dat"));
}

TEST_F(TracedFileTest, RandomUsesTheLow16BitsOfTheLength) {
  OpenLog();
  // 70000 - 65536 = 4464, the record length in effect; the trace still shows 70000.
  TracedOpen("big.dat", "RANDOM", "", 5, 70000);
  std::vector<uint8_t> record(4464, 'r');
  // Writing record 2 of a new file puts it at offset 4464, so the file ends at 8928 bytes although
  // record 1 was never written.
  platform::PutRecord(5, 2, record.data());
  EXPECT_EQ(platform::FileLength(5), 2 * 4464);
  EXPECT_EQ(Log(), TraceRecord("big.dat", "RANDOM", "", "5", "70000"));
}

TEST_F(TracedFileTest, UnknownModesOpenNothingButAreTraced) {
  OpenLog();
  std::string expected;
  // Wrong case, a trailing space or a shortened word is enough to miss the exact comparison. Such
  // a mode is traced word for word and the call returns without an error.
  for (const char* mode : {"input", "Binary", "", "RANDOM ", "OUT"}) {
    SCOPED_TRACE(mode);
    TracedOpen("never.dat", mode, "", 3, 10);
    EXPECT_FALSE(platform::IsFileOpen(3));
    EXPECT_FALSE(Dir.Exists("never.dat"));
    expected += TraceRecord("never.dat", mode, "", "3", "10");
  }
  EXPECT_EQ(Log(), expected);
}

TEST_F(TracedFileTest, TextModesReadWriteAndAppend) {
  OpenLog();
  Dir.Write("net.1", "netdir=C:\\NET\r\nlast");
  // "INPUT" reads even with the word "WRITE", and the "OUTPUT" open below writes even with "READ".
  TracedOpen("NET.1", "INPUT", "WRITE", 1, 0);  // the access word plays no part
  EXPECT_EQ(platform::ReadLine(1), "netdir=C:\\NET");
  EXPECT_EQ(platform::ReadLine(1), "last");
  EXPECT_TRUE(platform::AtEndOfFile(1));

  Dir.Write("report.txt", "old report\r\n");
  TracedOpen("REPORT.TXT", "OUTPUT", "READ", 2, 0);
  platform::WriteLine(2, "new");
  // Read while file 2 is still open: a whole line reaches the disk without a close.
  EXPECT_EQ(Dir.Read("report.txt"), "new\r\n");

  // The first "APPEND" creates the missing file; the second must keep "one" and add after it.
  TracedOpen("bbs.log", "APPEND", "", 3, 0);
  platform::WriteLine(3, "one");
  platform::CloseFile(3);
  TracedOpen("BBS.LOG", "APPEND", "", 3, 0);
  platform::WriteLine(3, "two");
  EXPECT_EQ(Dir.Read("bbs.log"), "one\r\ntwo\r\n");
  TPURG_EXPECT_FILE_ERROR(TracedOpen("MISSING.TXT", "INPUT", "", 4, 0), "File not found",
                          "MISSING.TXT");
}

TEST_F(TracedFileTest, ByteAndRecordAccessFollowTheAccessWord) {
  OpenLog();
  Dir.Write("b.dat", "bytes");
  std::array<uint8_t, 5> b{};

  TracedOpen("B.DAT", "BINARY", "READ", 1, 0);
  EXPECT_EQ(platform::GetBytes(1, 1, b.data(), 5), 5);
  // The open itself succeeds; the access word takes effect at the first write, and for "WRITE"
  // below at the first read.
  TPURG_EXPECT_FILE_ERROR(platform::PutBytes(1, 1, b.data(), 1), "Permission denied", "B.DAT");
  platform::CloseFile(1);

  TracedOpen("B.DAT", "RANDOM", "WRITE", 1, 5);
  platform::PutRecord(1, 1, reinterpret_cast<const uint8_t*>("BYTES"));
  TPURG_EXPECT_FILE_ERROR(platform::GetRecord(1, 1, b.data()), "Permission denied", "B.DAT");
  platform::CloseFile(1);

  // Lower-case "read" and "write" are not the access words, so they count as any other word and
  // give read-write. Each round writes the same "b" over the first byte, so the expected "bYTES"
  // holds for all of them.
  for (const char* access : {"", "read", "write", "READWRITE"}) {
    SCOPED_TRACE(access);
    TracedOpen("B.DAT", "BINARY", access, 1, 0);
    platform::PutBytes(1, 1, reinterpret_cast<const uint8_t*>("b"), 1);
    EXPECT_EQ(platform::GetBytes(1, 1, b.data(), 5), 5);
    EXPECT_EQ(std::string(b.begin(), b.end()), "bYTES");
    platform::CloseFile(1);
  }

  for (const char* mode : {"BINARY", "RANDOM"}) {
    SCOPED_TRACE(mode);
    // Even a "READ" open creates a missing file in these two modes, which is why FileExists has to
    // delete what it finds empty.
    TracedOpen("NEW.DAT", mode, "READ", 1, 16);
    EXPECT_EQ(platform::FileLength(1), 0) << "created empty";
    platform::CloseFile(1);
    platform::DeleteFile("new.dat");
  }
}

// The typed form is its words: the same trace record and the same open as
// the text form with those words.
TEST_F(TracedFileTest, TheTypedFormTracesAndOpensAsItsWordsDo) {
  using platform::FileMode;
  const std::pair<FileMode, const char*> modes[] = {{FileMode::kInput, "INPUT"},
                                                    {FileMode::kOutput, "OUTPUT"},
                                                    {FileMode::kAppend, "APPEND"},
                                                    {FileMode::kBinary, "BINARY"},
                                                    {FileMode::kRandom, "RANDOM"}};
  const std::pair<TracedAccess, const char*> accesses[] = {
      {TracedAccess::kRead, "READ"}, {TracedAccess::kWrite, "WRITE"}, {TracedAccess::kAny, ""}};
  OpenLog();
  for (const auto& [mode, mode_word] : modes) {
    for (const auto& [access, access_word] : accesses) {
      SCOPED_TRACE(std::string(mode_word) + " " + access_word);
      // Both files are filled anew each round because the "OUTPUT" rounds empty them.
      Dir.Write("typed.dat", "typed");
      Dir.Write("words.dat", "words");
      // The log grows through all fifteen rounds, so each check looks just at the bytes added
      // since this point.
      const size_t before = Log().size();
      TracedOpen("TYPED.DAT", mode, access, 1, 70000);
      EXPECT_EQ(Log().substr(before),
                TraceRecord("TYPED.DAT", mode_word, access_word, "1", "70000"));
      TracedOpen("WORDS.DAT", mode_word, access_word, 2, 70000);
      EXPECT_EQ(platform::GrantedAccess(1), platform::GrantedAccess(2));
      // Compares whether the open emptied the file: "OUTPUT" must do so in both forms, the other
      // modes in neither.
      EXPECT_EQ(platform::FileLength(1) == 0, platform::FileLength(2) == 0);
      platform::CloseFile(1);
      platform::CloseFile(2);
    }
  }
  // A word of its own for read-write is traced as given.
  const size_t before = Log().size();
  // "READWRITE" maps to kAny, whose own trace word differs, so the text form writes the record
  // itself instead of passing the call to the typed form.
  TracedOpen("WORDS.DAT", "BINARY", "READWRITE", 2, 0);
  EXPECT_EQ(Log().substr(before), TraceRecord("WORDS.DAT", "BINARY", "READWRITE", "2", "0"));
  EXPECT_EQ(platform::GrantedAccess(2), platform::FileAccess::kReadWrite);
}

TEST_F(TracedFileTest, FileExistsTellsWhetherAFileHoldsData) {
  OpenLog();
  Dir.Write("Data/one.dat", "1");
  Dir.Write("Data/empty.dat", "");
  // Holds file number 1, so FileExists must take 2, the lowest free number, as the traces below
  // show. It gives 2 back each time.
  platform::OpenFile("busy.dat", platform::FileMode::kBinary, platform::FileAccess::kReadWrite, 1,
                     0);
  EXPECT_EQ(FileExists("DATA\\ONE.DAT"), "Y");
  EXPECT_TRUE(Dir.Exists("Data/one.dat"));
  EXPECT_EQ(FileExists("DATA\\EMPTY.DAT"), "N");
  EXPECT_FALSE(Dir.Exists("Data/empty.dat"));
  // The probing open creates the missing file, finds length 0 and deletes it again, so nothing is
  // left behind.
  EXPECT_EQ(FileExists("DATA\\MISSING.DAT"), "N");
  EXPECT_FALSE(Dir.Exists("Data/missing.dat"));
  EXPECT_EQ(Log(), TraceRecord("DATA\\ONE.DAT", "BINARY", "READ", "2", "0") +
                       TraceRecord("DATA\\EMPTY.DAT", "BINARY", "READ", "2", "0") +
                       TraceRecord("DATA\\MISSING.DAT", "BINARY", "READ", "2", "0"));
  EXPECT_FALSE(platform::IsFileOpen(2));
}

TEST_F(TracedFileTest, FileExistsInAMissingDirectoryEndsTheRun) {
  OpenLog();
  // The probing open cannot create a file in a directory that is not there, so the result is a
  // file error and not "N".
  TPURG_EXPECT_FILE_ERROR(FileExists("NOPE\\ONE.DAT"), "Path not found", "NOPE\\ONE.DAT");
}

TEST_F(TracedFileTest, CloseDeletesTheLogFromTheMainDirectory) {
  Dir.MakeDirectory("Main");
  Dir.MakeDirectory("Data");
  platform::SetDriveRoot('C', Dir.path());
  ASSERT_TRUE(platform::ChangeCurrentDirectory("C:\\MAIN"));
  SetField(Shared.PathsRecord, paths_record::kMainDirectory, "C:\\MAIN\\");
  OpenLog();
  TracedOpen("x.dat", "BINARY", "", 1, 0);
  // Moves away from the log on purpose: its name has no directory, so the delete works only after
  // the close has changed back to the main directory.
  ASSERT_TRUE(platform::ChangeCurrentDirectory("C:\\DATA"));

  TraceLog(LogName, "CLOSE");
  EXPECT_FALSE(platform::IsFileOpen(kTraceLogFileNumber));
  ASSERT_FALSE(Dir.Exists("Main/tpurg296.log"));
  EXPECT_TRUE(Dir.Exists("Main/x.dat"));
  EXPECT_EQ(platform::HostCurrentDirectory(), Dir.Path("Main"));
  // The close stores the path again without its trailing backslash. The field is 40 characters
  // wide: 7 for "C:\MAIN" and 33 spaces.
  EXPECT_EQ(GetField(Shared.PathsRecord, paths_record::kMainDirectory),
            "C:\\MAIN" + std::string(33, ' '));
}

TEST_F(TracedFileTest, CloseFromAnotherMainDirectoryFindsNoLog) {
  Dir.MakeDirectory("Other");
  SetField(Shared.PathsRecord, paths_record::kMainDirectory, Dir.Path("Other"));
  // The log is made in the current directory, but the close looks for it in "Other", so the delete
  // fails there.
  OpenLog();
  // Named as the file was made on disk, not as DOS would spell it.
  TPURG_EXPECT_FILE_ERROR(TraceLog(LogName, "CLOSE"), "File not found", "tpurg296.log");
}

TEST_F(TracedFileTest, AnEmptyLeftoverInUpperCaseIsNamedAsItIs) {
  Dir.MakeDirectory("Other");
  Dir.Write("TPURG296.LOG", "");
  SetField(Shared.PathsRecord, paths_record::kMainDirectory, Dir.Path("Other"));
  OpenLog();
  // The name found on disk at opening is remembered and used for the delete, so the message shows
  // the leftover's upper-case name, where a new log would be named in lower case.
  TPURG_EXPECT_FILE_ERROR(TraceLog(LogName, "CLOSE"), "File not found", "TPURG296.LOG");
}

}  // namespace

}  // namespace tarn
