// A run started as root works only in a tree that no other account can
// change under it, as a careful root job refuses an insecure directory.
//
// Root's rights reach every file, so a link or a directory swapped in by the
// BBS's account (or by anyone, in a tree that others may write) could lead a
// root run to write over a file that only root may change. The run takes the
// rights of the main directory's owner (run_as_owner.h), but that owner, or
// another account, may still own or be able to write a directory on the way
// to a file the run writes. So every directory from the file system's root
// down to such a file, and for a file that is a symbolic link down to what
// it leads to, must belong to root or to the user the run works as, and no
// one else may write it: its group and others have no write permission. A
// directory of root's with the sticky bit (such as /tmp) passes, as there no
// one may rename or remove another's entries.
#ifndef TARN_PLATFORM_SAFE_TREE_H_
#define TARN_PLATFORM_SAFE_TREE_H_

#include <sys/types.h>

#include <string>

namespace tarn {

namespace platform {

// Records that the program was started as root and works as `uid` (0 when
// it stays root). Until this is called no directory is checked: a run that
// was not started as root can change nothing its own account could not.
void CheckTreesAsRootRunOf(uid_t uid);
void StopCheckingTreesForTesting();

// With a run started as root: ends the program with one fatal line naming
// the first directory on the way to `host_path` (an absolute host path, or
// one relative to the current directory) that another account could change,
// with its owner and mode. Names that do not exist end the walk: what the
// run creates there lies in a directory already checked. A directory that
// cannot be looked at is a file error naming it.
void RequireSafeTree(const std::string& host_path);

// The same for a DOS name, where it leads on the host; a name whose drive is
// not mapped is left to the open that will name it.
void RequireSafeTreeFor(const std::string& dos_name);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_SAFE_TREE_H_
