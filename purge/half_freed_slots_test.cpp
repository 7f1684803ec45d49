#include "tarn/purge/half_freed_slots.h"

#include <gtest/gtest.h>

#include <string>

#include "tarn/purge/remove_user.h"
#include "tarn/purge/user_file.h"

namespace tarn {

namespace {

constexpr int64_t kPage = 4096;

// The offset inside record `record` of the first page boundary after its start.
int64_t BoundaryInRecord(int64_t record) {
  const int64_t start = (record - 1) * user_record::kLength;
  return (start / kPage + 1) * kPage - start;
}

// The first record whose page boundary falls at offset `at` of the record.
int64_t RecordWithBoundaryAt(int64_t at) {
  for (int64_t n = 1; n < 100000; ++n) {
    if (BoundaryInRecord(n) == at) return n;
  }
  return 0;
}

UserRecordBuffer Listed() {
  UserRecordBuffer listed;
  for (int i = 0; i < listed.kLength; ++i) listed.Bytes[i] = static_cast<uint8_t>(i * 5 + 1);
  SetField(listed, user_record::kHandle, "User 00060");
  SetField(listed, user_record::kSecondName, "Real name of User 00060");
  SetField(listed, user_record::kSecurityLevel, int16_t{10});
  SetField(listed, user_record::kAfterLastCall, int16_t{263});
  return listed;
}

// `from` up to byte `cut` of the record, `to` after it.
UserRecordBuffer Spliced(const UserRecordBuffer& from, const UserRecordBuffer& to, int cut) {
  UserRecordBuffer r = to;
  for (int i = 0; i < cut; ++i) r.Bytes[i] = from.Bytes[i];
  return r;
}

}  // namespace

// What one write of the changed span leaves when it is cut, and nothing
// else: the removed form up to any cut and the listed bytes after it; the
// listed bytes up to the span's page boundary and the removed form after it.
TEST(HalfFreedSlots, OnlyWhatACutFreeingWriteLeavesIsHalfFreed) {
  const UserRecordBuffer listed = Listed();
  const UserRecordBuffer removed = RemovedUserRecord(listed);
  const SlotSpan span = ChangedSpan(listed, removed);
  ASSERT_EQ(span.First, 0);
  ASSERT_EQ(span.Count, 383);
  const int64_t crossing = RecordWithBoundaryAt(200);  // the boundary inside the span
  const int64_t inside = RecordWithBoundaryAt(904);    // the span inside one page
  ASSERT_GT(crossing, 0);
  ASSERT_GT(inside, 0);

  struct Case {
    const char* What;
    int64_t Record;
    UserRecordBuffer Now;
    bool Half;
  };
  UserRecordBuffer by_hand = removed;  // handle and security level typed back
  SetField(by_hand, user_record::kHandle, "User 00060");
  SetField(by_hand, user_record::kSecurityLevel, int16_t{10});
  UserRecordBuffer shortened = listed;  // "User 00060" to "User"
  SetField(shortened, user_record::kHandle, "User");
  UserRecordBuffer outside = Spliced(removed, listed, 20);
  outside.Bytes[700] ^= 1;
  const Case cases[] = {
      {"as listed", crossing, listed, false},
      {"removed", crossing, removed, false},
      {"removed up to the page boundary", crossing, Spliced(removed, listed, 200), true},
      {"removed up to a short write's end", inside, Spliced(removed, listed, 37), true},
      {"removed up to a short write's end, across", crossing, Spliced(removed, listed, 301), true},
      {"listed up to the page boundary, then removed", crossing, Spliced(listed, removed, 200),
       true},
      {"listed up to a byte that is no page boundary, then removed", crossing,
       Spliced(listed, removed, 20), false},
      {"listed then removed, the span inside one page", inside, Spliced(listed, removed, 200),
       false},
      {"put back by hand", crossing, by_hand, false},
      {"the handle shortened", crossing, shortened, false},
      {"a byte outside the span changed", inside, outside, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(IsHalfFreed(c.Record, listed, c.Now), c.Half);
  }
  // A restore's write runs the other way: the listed bytes up to its cut.
  EXPECT_TRUE(IsCutWrite(inside, removed, listed, Spliced(listed, removed, 37)));
  EXPECT_FALSE(IsCutWrite(inside, removed, listed, Spliced(removed, listed, 37)));
}

}  // namespace tarn
