// A run as root works with the rights of the BBS's owner.
//
// A nightly purge is often started from root's crontab, while the BBS's
// directories belong to the account the DOS side runs under. Anything with
// that account's rights can put links and files where the purge is about to
// write, so root would write wherever they lead. When the effective user is
// root and the directory the program was started in (the BBS main directory)
// belongs to another user, the program takes that user's uid, gid and groups
// before it opens any file. A main directory owned by root runs as root.
#ifndef TARN_PLATFORM_RUN_AS_OWNER_H_
#define TARN_PLATFORM_RUN_AS_OWNER_H_

#include <sys/types.h>

#include <string>

namespace tarn {

namespace platform {

enum class OwnerSwitchOutcome {
  kNotRoot,      // not running as root: nothing to do
  kOwnedByRoot,  // the directory is root's: the run stays root
  kSwitched,     // the process now has the owner's uid, gid and groups
  kFailed,       // the switch failed or did not hold; the run must not go on
};

struct OwnerSwitch {
  OwnerSwitchOutcome Outcome = OwnerSwitchOutcome::kNotRoot;
  // kSwitched: "running as bbs (uid 1001), the owner of the main directory";
  // kFailed: the fatal line saying why.
  std::string Line;
  uid_t Uid = 0;  // kSwitched: the owner's uid
};

// Makes the switch through the host calls (platform::Host).
OwnerSwitch SwitchToOwnerOfCurrentDirectory();

// The program's way: the switch, with its line on the screen; a failed switch
// ends the program with its fatal line before anything is opened. A run
// started as root then works only in a tree no other account can change
// (safe_tree.h), starting with the main directory, checked here.
void RunAsOwnerOfCurrentDirectory();

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_RUN_AS_OWNER_H_
