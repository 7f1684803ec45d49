/*
 * Checks the lock by preparing control.dat with chosen bits, calling the procedures and reading
 * the bits back from the file itself, as another line would see them. Most tests play one line
 * against fixed records; one forks two real processes that compete for the same bit. The record of
 * a channel is always Channel + 1, which is why channel 1 is checked in record 2.
 */
#include "tarn/line/resource_lock.h"

#include <sys/wait.h>

#include "tarn/line/line_test_fixture.h"

namespace tarn {

namespace {

class ResourceLockTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    // The waits between attempts run on this clock, and the time limit below is measured with it.
    pc::UseVirtualClock({2024, 3, 1, 10, 0, 0, 0});
    // Four lines need five records, the first being the local console's.
    SetField(Shared.MainConfigRecord, main_config_record::kLineCount, int16_t{4});
    Shared.Line.LocalMode = 1;  // messages go to the console echo only
  }
  // control.dat with the resource bits given, one entry per record.
  void WriteControl(std::initializer_list<int16_t> bits) {
    std::string bytes;
    for (int16_t b : bits) {
      ControlRecordBuffer record;
      SetField(record, control_record::kText74, "START");
      SetField(record, control_record::kResourceBits, b);
      bytes.append(reinterpret_cast<const char*>(record.data()), record.kLength);
    }
    WriteHostFile(Data("control.dat"), bytes);
  }
  int16_t BitsOf(int record) {
    const std::string bytes = ReadHostFile(Data("control.dat"));
    // The resource bits lie at offset 90 of a 106-byte record, so those of record 2 start at byte
    // 106 + 90 = 196.
    const size_t at = static_cast<size_t>(record - 1) * control_record::kLength + 90;
    return coding::DecodeFixed16(reinterpret_cast<const uint8_t*>(bytes.data() + at));
  }
};

TEST_F(ResourceLockTest, FreeResourceIsClaimedAtOnce) {
  WriteControl({0, 0, 4, 0, 0});
  CaptureConsoleDevice();
  Shared.Line.ConsoleEcho = 1;
  Shared.Line.Channel = 1;
  // Mask 3 shares no bit with the 4 in record 3, so the first scan finds no conflict.
  ClaimResource(3);
  EXPECT_EQ(BitsOf(2), 3);
  EXPECT_EQ(BitsOf(3), 4);
  EXPECT_EQ(Shared.Line.ResourceClaimFailed, 0);
  EXPECT_EQ(ConsoleDevice(), "");
  EXPECT_FALSE(platform::IsFileOpen(7));
}

TEST_F(ResourceLockTest, HeldResourceIsGivenUpAfterTwentyFourAttempts) {
  WriteControl({1, 0, 0, 0, 0});  // the local console (record 1) holds resource 0
  CaptureConsoleDevice();
  Shared.Line.ConsoleEcho = 1;
  Shared.Line.Channel = 2;
  const double before = platform::SecondsSinceMidnight();
  ClaimResource(1);
  // A claim that fails must leave none of its bits behind, or it would block the other lines.
  EXPECT_EQ(BitsOf(3), 0);
  EXPECT_EQ(BitsOf(1), 1);
  EXPECT_EQ(Shared.Line.ResourceClaimFailed, 1);
  // The exact comparison also proves that 24 conflicts print the message only once.
  EXPECT_EQ(ConsoleDevice(), std::string(kResourceInUseMessage) + "\r\n");
  // 23 waits of 0 to 4 seconds each.
  EXPECT_LE(platform::SecondsSinceMidnight() - before, 23 * 4 + 1);
  EXPECT_FALSE(platform::IsFileOpen(7));
}

TEST_F(ResourceLockTest, ReleaseClearsOnlyTheMaskInTheOwnRecord) {
  WriteControl({0, 7, 7, 0, 0});
  Shared.Line.Channel = 1;
  // 7 without bit 2 is 5; the same 7 in the other line's record has to stay.
  ReleaseResource(2);
  EXPECT_EQ(BitsOf(2), 5);
  EXPECT_EQ(BitsOf(3), 7);
  EXPECT_FALSE(platform::IsFileOpen(7));
}

TEST_F(ResourceLockTest, OpenControlFileCreatesTheRecords) {
  WriteHostFile(Data("control.dat"), "");
  EXPECT_EQ(OpenControlFile(), 5);
  EXPECT_TRUE(platform::IsFileOpen(7));
  platform::CloseFile(7);
  const std::string bytes = ReadHostFile(Data("control.dat"));
  ASSERT_EQ(bytes.size(), 5u * 106);
  for (int r = 0; r < 5; ++r) {
    const std::string rec = bytes.substr(static_cast<size_t>(r) * 106, 106);
    // The first two 16-bit fields are -1, which is FFh in all four bytes.
    EXPECT_EQ(rec.substr(0, 4), "\xFF\xFF\xFF\xFF");
    // Empty texts are stored as blanks up to the field's full width.
    EXPECT_EQ(rec.substr(4, 24), std::string(24, ' '));
    EXPECT_EQ(rec.substr(32, 32), std::string(32, ' '));
    EXPECT_EQ(rec.substr(74, 8), "START   ");
    EXPECT_EQ(rec.substr(82, 6), "900101");
    EXPECT_EQ(rec.substr(88, 4), std::string(4, '\0'));
    EXPECT_EQ(rec.substr(68, 4), std::string(4, '\0'));
  }
}

TEST_F(ResourceLockTest, OpenControlFileKeepsACompleteFile) {
  WriteControl({0, 1, 2, 4, 8, 16});
  // Five records are wanted but the file has six: it is kept, and the count returned is the file's
  // own.
  EXPECT_EQ(OpenControlFile(), 6);
  platform::CloseFile(7);
  EXPECT_EQ(BitsOf(6), 16);
  // A short file is written anew whole, other lines' records included.
  WriteControl({0, 1, 2});
  EXPECT_EQ(OpenControlFile(), 5);
  platform::CloseFile(7);
  EXPECT_EQ(BitsOf(2), 0);
}

TEST_F(ResourceLockTest, LocalConsoleUsesRecordOne) {
  WriteControl({0, 0, 0, 0, 0});
  Shared.Line.Channel = 0;
  // 80h is the highest of the eight resource bits.
  ClaimResource(0x80);
  EXPECT_EQ(BitsOf(1), 0x80);
}

// Two line programs claim the same resource at the same moment, over and over:
// never may both end up holding it.
TEST_F(ResourceLockTest, TwoProcessesNeverBothHoldTheResource) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    WriteControl({0, 0, 0, 0, 0});
    int go[2];
    // Both children block on this pipe until the parent has forked them both, so that their claims
    // start close together.
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      children[c] = ::fork();
      ASSERT_GE(children[c], 0);
      if (children[c] == 0) {
        ::close(go[1]);
        char start;
        // Status 3 marks a child that never got its start byte, apart from 1 for a holder and 0
        // for one that gave up.
        if (::read(go[0], &start, 1) != 1) ::_exit(3);
        Shared.Line.Channel = static_cast<int16_t>(c + 1);
        // Each child gets its own seed, 1 and 2 in round 0, 3 and 4 in round 1, so that their
        // waits are drawn independently.
        platform::SeedRandom(static_cast<uint32_t>(round * 2 + c + 1));
        ClaimResource(1);
        // _exit skips the normal clean-up at program end, so the files are closed explicitly
        // first.
        platform::CloseAllFiles();
        ::_exit(Shared.Line.ResourceClaimFailed == 0 ? 1 : 0);
      }
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[1]);
    int holders = 0;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 3);
      holders += WEXITSTATUS(status);
    }
    // No holder at all is allowed, since both may give up; two would break the lock.
    EXPECT_LE(holders, 1) << "round " << round;
    // The file must agree with what the children reported: a holder's bit is still set, a loser's
    // is withdrawn.
    EXPECT_EQ((BitsOf(2) & 1) + (BitsOf(3) & 1), holders) << "round " << round;
  }
}

}  // namespace

}  // namespace tarn
