/*
 * Builds the table in two passes: one finds its size, the next marks members.
 */
#include "tarn/purge/user_set.h"

#include <algorithm>

namespace tarn {

UserSet UserSetOf(const std::vector<int32_t>& users) {
  UserSet set;
  int32_t highest = 0;
  for (const int32_t user : users) highest = std::max(highest, user);
  // Without a positive number this leaves one zero byte, so Holds finds nobody.
  set.Members.assign(static_cast<size_t>(highest) + 1, 0);
  for (const int32_t user : users) {
    if (user > 0) set.Members[static_cast<size_t>(user)] = 1;
  }
  return set;
}

}  // namespace tarn
