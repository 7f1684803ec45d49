// A file's length asked of DOS directly, and deleting a file that may be missing.
#ifndef TARN_LINE_FILE_PROBE_H_
#define TARN_LINE_FILE_PROBE_H_

#include <cstdint>
#include <string>

namespace tarn {

// size = the file's length; 0 when it cannot be opened (a missing file in an
// existing directory); -1 when its path does not exist. Never fails. Names
// longer than 127 characters are cut to 127, the most DOS takes.
void FileSizeProbe(const std::string& name, int32_t& size);
// Deletes the file; a missing file, or one whose directory is missing, is no error.
void DeleteFileQuietly(const std::string& name);

}  // namespace tarn

#endif  // TARN_LINE_FILE_PROBE_H_
