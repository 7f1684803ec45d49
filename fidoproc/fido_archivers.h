// The archivers a Fido network may name for packing and unpacking mail
// bundles, and the command prefixes that go with each. The prefixes are kept
// for calling programs; nothing in this system runs them.
#ifndef TARN_FIDOPROC_FIDO_ARCHIVERS_H_
#define TARN_FIDOPROC_FIDO_ARCHIVERS_H_

#include <string>

namespace tarn {

struct ArchiverCommands {
  const char* Method;       // "ZIP", "PAK", "ARJ" or "LHA"
  const char* Archive;      // move files into an archive
  const char* Unarchive;    // extract
  const char* Test;         // test an archive
  const char* Delete;       // delete from an archive
  const char* FailureText;  // what the archiver prints on failure
};

// The archiver whose method name equals `method` exactly, or nullptr.
const ArchiverCommands* FindArchiver(const std::string& method);

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_ARCHIVERS_H_
