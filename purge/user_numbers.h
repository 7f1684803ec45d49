// User numbers as the error lines name users: "user 5", "users 3, 5, 7-9".
// User numbers are record numbers, which the sysop can look up; a handle
// could hold anything.
#ifndef TARN_PURGE_USER_NUMBERS_H_
#define TARN_PURGE_USER_NUMBERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

struct UserNumberForm {
  // Sorted, each number once, runs of consecutive numbers as "7-9";
  // otherwise every number as given, in its order.
  bool Ranges = false;
  // How many numbers (runs, with Ranges) are named before " and N more",
  // N the users left unnamed; 0: all of them.
  size_t MostNamed = 0;
};

// "user " or "users " and the numbers, ", " between them.
std::string UserNumberList(std::vector<int64_t> users, UserNumberForm form = {});

}  // namespace tarn

#endif  // TARN_PURGE_USER_NUMBERS_H_
