// The purge run: one pass over userfile.dat that lists, and in batch mode or
// on the sysop's Y removes, every active user at or below /MAXSECURITY= who
// has not called for /NOTCALLED= days.
#ifndef TARN_PURGE_PURGE_RUN_H_
#define TARN_PURGE_PURGE_RUN_H_

#include "tarn/purge/purge_run_state.h"

namespace tarn {

// The program's entry: makes the run record and runs the purge on it.
int PurgeMain(int argc, char** argv);

// The purge on `run`, which the caller made (a test may set its group
// sizes first). Ends the program; only a request for help or the version
// comes back, with the exit status, once its text is printed.
int RunPurge(int argc, char** argv, PurgeRun& run);

}  // namespace tarn

#endif  // TARN_PURGE_PURGE_RUN_H_
