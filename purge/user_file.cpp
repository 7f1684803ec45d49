#include "purge/user_file.h"

#include "general/text.h"
#include "records/shared_data.h"

std::string UserFileName() {
  return StripTrailingBackslash(GetField(Shared.PathsRecord, paths_record::kDataDirectory)) +
         "\\userfile.dat";
}
