#include "tarn/purge/user_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {

namespace {

// The span runs from the first byte that differs to the last, wherever the
// differences fall against the eight-byte steps of the compare.
TEST(ChangedSpanTest, RunsFromTheFirstDifferingByteToTheLast) {
  struct Case {
    std::vector<int> Changed;
    int First, Count;
  };
  const int last = user_record::kLength - 1;
  const Case cases[] = {
      {{}, 0, 0},
      {{0}, 0, 1},
      {{last}, last, 1},
      {{0, last}, 0, user_record::kLength},
      {{7, 8}, 7, 2},
      {{373, 374, 381, 382}, 373, 10},
      {{0, 79, 373, 382}, 0, 383},
      {{1039, 1040}, 1039, 2},
      {{last - 8, last - 7}, last - 8, 2},
      {{500}, 500, 1},
  };
  for (const Case& c : cases) {
    UserRecordBuffer now, wanted;
    for (int i = 0; i < user_record::kLength; ++i) now.Bytes[i] = wanted.Bytes[i] = i % 251;
    for (const int at : c.Changed) wanted.Bytes[at] ^= 0x5A;
    const SlotSpan span = ChangedSpan(now, wanted);
    const std::string where = c.Changed.empty() ? "none" : std::to_string(c.Changed.front());
    EXPECT_EQ(span.Count, c.Count) << where;
    if (c.Count > 0) {
      EXPECT_EQ(span.First, c.First) << where;
    }
  }
}

}  // namespace

}  // namespace tarn
