// The users a purge must never touch: the handles of the /KEEP= files, one a
// line, compared without regard to letter case and trailing blanks. A keep
// file in UTF-8 is compared in the PC's character set, the handles' own.
#ifndef TARN_PURGE_KEEP_LIST_H_
#define TARN_PURGE_KEEP_LIST_H_

#include <string>
#include <unordered_set>
#include <vector>

namespace tarn {

// The handles of the /KEEP= files, upper-cased, trailing blanks dropped.
using KeepList = std::unordered_set<std::string>;

// Upper-cased, trailing blanks dropped.
std::string KeepKey(const std::string& handle);

// Reads every file in `files` (DOS or host names; a relative name is taken
// from the current directory, the main directory). Lines end in CR LF or LF;
// blank lines name nobody. A file that is missing or cannot be read ends the
// run with a file error naming it.
KeepList LoadKeepList(const std::vector<std::string>& files);

bool IsKeptHandle(const KeepList& list, const std::string& handle);

}  // namespace tarn

#endif  // TARN_PURGE_KEEP_LIST_H_
