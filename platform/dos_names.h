// DOS names on a Linux file system.
//
// Backslashes and slashes both separate directories. Each component is looked
// up without regard to letter case: an exact match first, else the first
// case-insensitive match in byte order. A name that does not exist yet gets
// its last component in lower case, inside the directory found without regard
// to case. "X:" selects a drive whose host root was set with SetDriveRoot; a
// leading backslash is the root of the current drive; a name starting with "/"
// is a native absolute path; anything else is relative to the current directory.
#ifndef TARN_PLATFORM_DOS_NAMES_H_
#define TARN_PLATFORM_DOS_NAMES_H_

#include <string>
#include <vector>

namespace tarn {

namespace platform {

// The components of a path, split at backslashes and slashes, empty ones
// dropped: "C:\\TARN\\DATA\\" gives "C:", "TARN", "DATA".
std::vector<std::string> SplitComponents(const std::string& path);

// Maps drive `letter` (either case) to an existing host directory.
void SetDriveRoot(char letter, const std::string& host_directory);
void ClearDriveRoots();  // for tests
// "" when the drive is not mapped.
std::string DriveRoot(char letter);

// How a DOS name resolves on the host.
enum class NameStatus {
  kFound,           // HostPath names an existing file or directory
  kMissing,         // the directory exists; HostPath is where the file would be created
  kPathNotFound,    // a directory on the way does not exist
  kDriveNotMapped,  // the name's drive letter has no host root
};

struct ResolvedName {
  NameStatus Status;
  std::string HostPath;
  bool Directory = false;  // kFound: HostPath is a directory
  // kFound: neither a regular file nor a directory (a FIFO, a socket, a
  // device), following symbolic links
  bool Special = false;
};

ResolvedName ResolveDosName(const std::string& dos_name);

// True when the name resolves to something that is there (a file, a
// directory or a special file).
bool DosNameFound(const std::string& dos_name);

// Changes the program's current directory (and, for "X:\..." names, its
// current drive). Returns false, changing nothing, when the directory does not
// exist or its drive is not mapped.
bool ChangeCurrentDirectory(const std::string& dos_path);
// Selects drive `letter` as current, at that drive's current directory.
bool SelectDrive(char letter);
// 0 when no drive is current (before the start-up loader maps one).
char CurrentDrive();

// The host's current directory, as an absolute path.
std::string HostCurrentDirectory();

// Whether `host_path` is the current directory itself: the same device and
// inode, however the path is spelt (other letter case, "..", a symbolic link).
bool IsCurrentHostDirectory(const std::string& host_path);
// Whether `host_path` is an existing directory (following symbolic links).
bool IsHostDirectory(const std::string& host_path);

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_DOS_NAMES_H_
