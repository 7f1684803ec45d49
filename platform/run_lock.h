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
// old one. The holder writes its process id into it, for a sysop to see; a
// run that finds the lock taken names the process the host's lock table
// names (see lock_holder.h), which may be another program altogether.
//
// Two main directories may name the same data or mail directory (a copy of
// the BBS's main directory, a second configuration), and their runs would
// undo each other just the same. So once the paths are known, a run also
// locks the directories holding the files it writes: an flock of each
// directory itself, which creates no file in the BBS's folders and is the
// same lock through every link and bind mount that leads to it.
#ifndef TARN_PLATFORM_RUN_LOCK_H_
#define TARN_PLATFORM_RUN_LOCK_H_

#include <string>

namespace tarn {

namespace platform {

// The lock file's name, in the directory the program runs in.
inline constexpr const char* kRunLockName = "tpurg.lck";

// Takes the lock on `name` (a host path) for the rest of the process, or
// ends the program: a lock another process holds ends it with one fatal line
// naming that process where the host says which it is (exit status 1); a link or anything but a
// regular file in its place, or a lock the file system refuses, ends it with
// a file error naming `name` (exit status 2).
void TakeRunLock(const std::string& name);

// Takes the lock on the directory that holds the file `file` (a DOS name)
// for the rest of the process, or ends the program as TakeRunLock does,
// naming the directory `shown` (its host path when `shown` is empty). A
// directory this process has locked already is not locked again, and a name
// whose directory is not there is left to the opens that follow.
void TakeDirectoryLock(const std::string& file, const std::string& shown);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_RUN_LOCK_H_
