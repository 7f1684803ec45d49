/*
 * Turns user numbers into text in one pass over runs; without Ranges, a run is a single number.
 */
#include "tarn/purge/user_numbers.h"

#include <algorithm>

namespace tarn {

std::string UserNumberList(std::vector<int64_t> users, UserNumberForm form) {
  if (form.Ranges) {
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
  }
  // Chosen after duplicates are dropped: 4, 4 with Ranges gives "user 4", without it "users 4, 4".
  std::string text = users.size() == 1 ? "user " : "users ";
  size_t named = 0, shown = 0;
  for (size_t i = 0; i < users.size();) {
    size_t last = i;
    while (form.Ranges && last + 1 < users.size() && users[last + 1] == users[last] + 1) ++last;
    if (form.MostNamed > 0 && named == form.MostNamed) {
      // Counts users, not runs: 43 users with 40 shown leaves "3 more".
      text += " and " + std::to_string(users.size() - shown) + " more";
      break;
    }
    text += (named > 0 ? ", " : "") + std::to_string(users[i]);
    if (last > i) text += "-" + std::to_string(users[last]);
    ++named;
    shown += last - i + 1;
    i = last + 1;
  }
  return text;
}

}  // namespace tarn
