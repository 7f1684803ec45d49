/*
 * Checks the texts of UserNumberList for plain lists, shortened lists and ranges, then the count
 * of users left over when a whole run is cut off.
 */
#include "tarn/purge/user_numbers.h"

#include <gtest/gtest.h>

namespace tarn {

namespace {

// The upper end is included when a step lands on it: 1 to 20 gives twenty numbers.
std::vector<int64_t> Numbers(int64_t from, int64_t to, int64_t step = 1) {
  std::vector<int64_t> numbers;
  for (int64_t n = from; n <= to; n += step) numbers.push_back(n);
  return numbers;
}

TEST(UserNumbersTest, EachFormNamesTheUsersItsLinesHaveAlwaysNamed) {
  const UserNumberForm plain{};
  const UserNumberForm first20{.MostNamed = 20};
  const UserNumberForm ranges{.Ranges = true, .MostNamed = 40};
  struct Case {
    std::vector<int64_t> Users;
    UserNumberForm Form;
    std::string Text;
  } cases[] = {
      {{5}, plain, "user 5"},
      {{7, 3, 3}, plain, "users 7, 3, 3"},  // as given
      {{5, 6, 7}, plain, "users 5, 6, 7"},
      {{5}, ranges, "user 5"},
      {{7, 3, 5, 3, 8, 9}, ranges, "users 3, 5, 7-9"},
      {{4, 4}, ranges, "user 4"},
      {Numbers(1, 20), first20,
       "users 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, "
       "18, 19, 20"},
      {Numbers(1, 23), first20,
       "users 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, "
       "18, 19, 20 and 3 more"},
  };
  for (const Case& c : cases) EXPECT_EQ(UserNumberList(c.Users, c.Form), c.Text);
}

// Past 40 runs the rest are counted as users, not as runs.
TEST(UserNumbersTest, RangesPastTheMostAreCountedAsUsers) {
  // The fortieth number is 1 + 39 * 3 = 118; the next, 121, would pass 119.
  std::vector<int64_t> users = Numbers(1, 119, 3);  // 40 single numbers
  // These three form one run, the forty-first, so it goes unnamed and its three users make up the
  // "3 more".
  users.push_back(200);
  users.push_back(201);
  users.push_back(202);
  const std::string text = UserNumberList(users, {.Ranges = true, .MostNamed = 40});
  // Sixteen characters end inside the number 10.
  EXPECT_EQ(text.substr(0, 16), "users 1, 4, 7, 1");
  EXPECT_TRUE(text.ends_with(", 115, 118 and 3 more")) << text;
}

}  // namespace

}  // namespace tarn
