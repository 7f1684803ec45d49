/*
 * Checks that fields written with SetField land on the expected raw bytes of real user and mail
 * records and read back through GetField. The static_asserts try the bounds checks at compile
 * time, so a wrong bound stops the build. The last two tests feed tables of lengths to the record
 * counts.
 */
#include "tarn/records/record_buffer.h"

#include <gtest/gtest.h>

#include "tarn/records/bbs_records.h"

namespace tarn {

TEST(RecordBuffer, TextFieldsArePaddedOrCutAndReadWhole) {
  UserRecordBuffer user;
  SetField(user, user_record::kLastCall, "ABC");
  EXPECT_EQ(GetField(user, user_record::kLastCall), "ABC   ");
  SetField(user, user_record::kHandle, std::string(50, 'x'));
  EXPECT_EQ(GetField(user, user_record::kHandle), std::string(40, 'x'));
  // Bytes starts zeroed, so a 0 here shows the ten surplus characters were dropped.
  EXPECT_EQ(user.Bytes[40], 0) << "a cut text must not spill into the next field";
}

TEST(RecordBuffer, IntegersAreLittleEndianTwosComplement) {
  MailRecordBuffer mail;
  SetField(mail, mail_record::kUserNumber, int32_t{-2});
  SetField(mail, mail_record::kDeleted, int16_t{0x0102});
  // -2 is 0xFFFFFFFE, stored low byte first from offset 4.
  EXPECT_EQ(mail.Bytes[4], 0xFE);
  EXPECT_EQ(mail.Bytes[7], 0xFF);
  EXPECT_EQ(mail.Bytes[332], 0x02);
  EXPECT_EQ(mail.Bytes[333], 0x01);
  EXPECT_EQ(GetField(mail, mail_record::kUserNumber), -2);
  EXPECT_EQ(GetField(mail, mail_record::kDeleted), 0x0102);
}

// The check the record tables make of their fields: the last byte may be the
// record's last, one more is outside.
static_assert(LiesInside(TextField{0, 40}, 40));
static_assert(!LiesInside(TextField{1, 40}, 40));
static_assert(!LiesInside(TextField{-1, 4}, 40));
static_assert(LiesInside(Int16Field{38}, 40) && !LiesInside(Int16Field{39}, 40));
static_assert(LiesInside(Int32Field{36}, 40) && !LiesInside(Int32Field{37}, 40));
// One field outside fails the whole set: four bytes from 5 end at 9, past 8.
static_assert(AllLieInside(8, Int16Field{0}, Int32Field{4}) &&
              !AllLieInside(8, Int16Field{0}, Int32Field{5}));

// With exactly half a record over, 3.5 becomes 4 but 2.5 stays 2; 291 of 582 stays 0 because zero
// is even.
TEST(RecordBuffer, RoundedRecordCountHalvesToEven) {
  struct Case {
    int64_t Length, Record, Count;
  } cases[] = {
      {0, 1048, 0},
      {1048 * 3 + 524, 1048, 4},
      {1048 * 2 + 524, 1048, 2},
      {1048 * 2 + 523, 1048, 2},
      {1048 * 2 + 525, 1048, 3},
      {40, 16, 2},
      {56, 16, 4},
      {291, 582, 0},
      {292, 582, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundedRecordCount(c.Length, c.Record), c.Count) << c.Length << "/" << c.Record;
  }
}

// The cap must come before the narrowing: 2^40 / 8 is 2^37, whose low 16 bits are all zero, so a
// bare cast would give 0.
TEST(RecordBuffer, SixteenBitRecordCountStopsAt32767) {
  struct Case {
    int64_t Length, Record;
    int16_t Count;
  } cases[] = {
      {0, 92, 0},
      {184, 92, 2},
      {230, 92, 2},  // 2.5 records
      {56, 16, 4},   // 3.5 records
      {16 * 32767, 16, 32767},
      {16 * 32767 + 8, 16, 32767},  // rounds to 32768, which a 16-bit count cannot hold
      {16 * 32768, 16, 32767},
      {int64_t{1} << 40, 8, 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundedRecordCount16(c.Length, c.Record), c.Count) << c.Length << "/" << c.Record;
  }
}

}  // namespace tarn
