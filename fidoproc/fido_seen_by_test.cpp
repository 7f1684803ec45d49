#include "tarn/fidoproc/fido_seen_by.h"

#include <gtest/gtest.h>

namespace tarn {

namespace {

TEST(BuildSeenByLine, KeepsNetAndNodeOfNodesInListOrder) {
  struct Case {
    const char* List;
    const char* Line;
  } cases[] = {
      {"1:100/200 1:100/300\r", "SEEN-BY: 100/200 100/300\r"},
      {"1:100/200 2:300/400 1:100/200\r", "SEEN-BY: 100/200 300/400 100/200\r"},
      // An empty link list: the lone CR is the last item and is kept.
      {"1:100/200 \r", "SEEN-BY: 100/200 \r"},
      // Points are left out; the line still ends with one CR.
      {"1:100/200 1:100/300.4\r", "SEEN-BY: 100/200\r"},
      {"1:100/200.5 1:100/300\r", "SEEN-BY: 100/300\r"},
      {"1:100/200.5 1:100/300.1\r", ""},
      // Runs of blanks give empty items, one blank each.
      {"1:100/200  1:100/300\r", "SEEN-BY: 100/200  100/300\r"},
      // An item without a zone is kept whole.
      {"1:100/200 300/400\r", "SEEN-BY: 100/200 300/400\r"},
      {"", ""},
      {" ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildSeenByLine(c.List), c.Line) << c.List;
}

TEST(BuildSeenByLine, LeavesItsArgumentUnchanged) {
  const std::string list = "1:100/200 1:100/300\r";
  std::string copy = list;
  BuildSeenByLine(copy);
  EXPECT_EQ(copy, list);
}

TEST(BuildSeenByLine, CarriesLongListsOnOneLine) {
  std::string list = "1:100/1";
  std::string expected = "SEEN-BY: 100/1";
  for (int i = 2; i <= 300; ++i) {
    list += " 1:100/" + std::to_string(i);
    expected += " 100/" + std::to_string(i);
  }
  EXPECT_EQ(BuildSeenByLine(list + "\r"), expected + "\r");
}

}  // namespace

}  // namespace tarn
