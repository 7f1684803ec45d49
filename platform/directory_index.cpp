// The index of each directory a DOS name passes through.
//
// Indexes are kept by the directory's device and inode, so two paths to one
// directory share one index and a directory that was replaced at the same
// path gets a fresh one. News come from one inotify descriptor for all
// watched directories; they are read, without waiting, before every walk of
// a name (CatchUpDirectoryIndexes), so an index answers as of that moment.
//
// The news of a change are queued inside the very call that makes it, after
// the directory's times have moved, so news read before the caller's stat of
// the directory explain every change of its times up to then, and a change of
// the times that no news explain is somebody we cannot hear. The index keeps
// the news in order: applying them on top of a reading of the directory taken
// at any moment since the watch began gives the directory as it is, because
// the last news of a name say whether it is there.
#include "tarn/platform/directory_index.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <unordered_map>
#include <utility>

#include "tarn/platform/host_calls.h"

namespace tarn {

namespace platform {

namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Names by their lower-case form, then byte by byte: the names that equal one
// another without regard to case stand together, the first in byte order
// first. The name in capitals is the least of its group, so the group of a
// name starts at the lower bound of its capitals.
struct NoCaseThenBytes {
  bool operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
      const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
      if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};

enum class EntryType : unsigned char { kUnknown, kRegular, kDirectory };

using Key = std::pair<dev_t, ino_t>;

struct Index {
  std::map<std::string, EntryType, NoCaseThenBytes> Entries;
  timespec Modified{};  // the directory's times the entries are known to match
  timespec Changed{};
  int Watch = -1;        // -1: not watched
  bool Stale = true;     // read again before answering
  bool Told = false;     // news came since the times were last taken
  bool Settled = false;  // unwatched: the times are older than the tick of the reading
  bool EverRead = false;
  int ExactHits = 0;  // names found as asked before the directory was first read
};

constexpr int kExactHitsBeforeReading = 4;

constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::map<Key, Index> indexes;
std::unordered_map<std::string, Key> keys_by_path;  // the directory last seen at each path
std::unordered_map<int, Key> keys_by_watch;
int notify_fd = -1;
bool watching_refused = false;
bool watching_stopped = false;  // StopWatchingDirectories: the descriptor stays, unused
bool fork_handler_installed = false;
bool forked = false;  // in a child: the descriptor's queue is the parent's as well

void NoteFork() {
  forked = true;
}

void Forget() {
  if (notify_fd >= 0) Host.close(notify_fd);
  notify_fd = -1;
  watching_refused = false;
  watching_stopped = false;
  indexes.clear();
  keys_by_path.clear();
  keys_by_watch.clear();
}

// A child that forked off without exec shares the parent's queue of news:
// whatever one of them reads the other never sees. The child starts afresh.
void StartAfreshAfterFork() {
  if (!forked) return;
  forked = false;
  Forget();
}

void StartWatching() {
  if (notify_fd >= 0 || watching_refused) return;
  if (!fork_handler_installed) {
    pthread_atfork(nullptr, nullptr, NoteFork);
    fork_handler_installed = true;
  }
  notify_fd = Host.inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_fd < 0) watching_refused = true;  // every index then goes by the times alone
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The news could not all be read: nothing known is sure any more, and the
// indexes go by the times alone from now on.
void StopWatching() {
  for (auto& [key, index] : indexes) {
    index.Stale = true;
    index.Watch = -1;
  }
  keys_by_watch.clear();
  if (notify_fd >= 0) Host.close(notify_fd);
  notify_fd = -1;
  watching_refused = true;
}

void Apply(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    for (auto& [key, index] : indexes) index.Stale = true;
    return;
  }
  const auto watched = keys_by_watch.find(event.wd);
  if (watched == keys_by_watch.end()) return;
  const auto found = indexes.find(watched->second);
  if (found == indexes.end()) return;
  Index& index = found->second;
  if (event.mask & IN_IGNORED) {  // the directory is gone, or its file system
    keys_by_watch.erase(watched);
    indexes.erase(found);
    return;
  }
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
    index.Stale = true;
    return;
  }
  if (event.len == 0) return;
  const std::string name = event.name;  // the kernel pads it with NULs
  index.Told = true;
  if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
    if (event.mask & IN_ISDIR) {
      index.Entries.insert_or_assign(name, EntryType::kDirectory);
    } else {
      index.Entries.try_emplace(name, EntryType::kUnknown);
    }
  } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
    index.Entries.erase(name);
  }
}

// Reads the whole directory into `index`, watching it first so that no
// change after the reading goes unheard. False when it cannot be read.
bool ReadDirectory(const std::string& directory, const Key& key, const struct stat& status,
                   Index& index) {
  if (index.Watch < 0 && notify_fd >= 0 && !watching_stopped) {
    const int watch = Host.inotify_add_watch(notify_fd, directory.c_str(), kWatchedEvents);
    if (watch >= 0) {
      index.Watch = watch;
      keys_by_watch[watch] = key;
    }
  }
  timespec now{};
  Host.clock_gettime(CLOCK_REALTIME_COARSE, &now);  // the clock file times are taken from
  DIR* dir = Retried([&] { return Host.opendir(directory.c_str()); });
  if (dir == nullptr) return false;
  index.Entries.clear();
  while (const dirent* entry = Host.readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const EntryType type = entry->d_type == DT_REG   ? EntryType::kRegular
                           : entry->d_type == DT_DIR ? EntryType::kDirectory
                                                     : EntryType::kUnknown;
    index.Entries.emplace(name, type);
  }
  Host.closedir(dir);
  index.Modified = status.st_mtim;
  index.Changed = status.st_ctim;
  index.Stale = false;
  index.EverRead = true;
  index.Told = false;
  index.Settled = Before(status.st_mtim, now) && Before(status.st_ctim, now);
  return true;
}

// Whether the index still tells what the directory holds.
bool StillTrue(Index& index, const struct stat& status) {
  if (index.Stale) return false;
  const bool told = index.Told;
  index.Told = false;
  if (SameTime(index.Modified, status.st_mtim) && SameTime(index.Changed, status.st_ctim)) {
    return index.Watch >= 0 || index.Settled;
  }
  if (index.Watch < 0 || !told) return false;
  // Moved by changes we were told of, which the entries already hold.
  index.Modified = status.st_mtim;
  index.Changed = status.st_ctim;
  return true;
}

DirectoryEntry Entry(const std::string& name, EntryType type) {
  DirectoryEntry entry;
  entry.Found = true;
  entry.Name = name;
  entry.Regular = type == EntryType::kRegular;
  entry.Directory = type == EntryType::kDirectory;
  return entry;
}

DirectoryEntry Lookup(const Index& index, const std::string& name) {
  const auto exact = index.Entries.find(name);
  if (exact != index.Entries.end()) return Entry(exact->first, exact->second);
  std::string capitals = name;
  for (char& c : capitals) c = UpperAscii(c);
  const auto first = index.Entries.lower_bound(capitals);
  if (first != index.Entries.end() && EqualNoCase(first->first, name)) {
    return Entry(first->first, first->second);
  }
  return DirectoryEntry{};
}

DirectoryEntry ExactEntry(const std::string& directory, const std::string& name) {
  const std::string path = directory.back() == '/' ? directory + name : directory + "/" + name;
  struct stat st;
  if (Retried([&] { return Host.stat(path.c_str(), &st); }) != 0) return DirectoryEntry{};
  return Entry(name, S_ISREG(st.st_mode)   ? EntryType::kRegular
                     : S_ISDIR(st.st_mode) ? EntryType::kDirectory
                                           : EntryType::kUnknown);
}

// The index of the directory a host path lies in, when it is up to date.
Index* IndexOfParent(const std::string& host_path, std::string& name) {
  const size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return nullptr;
  const std::string directory = slash == 0 ? "/" : host_path.substr(0, slash);
  name = host_path.substr(slash + 1);
  const auto key = keys_by_path.find(directory);
  if (key == keys_by_path.end() || name.empty()) return nullptr;
  const auto found = indexes.find(key->second);
  if (found == indexes.end() || found->second.Stale) return nullptr;
  return &found->second;
}

}  // namespace

void CatchUpDirectoryIndexes() {
  StartAfreshAfterFork();
  if (notify_fd < 0 || watching_stopped) return;
  // Room for many events; a read that leaves room for one more of the
  // largest kind has emptied the queue.
  alignas(inotify_event) char buffer[64 * 1024];
  constexpr size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
  for (;;) {
    const ssize_t n = Retried([&] { return Host.read_events(notify_fd, buffer, sizeof buffer); });
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      StopWatching();
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      Apply(*event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (static_cast<size_t>(n) + kLargestEvent <= sizeof buffer) return;
  }
}

DirectoryEntry FindDirectoryEntry(const std::string& directory, const struct stat& status,
                                  const std::string& name) {
  StartAfreshAfterFork();
  const Key key{status.st_dev, status.st_ino};
  Index& index = indexes[key];
  // Unwatched at the end of a run, a directory read before is read again
  // for each of the few names left: that depends on nothing but the names.
  if (!watching_stopped && StillTrue(index, status)) return Lookup(index, name);
  // A directory passed through now and then by names as they stand ("/",
  // "/tmp", ...) is not worth reading and watching: one stat answers.
  if (!index.EverRead && index.ExactHits < kExactHitsBeforeReading) {
    const DirectoryEntry exact = ExactEntry(directory, name);
    if (exact.Found) {
      ++index.ExactHits;
      return exact;
    }
  }
  StartWatching();
  keys_by_path.insert_or_assign(directory, key);
  if (ReadDirectory(directory, key, status, index)) return Lookup(index, name);
  // Searchable but not readable: only the exact name can be found.
  index.Stale = true;
  return ExactEntry(directory, name);
}

void NoteEntryCreated(const std::string& host_path) {
  StartAfreshAfterFork();
  std::string name;
  if (Index* index = IndexOfParent(host_path, name)) {
    index->Entries.insert_or_assign(name, EntryType::kRegular);
  }
}

void NoteEntryRemoved(const std::string& host_path) {
  StartAfreshAfterFork();
  std::string name;
  if (Index* index = IndexOfParent(host_path, name)) index->Entries.erase(name);
}

void NoteEntryRenamed(const std::string& from, const std::string& to) {
  StartAfreshAfterFork();
  std::string from_name, to_name;
  Index* from_index = IndexOfParent(from, from_name);
  EntryType type = EntryType::kUnknown;
  if (from_index != nullptr) {
    const auto found = from_index->Entries.find(from_name);
    if (found != from_index->Entries.end()) type = found->second;
    from_index->Entries.erase(from_name);
  }
  if (Index* to_index = IndexOfParent(to, to_name))
    to_index->Entries.insert_or_assign(to_name, type);
}

void ForgetDirectoryIndexes() {
  forked = false;
  Forget();
}

void StopWatchingDirectories() {
  StartAfreshAfterFork();
  if (notify_fd < 0 || watching_stopped) return;
  // What the news still to come would tell, a new reading tells: every
  // lookup from here on reads its directory again, and the news of the
  // watches taken off find no index.
  for (auto& [key, index] : indexes) {
    if (index.Watch >= 0) Host.inotify_rm_watch(notify_fd, index.Watch);
    index.Watch = -1;
    index.Stale = true;
  }
  keys_by_watch.clear();
  watching_stopped = true;
}

}  // namespace platform

}  // namespace tarn
