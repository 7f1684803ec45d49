// Runs of the real binary as a user without privileges. Permission bits stop
// nobody when the tests run as root, so a case about a file the program may
// not read or write runs the program as uid 65534 through setpriv, in a tree
// handed to that user. The user must reach what it runs: the build tree may
// lie under /root (mode 700), so it runs a copy kept in a temporary
// directory that every user may pass through.
#ifndef TARN_TESTS_SUPPORT_UNPRIVILEGED_H_
#define TARN_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/run_program.h"

constexpr uid_t kUnprivilegedUid = 65534;

// "" when a run without privileges can be made here: the tests run as a user
// other than root, or as root with setpriv and a temporary directory that
// uid 65534 can reach. Otherwise the reason, for GTEST_SKIP().
std::string WhyNoUnprivilegedRun();

// Every directory above `path` lets other users pass.
bool OthersCanReach(const std::string& path);

// A copy of the executable `program` that every user may run, made once per
// test process; "" when it cannot be made.
std::string ReachableCopy(const std::string& program);

// Runs the tpurg under test in the tree's main directory with the fixed clock,
// as bbs.Run does, but without privileges: as root, the whole tree is first
// given to uid 65534 and the run is that user's.
ProgramRun RunUnprivileged(const BbsFixture& bbs, const std::vector<std::string>& args);

// Skips the test, naming the reason, unless RunUnprivileged can be used.
#define TPURG_SKIP_UNLESS_UNPRIVILEGED_RUN() \
  if (const std::string why_not = WhyNoUnprivilegedRun(); !why_not.empty()) GTEST_SKIP() << why_not

#endif  // TARN_TESTS_SUPPORT_UNPRIVILEGED_H_
