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
    dir_path_ = Dir.path();
    Shared.Purge = PurgeData{};
    SetField(Shared.PathsRecord, paths_record::kMailDirectory, dir_path_ + "/");
    platform::OpenFile(dir_path_ + "/trace.log", platform::FileMode::kOutput,
                       platform::FileAccess::kReadWrite, 9, 0);
    WriteFile("userfile.dat", RecordText(PatternedUser(1)) +
                                  RecordText(RemovedUserRecord(PatternedUser(2))) +
                                  RecordText(RemovedUserRecord(PatternedUser(3))));
    WriteFile("email.dat", RecordText(PatternedLetter(1, kMailDeleted, 1)) +
                               RecordText(PatternedLetter(2, 0, 2)) +
                               RecordText(PatternedLetter(3, kMailDeleted, 3)));
    platform::OpenFile(dir_path_ + "/userfile.dat", platform::FileMode::kRandom,
                       platform::FileAccess::kReadWrite, kPurgeUserFileNumber,
                       user_record::kLength);
    platform::OpenFile(dir_path_ + "/tpurg.txt", platform::FileMode::kOutput,
                       platform::FileAccess::kReadWrite, kReportFileNumber, 0);
    platform::WriteText(kReportFileNumber, "L1\r\nL2\r\nL3\r\n");

    PurgeData& purge = Shared.Purge;
    RemovalGroup& group = purge.Group;
    for (int n = 1; n <= 3; ++n) {
      group.Users.push_back(PendingRemoval{.Record = n,
                                           .Listed = PatternedUser(n),
                                           .ListLine = "L" + std::to_string(n),
                                           .Removed = n > 1,
                                           .InReport = true});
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
    purge.FreedUsers = {2, 3};
    platform::SetFileErrorCleanup(RemovalUndoingPlan(purge));
  }
  void TearDown() override {
    platform::SetFileErrorCleanup(nullptr);
    platform::Host = platform::RealHostCalls();
    Shared.Purge = PurgeData{};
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

  std::string dir_path_;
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

}  // namespace

}  // namespace tarn
