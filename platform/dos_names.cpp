// DOS names on a Linux file system.
//
// The BBS's files name each other in DOS form ("C:\TARN\DATA\userfile.dat"),
// written in whatever letter case the sysop typed, while the files on the host
// keep the case they were copied with. So every component is looked up in
// the index of its directory (directory_index.h): the exact name first, else
// the first match without regard to case in byte order, so that two host
// names that differ only in case always resolve the same way.
//
// The drive table maps a drive letter to a host directory. Each drive keeps
// its own current directory as DOS does; the host's current directory is the
// current directory of the current drive, and is changed with a real chdir so
// relative names (and child processes) see it.
#include "tarn/platform/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "tarn/platform/directory_index.h"
#include "tarn/platform/host_calls.h"

namespace tarn {

namespace platform {

namespace {

constexpr int kDrives = 26;

// A directory walked down from a fixed root: ".." never climbs above it.
struct HostDirectory {
  std::string Root;                     // "/" or an absolute path without trailing "/"
  std::vector<std::string> Components;  // host names below the root
};

struct DriveState {
  std::string Root;                    // "" when not mapped
  std::vector<std::string> Directory;  // the drive's current directory below its root
};

std::array<DriveState, kDrives> drives;
char current_drive = 0;

int DriveIndex(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

char DriveLetter(int index) {
  return static_cast<char>('A' + index);
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string Join(const HostDirectory& directory) {
  std::string path = directory.Root;
  for (const std::string& c : directory.Components) {
    if (path.empty() || path.back() != '/') path += '/';
    path += c;
  }
  return path.empty() ? "/" : path;
}

std::string JoinChild(const std::string& directory, const std::string& name) {
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Removes "." and "..", repeated and trailing slashes from an absolute path.
std::string CleanAbsolute(const std::string& path) {
  std::vector<std::string> kept;
  for (const std::string& c : SplitComponents(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(c);
  }
  return Join(HostDirectory{"/", kept});
}

int StatRetried(const std::string& path, struct stat* st) {
  return Retried([&] { return Host.stat(path.c_str(), st); });
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return StatRetried(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The relative components of `path` below `root`, when it lies inside it.
bool InsideRoot(const std::string& path, const std::string& root, std::vector<std::string>& below) {
  const std::vector<std::string> p = SplitComponents(path);
  const std::vector<std::string> r = SplitComponents(root);
  if (r.size() > p.size()) return false;
  for (size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return false;
  }
  below.assign(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
  return true;
}

// After the host directory changed: the drive that holds it becomes current
// with the matching directory. The current drive is kept when it holds the
// directory; otherwise the mapped drive with the deepest root that does.
void FollowHostDirectory() {
  const std::string here = HostCurrentDirectory();
  std::vector<std::string> below;
  if (current_drive != 0) {
    DriveState& drive = drives[DriveIndex(current_drive)];
    if (!drive.Root.empty() && InsideRoot(here, drive.Root, below)) {
      drive.Directory = below;
      return;
    }
  }
  int best = -1;
  size_t best_depth = 0;
  for (int i = 0; i < kDrives; ++i) {
    if (drives[i].Root.empty() || !InsideRoot(here, drives[i].Root, below)) continue;
    const size_t depth = SplitComponents(drives[i].Root).size();
    if (best < 0 || depth > best_depth) {
      best = i;
      best_depth = depth;
    }
  }
  if (best < 0) {
    current_drive = 0;  // outside every drive: names without a drive are host names
    return;
  }
  InsideRoot(here, drives[best].Root, below);
  drives[best].Directory = below;
  current_drive = DriveLetter(best);
}

// The directory a name starts from, and the rest of the name after its
// drive and root part. False when the drive is not mapped.
bool StartingDirectory(const std::string& dos_name, HostDirectory& start, std::string& rest) {
  if (!dos_name.empty() && dos_name[0] == '/') {
    start = HostDirectory{"/", {}};
    rest = dos_name;
    return true;
  }
  if (dos_name.size() >= 2 && dos_name[1] == ':' && DriveIndex(dos_name[0]) >= 0) {
    const char letter = dos_name[0];
    const DriveState& drive = drives[DriveIndex(letter)];
    if (drive.Root.empty()) return false;
    rest = dos_name.substr(2);
    if (!rest.empty() && IsSeparator(rest[0])) {
      start = HostDirectory{drive.Root, {}};
    } else if (DriveIndex(current_drive) == DriveIndex(letter)) {
      start = HostDirectory{drive.Root, {}};
      std::vector<std::string> below;
      if (InsideRoot(HostCurrentDirectory(), drive.Root, below)) start.Components = below;
    } else {
      start = HostDirectory{drive.Root, drive.Directory};
    }
    return true;
  }
  if (!dos_name.empty() && dos_name[0] == '\\') {
    start = HostDirectory{current_drive != 0 ? drives[DriveIndex(current_drive)].Root : "/", {}};
    rest = dos_name;
    return true;
  }
  // Relative to the process's current directory; ".." may climb to "/".
  // A current directory that was removed has no path: names stay relative
  // to it and are then not found.
  char buffer[PATH_MAX];
  if (Retried([&] { return Host.getcwd(buffer, sizeof buffer); }) == nullptr) {
    start = HostDirectory{".", {}};
  } else {
    start = HostDirectory{"/", SplitComponents(buffer)};
  }
  rest = dos_name;
  return true;
}

}  // namespace

std::vector<std::string> SplitComponents(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

void SetDriveRoot(char letter, const std::string& host_directory) {
  const int index = DriveIndex(letter);
  if (index < 0) return;
  std::string root = host_directory;
  if (root.empty() || root[0] != '/') root = JoinChild(HostCurrentDirectory(), root);
  char real[PATH_MAX];
  root = ::realpath(root.c_str(), real) != nullptr ? std::string(real) : CleanAbsolute(root);
  drives[index] = DriveState{root, {}};
  // Started inside the mapped tree: that drive is the one we are on, unless
  // the current drive's root lies deeper inside it and holds us as well.
  std::vector<std::string> below;
  const std::string here = HostCurrentDirectory();
  if (InsideRoot(here, root, below)) {
    drives[index].Directory = below;
    bool keep_current = false;
    if (current_drive != 0 && DriveIndex(current_drive) != index) {
      const std::string& other = drives[DriveIndex(current_drive)].Root;
      std::vector<std::string> other_below;
      keep_current = !other.empty() && InsideRoot(here, other, other_below) &&
                     SplitComponents(other).size() >= SplitComponents(root).size();
    }
    if (!keep_current) current_drive = DriveLetter(index);
  } else if (DriveIndex(current_drive) == index) {
    FollowHostDirectory();
  }
}

void ClearDriveRoots() {
  drives = {};
  current_drive = 0;
}

std::string DriveRoot(char letter) {
  const int index = DriveIndex(letter);
  return index < 0 ? "" : drives[index].Root;
}

ResolvedName ResolveDosName(const std::string& dos_name) {
  HostDirectory directory;
  std::string rest;
  if (!StartingDirectory(dos_name, directory, rest)) {
    return ResolvedName{NameStatus::kDriveNotMapped, ""};
  }
  CatchUpDirectoryIndexes();
  const std::vector<std::string> parts = SplitComponents(rest);
  // What the last step learnt of the path so far, so that it need not be
  // asked of the host again.
  bool exists = false;
  bool is_directory = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    const std::string here = Join(directory);
    struct stat here_status;
    if (StatRetried(here, &here_status) != 0 || !S_ISDIR(here_status.st_mode)) {
      return ResolvedName{NameStatus::kPathNotFound, JoinChild(here, part)};
    }
    if (part == ".") {
      exists = is_directory = true;
      continue;
    }
    if (part == "..") {
      if (!directory.Components.empty()) directory.Components.pop_back();
      exists = is_directory = false;
      continue;
    }
    const DirectoryEntry found = FindDirectoryEntry(here, here_status, part);
    if (!found.Found) {
      if (!last) return ResolvedName{NameStatus::kPathNotFound, JoinChild(here, part)};
      return ResolvedName{NameStatus::kMissing, JoinChild(here, LowerCase(part))};
    }
    directory.Components.push_back(found.Name);
    // An entry of another kind (a symbolic link, say) is asked about below.
    exists = found.Regular || found.Directory;
    is_directory = found.Directory;
  }
  const std::string path = Join(directory);
  bool special = false;
  if (!exists) {
    struct stat st;
    if (StatRetried(path, &st) != 0) return ResolvedName{NameStatus::kPathNotFound, path};
    is_directory = S_ISDIR(st.st_mode);
    special = !is_directory && !S_ISREG(st.st_mode);
  }
  // A trailing separator names a directory: "DATA\" of a file is no name.
  if (!rest.empty() && IsSeparator(rest.back()) && !is_directory) {
    return ResolvedName{NameStatus::kPathNotFound, path};
  }
  return ResolvedName{NameStatus::kFound, path, is_directory, special};
}

bool DosNameFound(const std::string& dos_name) {
  return ResolveDosName(dos_name).Status == NameStatus::kFound;
}

bool ChangeCurrentDirectory(const std::string& dos_path) {
  const ResolvedName resolved = ResolveDosName(dos_path);
  if (resolved.Status != NameStatus::kFound || !resolved.Directory) return false;
  if (Retried([&] { return Host.chdir(resolved.HostPath.c_str()); }) != 0) return false;
  if (dos_path.size() >= 2 && dos_path[1] == ':' && DriveIndex(dos_path[0]) >= 0) {
    const int index = DriveIndex(dos_path[0]);
    std::vector<std::string> below;
    if (InsideRoot(HostCurrentDirectory(), drives[index].Root, below)) {
      drives[index].Directory = below;
      current_drive = DriveLetter(index);
      return true;
    }
  }
  FollowHostDirectory();
  return true;
}

bool SelectDrive(char letter) {
  const int index = DriveIndex(letter);
  if (index < 0 || drives[index].Root.empty()) return false;
  DriveState& drive = drives[index];
  std::string target = Join(HostDirectory{drive.Root, drive.Directory});
  if (!IsDirectory(target)) {
    // The drive's directory has gone meanwhile: DOS would fall back to its root.
    drive.Directory.clear();
    target = drive.Root;
  }
  if (Retried([&] { return Host.chdir(target.c_str()); }) != 0) return false;
  current_drive = DriveLetter(index);
  return true;
}

char CurrentDrive() {
  return current_drive;
}

std::string HostCurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (Retried([&] { return Host.getcwd(buffer.data(), buffer.size()); }) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool IsHostDirectory(const std::string& host_path) {
  return IsDirectory(host_path);
}

bool IsCurrentHostDirectory(const std::string& host_path) {
  struct stat there;
  struct stat here;
  if (StatRetried(host_path, &there) != 0 || StatRetried(".", &here) != 0) return false;
  return S_ISDIR(there.st_mode) && there.st_dev == here.st_dev && there.st_ino == here.st_ino;
}

}  // namespace platform

}  // namespace tarn
