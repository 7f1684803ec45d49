/*
 * Exercises the numbered-file layer against real files in a fresh directory, comparing what the
 * layer reports with the bytes found on disk. A call expected to end the program runs as a death
 * test in a child process: what the child writes to disk stays for the parent to check, while its
 * variables, open files and limits do not come back. Host failures and badly timed changes by
 * other programs are staged by replacing entries of the shared table platform::Host, which must be
 * set back to RealHostCalls() before ordinary file work goes on. Two further fixtures build on the
 * basic one, for symbolic links and for permission bits.
 */
#include "tarn/platform/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tarn/platform/dos_names.h"
#include "tarn/platform/host_calls.h"
#include "tarn/tests/support/file_error.h"
#include "tarn/tests/support/fresh_directory_test.h"
#include "tarn/tests/support/temp_dir.h"
#include "tarn/tests/support/unprivileged.h"

namespace tarn {

namespace {

using platform::FileAccess;
using platform::FileMode;

// The count is passed on, so zero bytes stay in the string and can be compared; a conversion from
// a C string would stop at the first one.
std::string Bytes(const uint8_t* data, int64_t count) {
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
}

// The pointer leads into `text` itself. A temporary made from a literal lives until the end of the
// full call, so Data("ab") may be passed as an argument but must not be kept in a variable.
const uint8_t* Data(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Each test runs in a fresh directory with no file open and no drive mapped.
class DosFilesTest : public FreshDirectoryTest {
 protected:
  // The default record length of 0 suits the modes that ignore it. A kRandom open must pass its
  // own, since 0 is refused as a bad record length.
  static void Open(const std::string& name, FileMode mode, int16_t number = 1,
                   FileAccess access = FileAccess::kReadWrite, int32_t record_length = 0) {
    platform::OpenFile(name, mode, access, number, record_length);
  }
  // Uses number 1, which must be free on entry and is free again afterwards. The end is asked for
  // before each line because ReadLine at the end of the text would end the program.
  std::vector<std::string> ReadAllLines(const std::string& name) {
    Open(name, FileMode::kInput);
    std::vector<std::string> lines;
    while (!platform::AtEndOfFile(1)) lines.push_back(platform::ReadLine(1));
    platform::CloseFile(1);
    return lines;
  }
};

TEST_F(DosFilesTest, NumbersAreOneTo255AndTheLowestFreeIsHandedOut) {
  EXPECT_EQ(platform::LowestFreeFileNumber(), 1);
  Open("a.dat", FileMode::kBinary, 1);
  Open("b.dat", FileMode::kBinary, 2);
  Open("c.dat", FileMode::kBinary, 255);
  // 1, 2 and 255 are taken, so the lowest gap is 3; once 1 is closed it is handed out again, ahead
  // of 3.
  EXPECT_EQ(platform::LowestFreeFileNumber(), 3);
  platform::CloseFile(1);
  EXPECT_EQ(platform::LowestFreeFileNumber(), 1);
  EXPECT_FALSE(platform::IsFileOpen(1));
  EXPECT_TRUE(platform::IsFileOpen(255));
  // Asking about a number outside 1-255 is answered with false and does not end the run, unlike
  // opening under such a number.
  EXPECT_FALSE(platform::IsFileOpen(256));
  EXPECT_EQ(platform::OpenFileName(2), "b.dat");
  EXPECT_EQ(platform::OpenFileName(1), "");
  platform::CloseFile(1);  // not open: nothing happens

  platform::CloseAllFiles();
  for (int16_t n = 1; n <= platform::kMaxFileNumber; ++n) EXPECT_FALSE(platform::IsFileOpen(n));
}

TEST_F(DosFilesTest, BadNumbersEndTheRun) {
  for (int16_t bad : {int16_t{0}, int16_t{-1}, int16_t{256}}) {
    SCOPED_TRACE(bad);
    // A refused open has a name to report, so the error shows it. The calls on number 7 below have
    // no open file behind them, and their error shows "#7" instead.
    TPURG_EXPECT_FILE_ERROR(Open("a.dat", FileMode::kBinary, bad), "Bad file number", "a.dat");
  }
  TPURG_EXPECT_FILE_ERROR(platform::FileLength(7), "Bad file number", "#7");
  TPURG_EXPECT_FILE_ERROR(platform::ReadLine(7), "Bad file number", "#7");
  Open("a.dat", FileMode::kBinary, 3);
  // The error names the file that could not be opened, b.dat, not a.dat, which holds the number.
  TPURG_EXPECT_FILE_ERROR(Open("b.dat", FileMode::kBinary, 3), "File already open", "b.dat");
}

TEST_F(DosFilesTest, OutputCreatesOrEmptiesAndAppendAddsAtTheEnd) {
  Dir.Write("old.txt", "old contents\r\n");
  // The upper-case name finds the existing old.txt and empties it. Had a second file been created
  // instead, old.txt would still hold its old contents.
  Open("OLD.TXT", FileMode::kOutput);
  platform::WriteLine(1, "first");
  platform::CloseFile(1);
  EXPECT_EQ(Dir.Read("old.txt"), "first\r\n");

  Open("Old.Txt", FileMode::kAppend);
  // WriteText adds no line end, so the two pieces join into the one line "second" behind the line
  // already there.
  platform::WriteText(1, "sec");
  platform::WriteLine(1, "ond");
  platform::CloseFile(1);
  EXPECT_EQ(Dir.Read("old.txt"), "first\r\nsecond\r\n");

  Open("NEW.TXT", FileMode::kOutput);
  Open("APPENDED.TXT", FileMode::kAppend, 2, FileAccess::kWrite);
  platform::WriteLine(2, "x");
  platform::CloseAllFiles();
  EXPECT_EQ(Dir.Read("new.txt"), "");
  EXPECT_EQ(Dir.Read("appended.txt"), "x\r\n");
}

TEST_F(DosFilesTest, EachLineReachesTheFileWhenItEnds) {
  Open("log.txt", FileMode::kOutput);
  platform::WriteLine(1, "one");
  EXPECT_EQ(Dir.Read("log.txt"), "one\r\n");
  // This text has no line end, so the flush that follows is what brings it to the file; the text
  // after that ends in CR LF and is expected on disk without a flush.
  platform::WriteText(1, "two");
  platform::FlushFile(1);
  EXPECT_EQ(Dir.Read("log.txt"), "one\r\ntwo");
  platform::WriteText(1, "\r\nthree\r\n");
  EXPECT_EQ(Dir.Read("log.txt"), "one\r\ntwo\r\nthree\r\n");
  // 5 bytes for "one" with its CR LF, 5 for "two" and 7 for "three" make 17.
  EXPECT_EQ(platform::FileLength(1), 17);
}

TEST_F(DosFilesTest, ALineSurvivesTheProgramBeingKilled) {
  // SIGKILL cannot be caught, so no destructor, exit handler or closing flush runs in the child.
  // The line can be in the file only if WriteLine had already handed it to the host.
  EXPECT_EXIT(
      {
        Open("log.txt", FileMode::kOutput);
        platform::WriteLine(1, "written before the kill");
        kill(getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(Dir.Read("log.txt"), "written before the kill\r\n");
}

TEST_F(DosFilesTest, BinaryAndRandomAreCreatedEmptyWhenMissing) {
  // Even a read-only open creates the missing file. With nothing to stop the access asked for,
  // each number is then granted exactly that access, with no fallback.
  Open("BIN.DAT", FileMode::kBinary, 1, FileAccess::kRead);
  Open("REC.DAT", FileMode::kRandom, 2, FileAccess::kWrite, 10);
  Open("RW.DAT", FileMode::kBinary, 3, FileAccess::kReadWrite);
  EXPECT_EQ(platform::GrantedAccess(1), FileAccess::kRead);
  EXPECT_EQ(platform::GrantedAccess(2), FileAccess::kWrite);
  EXPECT_EQ(platform::GrantedAccess(3), FileAccess::kReadWrite);
  EXPECT_EQ(platform::FileLength(1), 0);
  EXPECT_EQ(platform::FileLength(2), 0);
  EXPECT_TRUE(Dir.Exists("bin.dat"));
  EXPECT_TRUE(Dir.Exists("rec.dat"));
}

TEST_F(DosFilesTest, InputAcceptsEveryLineEndAndStopsAtCtrlZ) {
  struct Case {
    std::string Bytes;
    std::vector<std::string> Lines;
  };
  // An empty line between two line ends is kept, yet a line end at the very end of the file adds
  // no empty line after it. The literals are split after \x1A because a following "a" or "c" is a
  // hex digit and would be taken into the escape. The explicit lengths 10 and 8 carry the zero
  // byte into the strings.
  const std::vector<Case> cases = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"last line without an end", {"last line without an end"}},
      {"a\r\n\x1A"
       "after the end\r\n",
       {"a"}},
      {"ab\x1A"
       "cd",
       {"ab"}},
      {"\x1A", {}},
      {std::string("with\0nul\r\n", 10), {std::string("with\0nul", 8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    Dir.Write("in.txt", c.Bytes);
    EXPECT_EQ(ReadAllLines("in.txt"), c.Lines);
  }
}

// The text comes to over 200,000 bytes with the three line ends taking turns, so wherever a read
// buffer ends, lines and CR LF pairs are likely to be cut by it. A CR whose LF arrives with the
// next buffer must still count as one line end, or an extra empty line would appear.
TEST_F(DosFilesTest, InputLongerThanOneBufferKeepsItsLineEnds) {
  std::string bytes;
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    lines.push_back("line " + std::to_string(i));
    // Each end is followed by the "l" of the next line, so a lone CR is never followed by an LF
    // and cannot be mistaken for half a CR LF pair.
    bytes += lines.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
  }
  Dir.Write("big.txt", bytes);
  EXPECT_EQ(ReadAllLines("BIG.TXT"), lines);
}

TEST_F(DosFilesTest, ReadingPastTheEndOfTextEndsTheRun) {
  Dir.Write("in.txt", "only\r\n\x1A");
  Open("in.txt", FileMode::kInput);
  EXPECT_EQ(platform::ReadLine(1), "only");
  // The Ctrl-Z byte is still unread in the file, but it counts as the end of the text just as a
  // real end of file does.
  EXPECT_TRUE(platform::AtEndOfFile(1));
  TPURG_EXPECT_FILE_ERROR(platform::ReadLine(1), "Input past end of file", "in.txt");
}

TEST_F(DosFilesTest, RecordsAreNumberedFromOneAndCompletedWithZeros) {
  Dir.Write("rec.dat", "AAAAbbbbCC");
  Open("REC.DAT", FileMode::kRandom, 1, FileAccess::kReadWrite, 4);
  std::array<uint8_t, 4> r{};
  platform::GetRecord(1, 2, r.data());
  EXPECT_EQ(Bytes(r.data(), 4), "bbbb");
  EXPECT_FALSE(platform::AtEndOfFile(1));
  // Record 3 starts at byte offset (3 - 1) * 4 = 8 of a 10-byte file, so two bytes are read and
  // two are filled with zeros. Coming up short is also what makes AtEndOfFile true.
  platform::GetRecord(1, 3, r.data());
  EXPECT_EQ(Bytes(r.data(), 4), std::string("CC\0\0", 4)) << "a partial record";
  EXPECT_TRUE(platform::AtEndOfFile(1));
  // Filled with 0xFF so that the zeros expected next must come from GetRecord and cannot be left
  // over from the array's first state.
  r.fill(0xFF);
  platform::GetRecord(1, 9, r.data());
  EXPECT_EQ(Bytes(r.data(), 4), std::string(4, '\0')) << "wholly past the end";

  // Record 5 starts at offset 16. The file ended at 10, so offsets 10 to 15 become six zero bytes,
  // and the file grows to 20.
  platform::PutRecord(1, 5, Data("EEEE"));
  EXPECT_EQ(Dir.Read("rec.dat"), std::string("AAAAbbbbCC", 10) + std::string(6, '\0') + "EEEE")
      << "on disk at once, while the file is still open";
  EXPECT_EQ(platform::FileLength(1), 20);
}

TEST_F(DosFilesTest, RecordLengthIsTheLow16BitsReadAsSigned) {
  // 70000 - 65536 = 4464, which is the length really used; writing record 2 therefore ends the
  // file at 2 * 4464 bytes.
  Open("a.dat", FileMode::kRandom, 1, FileAccess::kReadWrite, 70000);
  std::vector<uint8_t> record(4464, 'x');
  platform::PutRecord(1, 2, record.data());
  EXPECT_EQ(platform::FileLength(1), 2 * 4464);
  platform::CloseFile(1);
  // 65537 comes down to a length of 1, so record 3 is the single byte at offset 2, with two zero
  // bytes before it.
  Open("b.dat", FileMode::kRandom, 1, FileAccess::kReadWrite, 65537);
  platform::PutRecord(1, 3, Data("y"));
  EXPECT_EQ(Dir.Read("b.dat"), std::string("\0\0y", 3));
}

TEST_F(DosFilesTest, BadRecordLengthsEndTheRunBeforeAnythingIsCreated) {
  // The low 16 bits of these read as 0, -1, -32768, 0 and -32768, all outside 1..32767. The length
  // must be checked before the host open, or a refused call would leave an empty new.dat behind.
  for (int32_t bad : {0, -1, 32768, 65536, 98304}) {
    SCOPED_TRACE(bad);
    TPURG_EXPECT_FILE_ERROR(Open("NEW.DAT", FileMode::kRandom, 1, FileAccess::kReadWrite, bad),
                            "Bad record length", "NEW.DAT");
    EXPECT_FALSE(Dir.Exists("new.dat"));
  }
  // The largest length that is accepted.
  Open("a.dat", FileMode::kRandom, 1, FileAccess::kReadWrite, 32767);
}

// Record n starts at (n - 1) * 8 here, so record 0 would lie at offset -8. The number is refused
// before any offset is used.
TEST_F(DosFilesTest, RecordNumbersBelowOneEndTheRun) {
  Open("a.dat", FileMode::kRandom, 1, FileAccess::kReadWrite, 8);
  std::array<uint8_t, 8> r{};
  TPURG_EXPECT_FILE_ERROR(platform::GetRecord(1, 0, r.data()), "Bad record number", "a.dat");
  TPURG_EXPECT_FILE_ERROR(platform::PutRecord(1, -3, r.data()), "Bad record number", "a.dat");
}

TEST_F(DosFilesTest, ByteAccessCountsPositionsFromOne) {
  Dir.Write("b.dat", "0123456789");
  Open("b.dat", FileMode::kBinary);
  std::array<uint8_t, 6> b{};
  // Positions 3 to 5 are the bytes "234", because position 1 holds "0". The read leaves the
  // current position at 6, and the read at position 0 goes on from there.
  EXPECT_EQ(platform::GetBytes(1, 3, b.data(), 3), 3);
  EXPECT_EQ(Bytes(b.data(), 3), "234");
  EXPECT_EQ(platform::FilePosition(1), 6);
  EXPECT_EQ(platform::GetBytes(1, 0, b.data(), 2), 2) << "position 0 reads on";
  EXPECT_EQ(Bytes(b.data(), 2), "56");
  b.fill(0xFF);
  // Positions 8 to 10 are the last three bytes. The count returned is 3, and the other three bytes
  // of the buffer are overwritten with zeros.
  EXPECT_EQ(platform::GetBytes(1, 8, b.data(), 6), 3);
  EXPECT_EQ(Bytes(b.data(), 6), std::string("789\0\0\0", 6));
  EXPECT_TRUE(platform::AtEndOfFile(1));

  // A seek clears the end-of-file state left by the short read. The write at position 0 then lands
  // on positions 2 and 3 and moves the current position to 4.
  platform::SeekFile(1, 2);
  EXPECT_FALSE(platform::AtEndOfFile(1));
  platform::PutBytes(1, 0, Data("ab"), 2);
  EXPECT_EQ(platform::FilePosition(1), 4);
  // The file is 10 bytes long, so writing at position 12 leaves position 11 as a zero byte between
  // the "9" and the "Z".
  platform::PutBytes(1, 12, Data("Z"), 1);
  EXPECT_EQ(Dir.Read("b.dat"), std::string("0ab3456789\0Z", 12));
  TPURG_EXPECT_FILE_ERROR(platform::SeekFile(1, 0), "Bad record number", "b.dat");
}

TEST_F(DosFilesTest, TheLengthIsAlwaysTheHostsCurrentOne) {
  Open("shared.dat", FileMode::kRandom, 1, FileAccess::kReadWrite, 4);
  // Another program adds a record meanwhile.
  const int fd = ::open(Dir.Path("shared.dat").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "WXYZ", 4), 4);
  ::close(fd);
  // The file was empty when it was opened. The length must be asked of the host on each call,
  // since a value remembered from the open would still be 0 and hide the new record.
  EXPECT_EQ(platform::FileLength(1), 4);
  std::array<uint8_t, 4> r{};
  platform::GetRecord(1, 1, r.data());
  EXPECT_EQ(Bytes(r.data(), 4), "WXYZ");
}

TEST_F(DosFilesTest, IdentityTellsAReplacedFileFromTheOneBefore) {
  Dir.Write("mail.dat", "old");
  Dir.Write("other.dat", "x");
  Open("MAIL.DAT", FileMode::kBinary, 1);
  Open("mail.dat", FileMode::kBinary, 2);
  Open("other.dat", FileMode::kBinary, 3);
  // Two opens of one file, by names in different letter case, have the same identity although
  // their numbers differ.
  EXPECT_EQ(platform::OpenFileIdentity(1), platform::OpenFileIdentity(2));
  EXPECT_NE(platform::OpenFileIdentity(1), platform::OpenFileIdentity(3));
  Dir.Write("mail.new", "new");
  ASSERT_EQ(std::rename(Dir.Path("mail.new").c_str(), Dir.Path("mail.dat").c_str()), 0);
  // Number 1 still holds the replaced file open, so the host cannot give its inode to another file
  // meanwhile. That makes the difference in identity certain here.
  Open("MAIL.DAT", FileMode::kBinary, 4);
  EXPECT_NE(platform::OpenFileIdentity(1), platform::OpenFileIdentity(4));
}

TEST_F(DosFilesTest, NamesIgnoreLetterCaseAndNewFilesAreLowerCase) {
  Dir.Write("Tarn/Data/define.net", "1\r\n");
  EXPECT_EQ(ReadAllLines("TARN\\DATA\\DEFINE.NET"), std::vector<std::string>{"1"});
  // The directories are found as they are spelled on disk, Tarn/Data, and keep their case. Only
  // the part that is newly created, xgate.net, is put in lower case.
  Open("tarn/DATA\\Xgate.NET", FileMode::kOutput);
  platform::WriteLine(1, "made");
  platform::CloseFile(1);
  EXPECT_EQ(Dir.Read("Tarn/Data/xgate.net"), "made\r\n");
  EXPECT_EQ(ReadAllLines("TARN\\DATA\\XGATE.NET"), std::vector<std::string>{"made"});

  // With C mapped to the test directory, a full DOS path reaches the same file as the relative
  // one; the drive letter in the name may be lower case.
  platform::SetDriveRoot('C', Dir.path());
  EXPECT_EQ(ReadAllLines("c:\\tarn\\data\\define.net"), std::vector<std::string>{"1"});
}

// What a FIFO, a socket or a device would do to an open (wait for ever, or
// talk to hardware) is never tried: only regular files are opened, and no
// open waits.
int fifo_planted_opens = 0;
// Swaps the file for a FIFO just before the first open of late.dat reaches the host. The name is
// tested before the counter moves, so opens of other paths do not use up the one swap, and a
// second open of late.dat finds the FIFO already there.
int LateFifoOpen(const char* path, int flags, mode_t mode) {
  // The BBS's account makes a FIFO of the name after the program looked.
  if (std::string(path).ends_with("late.dat") && fifo_planted_opens++ == 0) {
    ::unlink(path);
    ::mkfifo(path, 0644);
  }
  return platform::RealHostCalls().open(path, flags, mode);
}

int open_flags_seen = 0;
int flags_set = -1;
// Flags are gathered with OR over all opens, so the check does not depend on how many host opens
// one OpenFile makes.
int RecordingOpen(const char* path, int flags, mode_t mode) {
  open_flags_seen |= flags;
  return platform::RealHostCalls().open(path, flags, mode);
}
int RecordingSetStatusFlags(int fd, int flags) {
  flags_set = flags;
  return platform::RealHostCalls().set_status_flags(fd, flags);
}

TEST_F(DosFilesTest, OnlyRegularFilesAreOpenedAndNoOpenWaits) {
  ASSERT_EQ(::mkfifo(Dir.Path("pipe.dat").c_str(), 0644), 0);
  ::symlink("/dev/null", Dir.Path("device.dat").c_str());
  for (const char* name : {"PIPE.DAT", "device.dat"}) {
    for (FileMode mode : {FileMode::kInput, FileMode::kOutput, FileMode::kAppend, FileMode::kBinary,
                          FileMode::kRandom}) {
      // The record length of 1 below keeps the kRandom opens from failing earlier over their
      // length. An output open of device.dat is left out because it fails as a symbolic link
      // before the kind of file behind it matters.
      for (FileAccess access : {FileAccess::kReadWrite, FileAccess::kRead, FileAccess::kWrite}) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(static_cast<int>(mode)) + " " +
                     std::to_string(static_cast<int>(access)));
        if (mode == FileMode::kOutput && std::string(name) == "device.dat") continue;  // a link
        TPURG_EXPECT_FILE_ERROR(Open(name, mode, 1, access, 1), "Not a regular file", name);
      }
    }
  }
  // A FIFO made between the look at the name and the open.
  Dir.Write("late.dat", "x");
  fifo_planted_opens = 0;
  // The host table is changed inside the child, so the parent keeps the real calls. Read access is
  // the telling case: a read-only open of a FIFO without O_NONBLOCK waits for a writer. If it did
  // wait, SIGALRM would kill the child, and the expected exit code 2 would not appear.
  EXPECT_EXIT(
      {
        alarm(30);  // a waiting open would otherwise hold the test for ever
        platform::Host.open = LateFifoOpen;
        Open("late.dat", FileMode::kBinary, 1, FileAccess::kRead);
      },
      ::testing::ExitedWithCode(2), "Not a regular file: late.dat");

  // A regular file is opened without waiting, and then waits as usual.
  Dir.Write("plain.dat", "x");
  platform::Host.open = RecordingOpen;
  platform::Host.set_status_flags = RecordingSetStatusFlags;
  Open("plain.dat", FileMode::kBinary);
  // The real calls go back before the checks, so an ASSERT that leaves the test early cannot leave
  // the recording functions in the table.
  platform::Host = platform::RealHostCalls();
  EXPECT_NE(open_flags_seen & O_NONBLOCK, 0);
  // -1 means the status flags were never set. It is checked first because O_NONBLOCK would
  // otherwise have been left on the descriptor, and the next check would read a value that no call
  // had passed.
  ASSERT_NE(flags_set, -1);
  EXPECT_EQ(flags_set & O_NONBLOCK, 0);
  EXPECT_FALSE(platform::IsPlainFileOrMissing("pipe.dat"));
  EXPECT_FALSE(platform::IsPlainFileOrMissing("device.dat"));
  EXPECT_TRUE(platform::IsPlainFileOrMissing("plain.dat"));
  EXPECT_TRUE(platform::IsPlainFileOrMissing("missing.dat"));
}

TEST_F(DosFilesTest, DeleteFileByDosName) {
  Dir.Write("Data/Old.Log", "x");
  platform::DeleteFile("DATA\\OLD.LOG");
  EXPECT_FALSE(Dir.Exists("Data/Old.Log"));
  // The same call that just succeeded now fails, since the file is gone. A missing file in a
  // directory that exists is "File not found", while a missing directory on the way is "Path not
  // found".
  TPURG_EXPECT_FILE_ERROR(platform::DeleteFile("DATA\\OLD.LOG"), "File not found", "DATA\\OLD.LOG");
  TPURG_EXPECT_FILE_ERROR(platform::DeleteFile("NOPE\\OLD.LOG"), "Path not found", "NOPE\\OLD.LOG");
  TPURG_EXPECT_FILE_ERROR(platform::DeleteFile("DATA"), "Is a directory", "DATA");
}

TEST_F(DosFilesTest, EachErrorKindHasItsMessage) {
  Dir.MakeDirectory("Data");
  TPURG_EXPECT_FILE_ERROR(Open("MISSING.TXT", FileMode::kInput), "File not found", "MISSING.TXT");
  EXPECT_FALSE(Dir.Exists("missing.txt"));
  for (FileMode mode : {FileMode::kInput, FileMode::kOutput, FileMode::kAppend, FileMode::kBinary,
                        FileMode::kRandom}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // The length 1 is valid, so the kRandom case gets as far as the path and fails for the same
    // reason as the other modes.
    TPURG_EXPECT_FILE_ERROR(Open("NOPE\\A.TXT", mode, 1, FileAccess::kReadWrite, 1),
                            "Path not found", "NOPE\\A.TXT");
    TPURG_EXPECT_FILE_ERROR(Open("DATA", mode, 1, FileAccess::kReadWrite, 1), "Is a directory",
                            "DATA");
  }
  // The anchors require this one line to be all that the program prints on standard error. The
  // line also tells the user which option maps the drive.
  EXPECT_EXIT(Open("Q:\\TARN\\USERFILE.DAT", FileMode::kRandom, 1, FileAccess::kRead, 1048),
              ::testing::ExitedWithCode(2),
              "^" +
                  Literally("tpurg: Drive not mapped: Q:\\TARN\\USERFILE.DAT (map the drive with "
                            "/DRIVE=Q:/host/directory)") +
                  "\n$");
  // A lower-case drive letter with no backslash after it is still taken as a drive, and the advice
  // shows the letter in upper case.
  EXPECT_EXIT(Open("q:x", FileMode::kInput), ::testing::ExitedWithCode(2), "/DRIVE=Q:");

  Open("out.txt", FileMode::kOutput, 2);
  // The number is open, so the fault lies in the mode: text reads, record reads and text writes
  // each need a file opened for them. A number that is not open gives "Bad file number" instead.
  TPURG_EXPECT_FILE_ERROR(platform::ReadLine(2), "Bad file mode", "out.txt");
  std::array<uint8_t, 1> b{};
  TPURG_EXPECT_FILE_ERROR(platform::GetRecord(2, 1, b.data()), "Bad file mode", "out.txt");
  Open("bin.dat", FileMode::kBinary, 3);
  TPURG_EXPECT_FILE_ERROR(platform::WriteLine(3, "x"), "Bad file mode", "bin.dat");
}

TEST_F(DosFilesTest, NamesInErrorLinesCannotControlTheTerminal) {
  // An escape byte printed raw would start a terminal command such as clearing the screen, so the
  // error line carries a visible arrow in its place.
  TPURG_EXPECT_FILE_ERROR(Open("NO\x1B[2J\\A.DAT", FileMode::kInput), "Path not found",
                          "NO\xE2\x86\x90[2J\\A.DAT");  // ESC as its glyph
  // 0x9B alone also starts a control sequence on some terminals. The literal is split after it
  // because the digit 1 would otherwise be read as part of the hex escape.
  TPURG_EXPECT_FILE_ERROR(Open("NO\x9B"
                               "1\\A.DAT",
                               FileMode::kInput),
                          "Path not found",
                          "NO\xC2\xA2"
                          "1\\A.DAT");  // a PC byte as its glyph
  TPURG_EXPECT_FILE_ERROR(Open("/srv/d\xC3\xB6s/A.DAT", FileMode::kInput), "Path not found",
                          "/srv/d\xC3\xB6s/A.DAT");  // a UTF-8 host name as typed
}

// A disk that is full, as /dev/full is; the device itself is no regular
// file, so its answer is given by the host-call table.
ssize_t FullWrite(int, const void*, size_t) {
  // errno has to be set along with the -1, as the host does it, since that is where the reason for
  // a failed call is found.
  errno = ENOSPC;
  return -1;
}
ssize_t FullPwrite(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(DosFilesTest, AFullDiskEndsTheRun) {
  Open("full.txt", FileMode::kOutput);
  // Replaced after the open, so the file is created normally and just the writing fails. Both ways
  // of writing are covered, so the test does not depend on which one text output uses.
  platform::Host.write = FullWrite;
  platform::Host.pwrite = FullPwrite;
  TPURG_EXPECT_FILE_ERROR(platform::WriteLine(1, "x"), "Disk full", "full.txt");
  platform::Host = platform::RealHostCalls();
  platform::CloseAllFiles();
  Open("full.dat", FileMode::kBinary, 2, FileAccess::kWrite);
  platform::Host.write = FullWrite;
  platform::Host.pwrite = FullPwrite;
  TPURG_EXPECT_FILE_ERROR(platform::PutBytes(2, 1, Data("x"), 1), "Disk full", "full.dat");
  platform::Host = platform::RealHostCalls();
}

// The file-size limit (ulimit -f) is no full disk and is named as such. A
// record it cuts short is put back from the bytes it had before, so it is
// never left half new; without them the part written stays, and is said to.
TEST_F(DosFilesTest, TheFileSizeLimitIsNamedAndLeavesNoRecordHalfWritten) {
  Dir.Write("big.dat", std::string(100, 'a') + std::string(100, 'b'));
  Open("big.dat", FileMode::kRandom, 1, FileAccess::kReadWrite, 100);
  const std::vector<uint8_t> record(100, 'r');
  const std::vector<uint8_t> previous(100, 'b');
  const auto write_past_the_limit = [&](const uint8_t* before) {
    // Going past the limit raises SIGXFSZ, which by default kills the process. Ignored, the write
    // fails with EFBIG instead, and the file layer can report it.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // Lowers the hard limit too, which an ordinary process cannot raise again. This is harmless
    // because the lambda runs in the death test's child.
    limit.rlim_cur = limit.rlim_max = 150;
    setrlimit(RLIMIT_FSIZE, &limit);
    platform::PutRecord(1, 1, record.data());
    // Record 2 covers offsets 100 to 199 and the limit is 150, so 50 bytes go out before the
    // failure. Putting back the first 50 old bytes stays below the limit and can succeed.
    platform::PutRecord(1, 2, record.data(), before);  // a short write, then EFBIG
  };
  TPURG_EXPECT_FILE_ERROR(write_past_the_limit(previous.data()), "File too large", "big.dat");
  EXPECT_EQ(Dir.Read("big.dat"), std::string(100, 'r') + std::string(100, 'b'));
  TPURG_EXPECT_FILE_ERROR(write_past_the_limit(nullptr), "File too large", "big.dat");
  // Offsets 100 to 149 hold the new bytes and 150 to 199 the old ones: the half-new record that
  // `previous` is there to prevent.
  EXPECT_EQ(Dir.Read("big.dat"), std::string(150, 'r') + std::string(50, 'b'))
      << "without the bytes before, the part written stays";
}

// Every write of a record or of bytes is a short one, and the rest fails:
// the record is as before whichever host error ends the write, and the
// file layer says whether part of it was left behind.
TEST_F(DosFilesTest, AWriteCutShortThenFailingPutsBackWhatWentOut) {
  struct Case {
    int Error;
    const char* Words;
  };
  for (const Case c :
       {Case{ENOSPC, "Disk full"}, Case{EFBIG, "File too large"}, Case{EIO, "Device I/O error"}}) {
    SCOPED_TRACE(c.Words);
    Dir.Write("flags.dat", "0123456789");
    Open("flags.dat", FileMode::kBinary, 3);
    // Static, so that the lambda below can use them without capturing; a lambda with captures
    // could not be stored as a plain function pointer in the host table.
    static int error, calls;
    error = c.Error;
    calls = 0;
    // Half of the first write goes out; the next write fails, and the one
    // after (the putting back) goes through.
    platform::Host.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
      if (++calls == 2) {
        errno = error;
        return -1;
      }
      return platform::RealHostCalls().pwrite(fd, b, calls == 1 ? n / 2 : n, o);
    };
    const uint8_t previous[4] = {'2', '3', '4', '5'};
    // Position 3 is offset 2. The first call writes "WX" over "23", the second fails, and the
    // third puts "23" back, so the file reads as before. The count runs up in the child, and the
    // parent sets it to 0 again for each case.
    TPURG_EXPECT_FILE_ERROR(platform::PutBytes(3, 3, Data("WXYZ"), 4, previous), c.Words,
                            "flags.dat");
    EXPECT_EQ(Dir.Read("flags.dat"), "0123456789");
    platform::Host = platform::RealHostCalls();
    platform::CloseAllFiles();
  }
}

TEST_F(DosFilesTest, TheConsoleDeviceIsStandardOutput) {
  const int saved = ::dup(STDOUT_FILENO);
  const int capture = ::open(Dir.Path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Checked while standard output is still the real one. Between the two dup2 calls there are no
  // checks, because the text of a failure would go into the captured file.
  ASSERT_GE(capture, 0);
  ::dup2(capture, STDOUT_FILENO);
  Open("CONS:", FileMode::kOutput, 15, FileAccess::kWrite);
  platform::WriteText(15, "echo");
  platform::WriteLine(15, "");
  // Closed before standard output is put back, so that output still pending goes to the capture
  // file. The saved descriptor also shows that closing number 15 must not be relied on to restore
  // anything.
  platform::CloseFile(15);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(capture);
  EXPECT_EQ(Dir.Read("stdout.txt"), "echo\r\n");
  EXPECT_FALSE(Dir.Exists("cons:"));
}

// ---- Symbolic links ------------------------------------------------------

// Links in a fresh directory: "secret" holds bytes a link must never let an
// open change, "elsewhere/" is a directory a data file may be kept in.
class DosFilesLinkTest : public DosFilesTest {
 protected:
  void SetUp() override {
    DosFilesTest::SetUp();
    Dir.Write("secret", kSecret);
    Dir.Write("elsewhere/users.dat", "0123456789");
  }
  // Puts the real calls back even when a failed ASSERT left the test early, and does so before the
  // base class cleans up.
  void TearDown() override {
    platform::Host = platform::RealHostCalls();
    DosFilesTest::TearDown();
  }
  // A failed ASSERT here returns from this helper, not from the test that called it. A name that
  // is already taken makes symlink fail, so a test that reuses a name must unlink it first.
  void Link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), Dir.Path(name).c_str()), 0) << name;
  }
  static constexpr const char* kSecret = "root's own bytes\n";
};

TEST_F(DosFilesLinkTest, ALinkWhereAFileIsCreatedOrEmptiedEndsTheRun) {
  struct Case {
    const char* What;
    FileMode Mode;
    FileAccess Access;
    platform::LinkRule Rule;
    bool Dangling;  // the link leads to a file that does not exist
  };
  using platform::LinkRule;
  const std::vector<Case> cases = {
      {"output over a file", FileMode::kOutput, FileAccess::kWrite, LinkRule::kFollowToExisting,
       false},
      {"output over nothing", FileMode::kOutput, FileAccess::kWrite, LinkRule::kFollowToExisting,
       true},
      {"binary of our own", FileMode::kBinary, FileAccess::kWrite, LinkRule::kNever, false},
      {"random of our own", FileMode::kRandom, FileAccess::kReadWrite, LinkRule::kNever, false},
      {"binary created", FileMode::kBinary, FileAccess::kReadWrite, LinkRule::kFollowToExisting,
       true},
      {"random created", FileMode::kRandom, FileAccess::kRead, LinkRule::kFollowToExisting, true},
      {"append created", FileMode::kAppend, FileAccess::kWrite, LinkRule::kFollowToExisting, true},
  };
  // Each refusal happens in a child, but the link is on the shared disk and has to be removed
  // before the next case. For a dangling link the thing to check is that "nothing" was not created
  // through it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Link(Dir.Path(c.Dangling ? "nothing" : "secret"), "planted.txt");
    TPURG_EXPECT_FILE_ERROR(platform::OpenFile("PLANTED.TXT", c.Mode, c.Access, 1, 10, c.Rule),
                            "File is a symbolic link", "PLANTED.TXT");
    EXPECT_EQ(Dir.Read("secret"), kSecret);
    EXPECT_FALSE(Dir.Exists("nothing"));
    ASSERT_EQ(unlink(Dir.Path("planted.txt").c_str()), 0);
  }
}

TEST_F(DosFilesLinkTest, ADataFileMayBeALinkToAnExistingFile) {
  Link(Dir.Path("elsewhere/users.dat"), "USERFILE.DAT");
  Open("userfile.dat", FileMode::kRandom, 1, FileAccess::kReadWrite, 5);
  EXPECT_EQ(platform::FileLength(1), 10);
  // Record 2 of length 5 covers "56789" in the linked file. Number 2 then reads the new bytes
  // while number 1 is still open, so the record did not wait for a close.
  platform::PutRecord(1, 2, Data("ABCDE"));
  Open("USERFILE.DAT", FileMode::kInput, 2);
  EXPECT_EQ(platform::ReadLine(2), "01234ABCDE");
  platform::CloseAllFiles();
  EXPECT_EQ(Dir.Read("elsewhere/users.dat"), "01234ABCDE");
  EXPECT_TRUE(platform::IsSymbolicLink("userfile.dat"));
  EXPECT_FALSE(platform::IsSymbolicLink("secret"));
  EXPECT_FALSE(platform::IsSymbolicLink("missing"));

  // Deleting by name removes the link, never what it leads to.
  platform::DeleteFile("UserFile.Dat");
  EXPECT_FALSE(Dir.Exists("userfile.dat"));
  EXPECT_EQ(Dir.Read("elsewhere/users.dat"), "01234ABCDE");
}

// Where a link leads nowhere, reading finds no file, as before.
TEST_F(DosFilesLinkTest, ReadingALinkThatLeadsNowhereFindsNoFile) {
  Link(Dir.Path("nothing"), "net.1");
  EXPECT_TRUE(platform::IsSymbolicLink("NET.1"));
  // The entry exists but its target does not, and this is reported as "Path not found"; a name
  // with no entry at all gives "File not found".
  TPURG_EXPECT_FILE_ERROR(Open("NET.1", FileMode::kInput), "Path not found", "NET.1");
  EXPECT_FALSE(Dir.Exists("nothing"));
}

// The name is looked at before the open; whatever another program puts there
// in between, a file is created only new (O_EXCL) and a link is not followed.
std::string plant_at;         // host path the next open finds taken
std::string plant_link_to;    // "" plants a plain file instead of a link
std::vector<int> open_flags;  // the flags of every open

// Notes the flags, then plants an entry once if this is the awaited path. plant_at must match the
// host path exactly, which means the lower-case name a new file gets. It is cleared after
// planting, so a second open of the same path finds the entry as it was left.
int PlantingOpen(const char* path, int flags, mode_t mode) {
  open_flags.push_back(flags);
  if (!plant_at.empty() && plant_at == path) {
    if (plant_link_to.empty()) {
      const int fd = platform::RealHostCalls().open(path, O_WRONLY | O_CREAT, 0644);
      platform::RealHostCalls().write(fd, "theirs", 6);
      platform::RealHostCalls().close(fd);
    } else {
      EXPECT_EQ(symlink(plant_link_to.c_str(), path), 0);
    }
    plant_at.clear();
  }
  return platform::RealHostCalls().open(path, flags, mode);
}

TEST_F(DosFilesLinkTest, ALinkPlantedAfterTheNameWasLookedAtIsNotFollowed) {
  platform::Host.open = PlantingOpen;
  for (const FileMode mode : {FileMode::kOutput, FileMode::kBinary, FileMode::kRandom}) {
    SCOPED_TRACE(static_cast<int>(mode));
    open_flags.clear();
    plant_at = Dir.Path("tpurg.txt");
    plant_link_to = Dir.Path("secret");
    TPURG_EXPECT_FILE_ERROR(Open("TPURG.TXT", mode, 1, FileAccess::kReadWrite, 4),
                            "File is a symbolic link", "TPURG.TXT");
    EXPECT_EQ(Dir.Read("secret"), kSecret);
    // The link was planted by the child and is still on disk. Removing it clears the way for the
    // next mode and also proves that the planting took place.
    ASSERT_EQ(unlink(Dir.Path("tpurg.txt").c_str()), 0);
  }
  // The death tests ran in children; here the creating open is looked at.
  plant_at.clear();
  open_flags.clear();
  Open("NEW.TXT", FileMode::kOutput);
  ASSERT_EQ(open_flags.size(), 1u);
  // O_EXCL makes the open fail if anything has taken the name since it was looked at, and
  // O_NOFOLLOW refuses a link there.
  EXPECT_EQ(open_flags[0] & (O_CREAT | O_EXCL | O_NOFOLLOW), O_CREAT | O_EXCL | O_NOFOLLOW);
  Open("OLD.TXT", FileMode::kOutput, 2);  // now NEW.TXT exists: emptied, never through a link
  platform::CloseAllFiles();
  open_flags.clear();
  Open("NEW.TXT", FileMode::kOutput);
  ASSERT_EQ(open_flags.size(), 1u);
  // Emptying an existing file is a different open: O_TRUNC without O_CREAT, so it can empty what
  // is there but cannot create a file.
  EXPECT_EQ(open_flags[0] & (O_CREAT | O_NOFOLLOW | O_TRUNC), O_NOFOLLOW | O_TRUNC);
}

TEST_F(DosFilesLinkTest, AFileCreatedByAnotherProgramMeanwhileIsOpenedAsItStands) {
  platform::Host.open = PlantingOpen;
  plant_at = Dir.Path("userfile.dat");
  plant_link_to = "";
  // The name is free when looked at but taken when the creating open runs. The layer must then
  // open the file that has appeared, without emptying it, and the six bytes read below are the
  // other program's.
  Open("USERFILE.DAT", FileMode::kBinary);
  std::array<uint8_t, 6> b{};
  EXPECT_EQ(platform::GetBytes(1, 1, b.data(), 6), 6);
  EXPECT_EQ(Bytes(b.data(), 6), "theirs");
}

// Permission bits do not stop root, so a test run as root checks its files
// as uid 65534 for the test's span, in a directory given to that user. Only
// the file-system ids change: the sanitizers' leak check still works.
class DosFilesPermissionTest : public DosFilesTest {
 protected:
  void SetUp() override {
    DosFilesTest::SetUp();
    // An ordinary user is already bound by the permission bits, so nothing has to change; Dropped
    // stays false and TearDown leaves the ids alone.
    if (geteuid() != 0) return;
    if (!OthersCanReach(Dir.path())) {
      GTEST_SKIP() << "running as root, where permission bits stop nobody, and uid 65534 cannot "
                      "reach "
                   << Dir.path() << "; set TMPDIR to a directory others may pass (/tmp)";
    }
    // Done before the ids change, since giving a directory away needs root's rights, which the
    // file-system uid takes with it. As its owner, uid 65534 can then create files in it and
    // change their modes.
    ASSERT_EQ(::chown(Dir.path().c_str(), kUnprivilegedUid, kUnprivilegedUid), 0);
    ::setfsgid(kUnprivilegedUid);
    ::setfsuid(kUnprivilegedUid);
    // Set before the checks that follow, so TearDown restores the ids even if one of them fails.
    // The checks are needed because setfsuid and setfsgid report no error when they refuse a
    // change.
    Dropped = true;
    // Each call returns the ids as they were: now the new ones.
    ASSERT_EQ(::setfsuid(kUnprivilegedUid), static_cast<int>(kUnprivilegedUid));
    ASSERT_EQ(::setfsgid(kUnprivilegedUid), static_cast<int>(kUnprivilegedUid));
  }
  // Root's file-system ids come back before the base class cleans up, so that the cleanup and
  // later tests run as they would have without this fixture.
  void TearDown() override {
    if (Dropped) {
      ::setfsuid(0);
      ::setfsgid(0);
    }
    DosFilesTest::TearDown();
  }
  bool Dropped = false;
};

TEST_F(DosFilesPermissionTest, ReadWriteFallsBackToWriteOnlyThenReadOnly) {
  Dir.Write("ro.dat", "read me");
  Dir.Write("wo.dat", "");
  ASSERT_EQ(chmod(Dir.Path("ro.dat").c_str(), 0444), 0);
  ASSERT_EQ(chmod(Dir.Path("wo.dat").c_str(), 0222), 0);

  // Mode 0444 refuses both read-write and write-only, which leaves read-only. The open itself
  // succeeds, and the lack of write access shows up at the first write, or earlier through
  // GrantedAccess.
  Open("RO.DAT", FileMode::kBinary, 1);
  EXPECT_EQ(platform::GrantedAccess(1), FileAccess::kRead);
  std::array<uint8_t, 7> b{};
  EXPECT_EQ(platform::GetBytes(1, 1, b.data(), 7), 7);
  TPURG_EXPECT_FILE_ERROR(platform::PutBytes(1, 1, Data("x"), 1), "Permission denied", "RO.DAT");

  // Mode 0222 refuses read-write, and write-only is tried next and granted, so PutRecord works
  // while GetRecord is refused.
  Open("WO.DAT", FileMode::kRandom, 2, FileAccess::kReadWrite, 2);
  EXPECT_EQ(platform::GrantedAccess(2), FileAccess::kWrite);
  platform::PutRecord(2, 1, Data("ok"));
  TPURG_EXPECT_FILE_ERROR(platform::GetRecord(2, 1, b.data()), "Permission denied", "WO.DAT");
  platform::CloseAllFiles();
  // The test reads the file back under the same restricted ids, so the owner needs read permission
  // first.
  ASSERT_EQ(chmod(Dir.Path("wo.dat").c_str(), 0644), 0);
  EXPECT_EQ(Dir.Read("wo.dat"), "ok");
}

TEST_F(DosFilesPermissionTest, RefusedOpensEndTheRun) {
  Dir.Write("ro.dat", "read me");
  Dir.Write("none.dat", "");
  ASSERT_EQ(chmod(Dir.Path("ro.dat").c_str(), 0444), 0);
  ASSERT_EQ(chmod(Dir.Path("none.dat").c_str(), 0), 0);
  Dir.MakeDirectory("locked");
  ASSERT_EQ(chmod(Dir.Path("locked").c_str(), 0555), 0);
  TPURG_EXPECT_FILE_ERROR(Open("NONE.DAT", FileMode::kInput), "Permission denied", "NONE.DAT");
  // With no permission bits at all, each step of the read-write fallback is refused, and the open
  // ends the run.
  TPURG_EXPECT_FILE_ERROR(Open("NONE.DAT", FileMode::kBinary), "Permission denied", "NONE.DAT");
  // An output or append open is of no use with read access alone, so a read-only file is refused
  // here, while a kBinary open of such a file falls back to reading.
  TPURG_EXPECT_FILE_ERROR(Open("RO.DAT", FileMode::kOutput), "Permission denied", "RO.DAT");
  TPURG_EXPECT_FILE_ERROR(Open("RO.DAT", FileMode::kAppend), "Permission denied", "RO.DAT");
  TPURG_EXPECT_FILE_ERROR(Open("RO.DAT", FileMode::kRandom, 1, FileAccess::kWrite, 4),
                          "Permission denied", "RO.DAT");
  // Mode 0555 lets the directory be searched but not changed, so looking up the name works and
  // creating the file is what fails.
  TPURG_EXPECT_FILE_ERROR(Open("LOCKED\\NEW.DAT", FileMode::kBinary), "Permission denied",
                          "LOCKED\\NEW.DAT");
}

}  // namespace

}  // namespace tarn
