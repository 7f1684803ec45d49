#include "tarn/platform/lock_holder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tarn/platform/host_calls.h"

namespace tarn {

namespace platform {

namespace {

// Enough for the lock table of a busy host; a table cut short there can only
// fail to name the holder.
constexpr size_t kMostRead = 4 * 1024 * 1024;
// A command line longer than this is cut, so the refusal stays one line.
constexpr size_t kMostShown = 120;

std::string ReadProcFile(const std::string& path) {
  const int fd = Retried([&] { return Host.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
  if (fd < 0) return "";
  std::string text;
  char buffer[8192];
  while (text.size() < kMostRead) {
    const ssize_t n = Retried([&] { return Host.read(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  Host.close(fd);
  return text;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

bool ReadNumber(const std::string& text, int base, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : base;
    if (digit >= base) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return true;
}

// One granted flock of the table: "1: FLOCK  ADVISORY  WRITE 4711 fe:00:1234 0 EOF",
// the device's major and minor number in hexadecimal. A process waiting for
// a lock has "->" after the number and holds nothing.
struct TableEntry {
  long Pid = 0;
  uint64_t Major = 0, Minor = 0, Inode = 0;
};

bool ReadEntry(const std::string& line, TableEntry& entry) {
  const std::vector<std::string> words = Words(line);
  if (words.size() < 6 || words[1] != "FLOCK") return false;
  uint64_t pid = 0;
  if (!ReadNumber(words[4], 10, pid) || pid == 0) return false;
  const std::string& place = words[5];
  const size_t first = place.find(':');
  const size_t second = first == std::string::npos ? first : place.find(':', first + 1);
  if (second == std::string::npos) return false;
  entry.Pid = static_cast<long>(pid);
  return ReadNumber(place.substr(0, first), 16, entry.Major) &&
         ReadNumber(place.substr(first + 1, second - first - 1), 16, entry.Minor) &&
         ReadNumber(place.substr(second + 1), 10, entry.Inode);
}

// The process the table names for the file, or 0. Where the host's idea of
// the device differs from what stat says (a file system that gives each of
// its subvolumes a device number of its own), the inode alone decides,
// provided one process holds every lock on inodes of that number.
long HolderInTable(const struct stat& locked) {
  const std::string table = ReadProcFile("/proc/locks");
  long same_inode = 0;
  bool one_process = true;
  size_t at = 0;
  while (at < table.size()) {
    const size_t end = std::min(table.find('\n', at), table.size());
    TableEntry entry;
    if (ReadEntry(table.substr(at, end - at), entry) && entry.Inode == locked.st_ino) {
      if (entry.Major == major(locked.st_dev) && entry.Minor == minor(locked.st_dev)) {
        return entry.Pid;
      }
      if (same_inode != 0 && same_inode != entry.Pid) one_process = false;
      same_inode = entry.Pid;
    }
    at = end + 1;
  }
  return one_process ? same_inode : 0;
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = Retried([&] { return Host.readlink(path.c_str(), target, sizeof target); });
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// The arguments joined by blanks. Only printable ASCII is shown: a command
// line is anybody's to choose, and must send no control sequence to the
// sysop's terminal.
std::string ShownCommandLine(const std::string& arguments) {
  std::string shown;
  for (const char c : arguments) {
    shown += c == '\0' ? ' ' : c >= 0x20 && c < 0x7F ? c : '?';
  }
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  if (shown.size() > kMostShown) shown = shown.substr(0, kMostShown - 3) + "...";
  return shown;
}

bool IsThisProgram(const std::string& process, const std::string& arguments) {
  const std::string theirs = LinkTarget(process + "/exe");
  if (!theirs.empty() && theirs == LinkTarget("/proc/self/exe")) return true;
  const std::string first = arguments.substr(0, arguments.find('\0'));
  const size_t slash = first.find_last_of('/');
  return first.substr(slash == std::string::npos ? 0 : slash + 1) == "tpurg";
}

}  // namespace

std::string LockHolderText(int fd) {
  struct stat locked;
  if (Retried([&] { return Host.fstat(fd, &locked); }) != 0) return "";
  const long pid = HolderInTable(locked);
  if (pid <= 0) return "";
  const std::string process = "/proc/" + std::to_string(pid);
  const std::string arguments = ReadProcFile(process + "/cmdline");
  const std::string number = "process " + std::to_string(pid);
  if (IsThisProgram(process, arguments)) return "Another tpurg run (" + number + ")";
  const std::string shown = ShownCommandLine(arguments);
  return "Another program (" + number + (shown.empty() ? "" : ": " + shown) + ")";
}

}  // namespace platform

}  // namespace tarn
