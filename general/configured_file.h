// The names of files that lie in a directory of the system paths
// (syspaths.cfg): the path without its trailing blanks and its one trailing
// backslash, then "\" and the file's name.
#ifndef TARN_GENERAL_CONFIGURED_FILE_H_
#define TARN_GENERAL_CONFIGURED_FILE_H_

#include <string>

#include "tarn/records/bbs_records.h"

namespace tarn {

// A path of `PathsRecord` (paths_record::kDataDirectory, ...), as
// StripTrailingBackslash leaves it.
std::string ConfiguredDirectory(TextField path);

// The file `file` in that directory.
std::string ConfiguredFileName(TextField path, const std::string& file);

// The file `file` in the data directory, where most of the BBS's files lie.
std::string DataFile(const std::string& file);

}  // namespace tarn

#endif  // TARN_GENERAL_CONFIGURED_FILE_H_
