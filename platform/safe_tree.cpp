#include "tarn/platform/safe_tree.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "tarn/platform/dos_names.h"
#include "tarn/platform/file_errors.h"
#include "tarn/platform/host_calls.h"
#include "tarn/platform/program_end.h"

namespace tarn {

namespace platform {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

bool checking = false;
uid_t acting_uid = 0;

// "bbs (uid 1001)", or "uid 1001" when the uid has no passwd entry.
std::string UserText(uid_t uid) {
  std::vector<char> buffer(16 * 1024);
  struct passwd entry {};
  struct passwd* result = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  if (Host.getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr) {
    return number;
  }
  return std::string(result->pw_name) + " (" + number + ")";
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

void RequireSafeDirectory(const std::string& path, const struct stat& st) {
  const bool owner_trusted = st.st_uid == 0 || st.st_uid == acting_uid;
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool roots_sticky = st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
  if (owner_trusted && (!others_write || roots_sticky)) return;
  const std::string trusted = acting_uid == 0 ? "root" : "root or " + UserText(acting_uid);
  EndWithFatalMessage("*** Fatal Error - Unsafe directory " + path + ": owner " +
                      UserText(st.st_uid) + ", mode " + ModeText(st.st_mode) +
                      "; as root, tpurg works only in directories that " + trusted +
                      " owns and no one else can write ***");
}

[[noreturn]] void CannotLookAt(const std::string& path, int error) {
  RaiseFileError(
      error == EACCES || error == EPERM ? FileError::kPermissionDenied : FileError::kDeviceError,
      path);
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (Retried([&] { return Host.getcwd(buffer.data(), buffer.size()); }) == nullptr) {
    if (errno != ERANGE) CannotLookAt(".", errno);
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// `path`'s components, last first, to be taken from the back.
void PushComponents(const std::string& path, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.push_back(*part);
}

std::string Child(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string Parent(const std::string& directory) {
  const size_t slash = directory.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : directory.substr(0, slash);
}

}  // namespace

void CheckTreesAsRootRunOf(uid_t uid) {
  checking = true;
  acting_uid = uid;
}

void StopCheckingTreesForTesting() {
  checking = false;
}

// The walk resolves the path as the kernel does, one name at a time, and
// looks at every directory it passes through; a link's target is walked
// from the directory that holds the link (or from the root), so the
// directories a link leads through are looked at too.
void RequireSafeTree(const std::string& host_path) {
  if (!checking) return;
  const std::string path =
      !host_path.empty() && host_path[0] == '/' ? host_path : CurrentDirectory() + "/" + host_path;
  std::vector<std::string> pending;
  PushComponents(path, pending);
  std::string current = "/";
  struct stat st;
  if (Retried([&] { return Host.lstat("/", &st); }) != 0) CannotLookAt("/", errno);
  RequireSafeDirectory("/", st);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.back();
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      current = Parent(current);
      continue;
    }
    const std::string next = Child(current, part);
    if (Retried([&] { return Host.lstat(next.c_str(), &st); }) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return;
      CannotLookAt(next, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      // A loop is left to the open, which names it.
      if (++links > kMostLinks) return;
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t length =
          Retried([&] { return Host.readlink(next.c_str(), target.data(), PATH_MAX); });
      if (length < 0) CannotLookAt(next, errno);
      const std::string leads_to(target.data(), static_cast<size_t>(length));
      if (!leads_to.empty() && leads_to[0] == '/') current = "/";
      PushComponents(leads_to, pending);
      continue;
    }
    // Only directories are looked at; the file at the end is the BBS's own.
    if (!S_ISDIR(st.st_mode)) return;
    RequireSafeDirectory(next, st);
    current = next;
  }
}

void RequireSafeTreeFor(const std::string& dos_name) {
  if (!checking) return;
  const ResolvedName resolved = ResolveDosName(dos_name);
  if (resolved.Status == NameStatus::kDriveNotMapped) return;
  RequireSafeTree(resolved.HostPath);
}

}  // namespace platform

}  // namespace tarn
