// How a purge or a restore ends: stopped between two users, or at its end.
#ifndef TARN_PURGE_RUN_END_H_
#define TARN_PURGE_RUN_END_H_

#include <cstdint>
#include <string>

namespace tarn {

// Ctrl-C, SIGTERM and SIGHUP take effect here, between two users: the run
// says how many users it got through ("removing" or "restoring") below the
// last list line and ends with status 1. A continue after Ctrl-Z draws the
// screen again here.
void StopRunIfInterrupted(const std::string& doing, int64_t users_done);

// The normal end: the run's files closed, the screen's list window given
// back, the trace log deleted, status 0.
[[noreturn]] void EndRunNormally();

}  // namespace tarn

#endif  // TARN_PURGE_RUN_END_H_
