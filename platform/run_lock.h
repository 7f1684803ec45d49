// One run at a time on a BBS.
//
// Two purges at once undo each other: the second sees the first one's
// removals as changes the BBS made, keeps those users and puts their mail
// flags back after the first freed their slots. So every run takes a lock
// before it opens anything else, and a run that finds it taken stops at once.
//
// The lock is an flock on a file of its own in the main directory. The BBS
// never takes it and it covers no file the BBS uses, so it can never hold up
// the DOS side. It belongs to the open file, so it goes with the process
// however that ends (kill -9 included) and is never passed to a child. The
// file is opened without following a link (a link in its place ends the run)
// and must be a regular file; it is never deleted, since a second run could
// otherwise lock a new file of the same name while the first still holds the
// old one. The holder writes its process id into it, for the line of a run
// that finds the lock taken.
#ifndef TPURG_PLATFORM_RUN_LOCK_H_
#define TPURG_PLATFORM_RUN_LOCK_H_

#include <string>

namespace tarn {

namespace platform {

// The lock file's name, in the directory the program runs in.
inline constexpr const char* kRunLockName = "tpurg.lck";

// Takes the lock on `name` (a host path) for the rest of the process, or
// ends the program: a lock another run holds ends it with one fatal line
// naming that run's process id (exit status 1); a link or anything but a
// regular file in its place, or a lock the file system refuses, ends it with
// a file error naming `name` (exit status 2).
void TakeRunLock(const std::string& name);

}  // namespace platform

}  // namespace tarn

#endif  // TPURG_PLATFORM_RUN_LOCK_H_
