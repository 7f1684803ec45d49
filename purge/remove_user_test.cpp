#include "tarn/purge/remove_user.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "tarn/platform/dos_files.h"
#include "tarn/platform/host_calls.h"
#include "tarn/purge/file_numbers.h"
#include "tarn/purge/mail_flag.h"
#include "tarn/records/shared_data.h"
#include "tarn/tests/support/fresh_directory_test.h"
#include "tarn/tests/support/patterned_records.h"

namespace tarn {

namespace {

// A group of three stopped by a file error while it freed slots: user 1
// still has the slot (the BBS changed the record), users 2 and 3 are free.
// The group flagged letter 1 (user 1's) and letter 3 (user 3's); letter 2
// came for user 2 after the flagging. The report has the lines of all
// three.
class RemovalUndoingTest : public FreshDirectoryTest {
 protected:
  void SetUp() override {
    FreshDirectoryTest::SetUp();
    DirPath = Dir.path();
    SetField(Shared.PathsRecord, paths_record::kMailDirectory, DirPath + "/");
    platform::OpenFile(DirPath + "/trace.log", platform::FileMode::kOutput,
                       platform::FileAccess::kReadWrite, 9, 0);
    WriteFile("userfile.dat", RecordText(PatternedUser(1)) +
                                  RecordText(RemovedUserRecord(PatternedUser(2))) +
                                  RecordText(RemovedUserRecord(PatternedUser(3))));
    WriteFile("email.dat", RecordText(PatternedLetter(1, kMailDeleted, 1)) +
                               RecordText(PatternedLetter(2, 0, 2)) +
                               RecordText(PatternedLetter(3, kMailDeleted, 3)));
    platform::OpenFile(DirPath + "/userfile.dat", platform::FileMode::kRandom,
                       platform::FileAccess::kReadWrite, kPurgeUserFileNumber,
                       user_record::kLength);
    platform::OpenFile(DirPath + "/tpurg.txt", platform::FileMode::kOutput,
                       platform::FileAccess::kReadWrite, kReportFileNumber, 0);
    platform::WriteText(kReportFileNumber, "L1\r\nL2\r\nL3\r\n");

    RemovalGroup& group = Run.Group;
    for (int n = 1; n <= 3; ++n) {
      group.Users.push_back(PendingRemoval{
          .Record = n, .ListLine = "L" + std::to_string(n), .Removed = n > 1, .InReport = true});
    }
    group.IndexOfUser = {-1, 0, 1, 2};
    for (const auto& [record, owner] : {std::pair{1, 1}, {3, 3}}) {
      const MailRecordBuffer before = PatternedLetter(owner, 0, record);
      group.Flagged.push_back(FlaggedMail{.Record = record,
                                          .Digest = MailDigestOf(before.data()),
                                          .UserNumber = owner,
                                          .PreviousFlag = 0});
    }
    group.Stage = RemovalStage::kFreeing;
    group.LinesInReport = true;
    Run.FreedUsers = {2, 3};
    platform::SetFileErrorCleanup(RemovalUndoingPlan(Run));
  }
  void TearDown() override {
    platform::SetFileErrorCleanup(nullptr);
    platform::Host = platform::RealHostCalls();
    FreshDirectoryTest::TearDown();
  }
  int16_t FlagOfLetter(int64_t record) const {
    const std::string mail = ReadFile("email.dat");
    return MailFlagOf(reinterpret_cast<const uint8_t*>(mail.data()) +
                      (record - 1) * mail_record::kLength);
  }
  static void StopTheGroup() {
    platform::RaiseFileError(platform::FileError::kDeviceError, "userfile.dat");
  }

  std::string DirPath;
  PurgeRun Run;
};

// Every step mends what it is for: user 1 gets the letter back, the letter
// that came for freed user 2 is flagged, the report names only users 2 and
// 3; nothing is left to say.
TEST_F(RemovalUndoingTest, MendsTheMailOfUsersWhoStayTheFreedSlotsMailAndTheReport) {
  EXPECT_EXIT(StopTheGroup(), ::testing::ExitedWithCode(2),
              "^tpurg: Device I/O error: userfile\\.dat\n$");
  EXPECT_EQ(FlagOfLetter(1), 0);
  EXPECT_EQ(FlagOfLetter(2), kMailDeleted);
  EXPECT_EQ(FlagOfLetter(3), kMailDeleted);
  EXPECT_EQ(ReadFile("tpurg.txt"), "L2\r\nL3\r\n");
}

// Putting back user 1's flag fails: the pass over the freed slots' mail and
// the report's mending run all the same, and the line says what is left.
TEST_F(RemovalUndoingTest, APutBackThatFailsStopsNeitherThePassOverMailNorTheReport) {
  platform::Host.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
    if (offset == kMailFlagOffset && count == kMailFlagLength) {  // letter 1's flag
      errno = ENOSPC;
      return -1;
    }
    return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
  };
  EXPECT_EXIT(StopTheGroup(), ::testing::ExitedWithCode(2),
              "^tpurg: Device I/O error: userfile\\.dat; putting back the deleted flags of 1 mail "
              "record\\(s\\) of users not removed failed too: Disk full: .*email\\.dat; left so: "
              "user 1 not removed, but 1 of their mail record\\(s\\) stay flagged as deleted\n$");
  EXPECT_EQ(FlagOfLetter(1), kMailDeleted);
  EXPECT_EQ(FlagOfLetter(2), kMailDeleted);
  EXPECT_EQ(ReadFile("tpurg.txt"), "L2\r\nL3\r\n");
}

// Each later step of the undoing meets a file error of its own in turn: the
// steps after it run all the same, and the line says exactly what the failed
// step left. The report's step fails before its cut (the line of user 1,
// not removed, stays) or after it (the removed users' lines are missing); the
// pass fails on letter 2, the live letter of freed user 2.
struct FailedStep {
  const char* Name;
  ssize_t (*Pwrite)(int, const void*, size_t, off_t);
  ssize_t (*Write)(int, const void*, size_t);
  int (*Ftruncate)(int, off_t);
  const char* Line;
  int16_t Letter2Flag;  // user 1 gets letter 1 back in every case
  const char* Report;
};

ssize_t RealPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return platform::RealHostCalls().pwrite(fd, buffer, count, offset);
}
ssize_t RealWrite(int fd, const void* buffer, size_t count) {
  return platform::RealHostCalls().write(fd, buffer, count);
}
int RealFtruncate(int fd, off_t length) {
  return platform::RealHostCalls().ftruncate(fd, length);
}

const FailedStep kFailedSteps[] = {
    {"TheReportCannotBeCut", RealPwrite, RealWrite,
     [](int, off_t) {
       errno = EIO;
       return -1;
     },
     "^tpurg: Device I/O error: userfile\\.dat; taking the lines of users not removed out of "
     "the report failed too: Device I/O error: .*tpurg\\.txt; left so: tpurg\\.txt still names "
     "user 1, not removed\n$",
     kMailDeleted, "L1\r\nL2\r\nL3\r\n"},
    {"TheRemovedUsersLinesCannotGoInAgain", RealPwrite,
     [](int fd, const void* buffer, size_t count) -> ssize_t {
       if (count >= 2 && std::string(static_cast<const char*>(buffer), 2) == "L2") {
         errno = ENOSPC;
         return -1;
       }
       return RealWrite(fd, buffer, count);
     },
     RealFtruncate,
     "^tpurg: Device I/O error: userfile\\.dat; taking the lines of users not removed out of "
     "the report failed too: Disk full: .*tpurg\\.txt; left so: tpurg\\.txt lacks the lines of "
     "removed users 2-3\n$",
     kMailDeleted, ""},
    {"TheLiveLetterOfAFreedSlotCannotBeFlagged",
     [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
       if (offset == mail_record::kLength + kMailFlagOffset && count == kMailFlagLength) {
         errno = ENOSPC;
         return -1;
       }
       return RealPwrite(fd, buffer, count, offset);
     },
     RealWrite, RealFtruncate,
     "^tpurg: Device I/O error: userfile\\.dat; looking through email\\.dat for live mail of "
     "the freed slots failed too: .*; left so: the freed slots of user 2 own 1 live mail "
     "record\\(s\\) whose deleted flag could not be set\n$",
     0, "L2\r\nL3\r\n"},
};

class RemovalUndoingStepTest : public RemovalUndoingTest,
                               public ::testing::WithParamInterface<FailedStep> {};

TEST_P(RemovalUndoingStepTest, AFailedStepIsSaidAndTheOthersRunAllTheSame) {
  const FailedStep& c = GetParam();
  platform::Host.pwrite = c.Pwrite;
  platform::Host.write = c.Write;
  platform::Host.ftruncate = c.Ftruncate;
  EXPECT_EXIT(StopTheGroup(), ::testing::ExitedWithCode(2), c.Line);
  EXPECT_EQ(FlagOfLetter(1), 0);
  EXPECT_EQ(FlagOfLetter(2), c.Letter2Flag);
  EXPECT_EQ(FlagOfLetter(3), kMailDeleted);
  EXPECT_EQ(ReadFile("tpurg.txt"), c.Report);
}

INSTANTIATE_TEST_SUITE_P(EachLaterStep, RemovalUndoingStepTest, ::testing::ValuesIn(kFailedSteps),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace tarn
