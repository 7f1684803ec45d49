// The purge's entry for a forked child whose run a test tunes first: the
// child's in_child step sets the sizes of ChildPurgeRun() (group sizes,
// write-behind), then RunEntryInChild(ChildPurgeMain, ...) runs the purge on
// that very run record.
#ifndef TARN_TESTS_CHILD_PURGE_RUN_H_
#define TARN_TESTS_CHILD_PURGE_RUN_H_

#include "tarn/purge/purge_run.h"
#include "tarn/purge/purge_run_state.h"

// The run record of the child's purge, made fresh in each child.
inline tarn::PurgeRun& ChildPurgeRun() {
  static tarn::PurgeRun run;
  return run;
}

inline int ChildPurgeMain(int argc, char** argv) {
  return tarn::RunPurge(argc, argv, ChildPurgeRun());
}

#endif  // TARN_TESTS_CHILD_PURGE_RUN_H_
