// A file mapped into memory, shared: loads see what other programs wrote a
// moment ago and stores reach the file as a write would, without a system
// call per record. Used where a run touches many scattered records of one
// large file.
//
// Only bytes that lie inside both the mapping and the file's current length
// may be touched: past the file's end the host stops the program.
#ifndef TPURG_PLATFORM_MAPPED_FILE_H_
#define TPURG_PLATFORM_MAPPED_FILE_H_

#include <cstdint>
#include <string>

namespace platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileMapping {
  uint8_t* data = nullptr;
  int64_t length = 0;
  FileIdentity identity;
};

// Which file the DOS name names now; false when it names none.
bool IdentifyFile(const std::string& dos_name, FileIdentity* identity);

// Maps the first `length` bytes of the file named `dos_name` for reading and
// writing. False, with `mapping` empty, when that cannot be done; the caller
// then goes on with ordinary reads and writes.
bool MapFile(const std::string& dos_name, int64_t length, FileMapping* mapping);
void UnmapFile(FileMapping* mapping);

}  // namespace platform

#endif  // TPURG_PLATFORM_MAPPED_FILE_H_
