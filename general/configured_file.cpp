/*
 * Builds file names from the shared paths record, read afresh at each call, so a changed record
 * shows in the next name asked for.
 */
#include "tarn/general/configured_file.h"

#include "tarn/general/text.h"
#include "tarn/records/shared_data.h"

namespace tarn {

std::string ConfiguredDirectory(TextField path) {
  return StripTrailingBackslash(GetField(Shared.PathsRecord, path));
}

std::string ConfiguredFileName(TextField path, const std::string& file) {
  return ConfiguredDirectory(path) + "\\" + file;
}

std::string DataFile(const std::string& file) {
  return ConfiguredFileName(paths_record::kDataDirectory, file);
}

}  // namespace tarn
