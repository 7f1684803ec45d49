#include "purge/user_file.h"

#include "bbsdata/records/shared_data.h"
#include "general/text.h"

std::string UserFileName() {
  return StripTrailingBackslash(GetField(Shared.PathsRecord, paths_record::kDataDirectory)) +
         "\\userfile.dat";
}
