/*
 * Keeps the fixed table of archiver command prefixes and looks a row up by exact, case-sensitive
 * method name; the pointer handed out refers to static storage, so it is never freed.
 */
#include "tarn/fidoproc/fido_archivers.h"

namespace tarn {

namespace {

constexpr ArchiverCommands kArchivers[] = {
    {"ZIP", "PKZIP -M ", "PKUNZIP -O ", "PKUNZIP -t ", "PKZIP -d ", "ERROR IN ZIP"},
    {"PAK", "PAK M ", "PAK E /WA ", "PAK T ", "PAK d ", "IS NOT AN ARCHIVE"},
    {"ARJ", "ARJ M ", "ARJ E /C /Y ", "ARJ T ", "ARJ d ", "IS NOT AN ARJ ARCHIVE"},
    {"LHA", "LHA M /M ", "LHA E /C /M ", "LHA T /M ", "LHA d /M ", "NO FILE FOUND"},
};

}  // namespace

const ArchiverCommands* FindArchiver(const std::string& method) {
  for (const ArchiverCommands& a : kArchivers) {
    if (method == a.Method) return &a;
  }
  return nullptr;
}

}  // namespace tarn
