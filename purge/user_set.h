// A set of user numbers as a table indexed by the number itself, so that
// asking whether a mail record's owner is in it costs one lookup.
#ifndef TARN_PURGE_USER_SET_H_
#define TARN_PURGE_USER_SET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn {

struct UserSet {
  std::vector<uint8_t> Members;  // 1 at each user number in the set, up to the highest
};

// The set of `users`; numbers below 1 are never in it.
UserSet UserSetOf(const std::vector<int32_t>& users);

inline bool Holds(const UserSet& set, int32_t user) {
  return user > 0 && static_cast<uint64_t>(user) < set.Members.size() &&
         set.Members[static_cast<size_t>(user)] != 0;
}

}  // namespace tarn

#endif  // TARN_PURGE_USER_SET_H_
