// The users a journal on a disk names as about to be freed, for the checker
// of what a kill or power cut leaves (tests/support/purge_invariants.h).
#ifndef TARN_TESTS_JOURNALED_USERS_H_
#define TARN_TESTS_JOURNALED_USERS_H_

#include <cstdint>
#include <set>
#include <string>

#include "tarn/purge/removal_journal.h"

// The users the removal journal or freeing journal bytes `journal` name as
// about to be freed (and not kept after all) with their record as in
// `users_before`.
inline std::set<int> JournaledToBeFreed(const std::string& users_before,
                                        const std::string& journal) {
  constexpr size_t kUser = tarn::user_record::kLength;
  std::set<int> users;
  const tarn::JournalReading r = tarn::ReadJournal(reinterpret_cast<const uint8_t*>(journal.data()),
                                                   static_cast<int64_t>(journal.size()));
  if (!r.Damage.empty()) return users;
  for (const tarn::JournaledUser& user : r.Users) {
    const size_t at = static_cast<size_t>(user.Record - 1) * kUser;
    if (user.Kept || at + kUser > users_before.size()) continue;
    if (users_before.compare(at, kUser, reinterpret_cast<const char*>(user.Bytes.data()), kUser) ==
        0) {
      users.insert(static_cast<int>(user.Record));
    }
  }
  return users;
}

#endif  // TARN_TESTS_JOURNALED_USERS_H_
