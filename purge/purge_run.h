// The purge run: one pass over userfile.dat that lists, and in batch mode or
// on the sysop's Y removes, every active user at or below /MAXSECURITY= who
// has not called for /NOTCALLED= days.
#ifndef TARN_PURGE_PURGE_RUN_H_
#define TARN_PURGE_PURGE_RUN_H_

namespace tarn {

int PurgeMain(int argc, char** argv);

}  // namespace tarn

#endif  // TARN_PURGE_PURGE_RUN_H_
