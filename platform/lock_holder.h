// Who holds a lock that a run found taken.
//
// A run that finds its lock taken names the process holding it, so that the
// sysop knows what to wait for or stop. The process id a holder writes into
// its lock file says only who took the lock last: a sysop's `flock(1)`, or
// any other program, may hold it now. So the holder is looked up in the
// host's table of locks (/proc/locks), by the locked file's device and inode,
// and its command line is read from /proc/PID/cmdline.
#ifndef TARN_PLATFORM_LOCK_HOLDER_H_
#define TARN_PLATFORM_LOCK_HOLDER_H_

#include <string>

namespace tarn {

namespace platform {

// Says who holds the flock on the file or directory open as `fd`, for the
// start of a refusal line: "Another tpurg run (process 4711)" for a run of
// this program, "Another program (process 4711: flock tpurg.lck sleep 60)"
// for any other process, or "" when the host's lock table does not say (it
// let go in the meantime, or there is no /proc).
std::string LockHolderText(int fd);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_LOCK_HOLDER_H_
