// What a purge may have done to userfile.dat and email.dat, however it was
// stopped (a kill, a power cut, a failed write): checked byte for byte
// against the files as they were before the run.
#ifndef TARN_TESTS_SUPPORT_PURGE_INVARIANTS_H_
#define TARN_TESTS_SUPPORT_PURGE_INVARIANTS_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct PurgeOutcome {
  std::vector<std::string> Violations;  // the first few, described
  int ViolationCount = 0;
  std::set<int> Removed;  // users whose record is now in its removed form
  // A user whose slot is still active owns mail this run flagged: inside a
  // removal (a kill or power cut may leave that; a clean stop may not).
  std::set<int> FlaggedButActive;
  // A user of `journaled` whose record is each byte as before or as removed,
  // some of both: a freeing write that a kill or power cut cut between two
  // pages, which the next run finishes from the journal.
  std::set<int> HalfFreed;
  bool Complete = false;  // every user of `may_remove` removed, all their mail flagged
};

// The rules, for `may_remove` the users the run was allowed to remove:
// - every user record is exactly as before or exactly in its removed form
//   (both names blank, security level and the field after the last call 0),
//   and only users of `may_remove` are removed; userfile.dat keeps its length;
// - no mail byte changed except the deleted flag (set to 1) of mail whose
//   owner is in `may_remove`; email.dat keeps its length, or a partial last
//   record grew to a whole one;
// - no removed user's slot owns mail without the deleted flag.
// `journaled`: the users a journal on the disk names with their record as
// before, as about to be freed; only such a user's record may be half
// freed (see PurgeOutcome), and its mail must be flagged as a removed one's.
PurgeOutcome CheckPurgeInvariants(const std::string& users_before, const std::string& mail_before,
                                  const std::set<int>& may_remove, const std::string& users_after,
                                  const std::string& mail_after,
                                  const std::set<int>& journaled = {});

// Whole records as bytes, laid out as records/ lays them out: the removed
// form of a user record, a mail record with its deleted flag set, whether
// that flag is set, the user number that owns the mail, and a user's
// security level (0 or less: a free slot).
std::string RemovedUserRecord(std::string record);
std::string FlaggedMailRecord(std::string record);
bool IsFlaggedMail(std::string_view record);
int32_t MailOwner(std::string_view record);
int16_t SecurityLevel(std::string_view record);

#endif  // TARN_TESTS_SUPPORT_PURGE_INVARIANTS_H_
