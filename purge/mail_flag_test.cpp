#include "tarn/purge/mail_flag.h"

#include <gtest/gtest.h>

#include "tarn/records/coding.h"

namespace tarn {

namespace {

MailRecordBuffer Letter(int16_t deleted) {
  MailRecordBuffer record;
  for (int i = 0; i < mail_record::kLength; ++i) record.Bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  SetField(record, mail_record::kUserNumber, 12);
  SetField(record, mail_record::kDeleted, deleted);
  return record;
}

// What the flag bytes hold, against what was there before the purge wrote
// its 1: the whole flag, a write cut after its first byte, or anything else.
TEST(MailFlagTest, TellsThePurgesFlagAndItsCutWriteFromAnyOther) {
  struct Case {
    int16_t Before;
    uint8_t Now[2];
    bool Ours;
  } cases[] = {
      {0, {1, 0}, true},                              // written whole
      {256, {1, 0}, true},                            // written whole over 0x0100
      {256, {1, 1}, true},                            // cut: only the first byte went out
      {256, {0, 1}, false},                           // not written at all
      {2, {1, 0}, true},                              // whole
      {2, {2, 0}, false},                             // what was there
      {0, {0, 0}, false},                             // put back
      {-1, {1, 0xFF}, true},                          // cut over 0xFFFF
      {-1, {0xFF, 0xFF}, false}, {0, {1, 1}, false},  // a second byte neither ours nor the old one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPurgeFlag(c.Now, c.Before), c.Ours)
        << "before " << c.Before << ", now " << int{c.Now[0]} << " " << int{c.Now[1]};
  }
}

// What the flag bytes hold, against the old flag the restore writes back
// over the purge's 1: its write cut after the first byte, or anything else.
TEST(MailFlagTest, TellsTheRestoresFlagWriteCutAfterItsFirstByte) {
  struct Case {
    int16_t Before;
    uint8_t Now[2];
    bool Cut;
  } cases[] = {
      {512, {0, 0}, true},      // 00 02 over 01 00, cut: the old first byte only
      {-1, {0xFF, 0}, true},    // FF FF over 01 00, cut
      {0x0203, {3, 0}, true},   // 03 02 over 01 00, cut
      {512, {0, 2}, false},     // written whole
      {512, {1, 0}, false},     // not written at all
      {2, {2, 0}, false},       // an old second byte of 0: the cut left it whole
      {0x0201, {1, 0}, false},  // 01 02: the cut leaves the purge's flag itself
      {512, {0, 1}, false},     // a second byte neither the purge's nor the old one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCutRestoreFlag(c.Now, c.Before), c.Cut)
        << "before " << c.Before << ", now " << int{c.Now[0]} << " " << int{c.Now[1]};
  }
}

// The digest and the comparison see every byte but the flag's two.
TEST(MailFlagTest, DigestAndComparisonSeeEveryByteButTheFlag) {
  const MailRecordBuffer before = Letter(0);
  const uint64_t digest = MailDigestOf(before.data());
  for (int i = 0; i < mail_record::kLength; ++i) {
    MailRecordBuffer now = before;
    now.Bytes[i] ^= 0x40;
    const bool in_flag = i >= kMailFlagOffset && i < kMailFlagOffset + kMailFlagLength;
    EXPECT_EQ(MailDigestOf(now.data()) == digest, in_flag) << "byte " << i;
    EXPECT_EQ(SameButFlag(now.data(), before.data()), in_flag) << "byte " << i;
  }
  const MailRecordBuffer flagged = Letter(kMailDeleted);
  EXPECT_EQ(MailFlagOf(flagged.data()), kMailDeleted);
  EXPECT_EQ(MailOwnerOf(flagged.data()), 12);
  EXPECT_EQ(coding::DecodeFixed16(kMailDeletedBytes), kMailDeleted);
}

// Positions count from 1; record numbers past 16 bits do not wrap.
TEST(MailFlagTest, FlagPositionsInTheFile) {
  EXPECT_EQ(MailFlagPosition(1), kMailFlagOffset + 1);
  EXPECT_EQ(MailFlagPosition(3), 2 * mail_record::kLength + kMailFlagOffset + 1);
  EXPECT_EQ(RecordPosition(2, user_record::kLength), user_record::kLength + 1);
  EXPECT_EQ(RecordPosition(70000, user_record::kLength, 5), int64_t{69999} * 1048 + 6);
}

}  // namespace

}  // namespace tarn
