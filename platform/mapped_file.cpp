/*
 * Turns a DOS name into a host path, then either reports which file that is or maps its first
 * bytes. Both ways yield the device and inode, so a caller can compare a mapping's identity with a
 * later IdentifyFile and see whether the name still leads to the mapped file.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_names.h"

namespace platform {

bool IdentifyFile(const std::string& dos_name, FileIdentity* identity) {
  const ResolvedName resolved = ResolveDosName(dos_name);
  struct stat st;
  if (resolved.status != NameStatus::kFound || ::stat(resolved.host_path.c_str(), &st) != 0) {
    return false;
  }
  *identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool MapFile(const std::string& dos_name, int64_t length, FileMapping* mapping) {
  *mapping = FileMapping{};
  if (length <= 0) return false;
  const ResolvedName resolved = ResolveDosName(dos_name);
  if (resolved.status != NameStatus::kFound) return false;
  const int fd = ::open(resolved.host_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  void* data = MAP_FAILED;
  // Pages wholly past the end raise SIGBUS when touched, so 100 bytes asked of a 60-byte file is
  // refused.
  if (::fstat(fd, &st) == 0 && st.st_size >= length) {
    data = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);  // the mapping keeps the file
  if (data == MAP_FAILED) return false;
  mapping->data = static_cast<uint8_t*>(data);
  mapping->length = length;
  // Taken from the open descriptor, so it describes the mapped file even if the name has since
  // been given to another.
  mapping->identity =
      FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

void UnmapFile(FileMapping* mapping) {
  if (mapping->data != nullptr) ::munmap(mapping->data, static_cast<size_t>(mapping->length));
  *mapping = FileMapping{};
}

}  // namespace platform
