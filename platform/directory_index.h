// What the directories on the way of DOS names hold, read once.
//
// A DOS name is looked up without regard to letter case, so finding "N.MSG"
// where the disk has "N.msg" means knowing every name in the directory. The
// index of a directory is read once and then kept up to date: the host tells
// us of every entry created, removed or renamed in it (inotify), whoever did
// it, and the file layer tells us of its own changes at once. It is read
// again only when the directory changed in a way we were not told of (its
// modification or change time moved with no news of an entry: a change made
// by another machine on a network file system, say), when the news were lost,
// or when the directory at that path is another one.
//
// A directory in which the first few names were found as they were asked
// for is not read for them: one stat of the exact name answers there.
//
// Where the host cannot watch a directory, its index is trusted only while
// the directory's times stand as they stood when it was read, and only when
// they are older than the clock tick it was read in: a change within the
// same tick leaves the times as they were.
#ifndef TARN_PLATFORM_DIRECTORY_INDEX_H_
#define TARN_PLATFORM_DIRECTORY_INDEX_H_

#include <sys/stat.h>

#include <string>

namespace tarn {

namespace platform {

struct DirectoryEntry {
  bool Found = false;
  std::string Name;        // the host name of the entry
  bool Regular = false;    // known to be a regular file
  bool Directory = false;  // known to be a directory
};

// Reads, without waiting, the news of changes that came since the last call.
// A walk down a name calls it once before its lookups.
void CatchUpDirectoryIndexes();

// The entry `name` names in the host directory `directory`, whose status the
// caller has just taken: the entry of exactly that name when there is one,
// else the first in byte order that equals it without regard to letter case.
// A directory that cannot be read is asked for the exact name only.
DirectoryEntry FindDirectoryEntry(const std::string& directory, const struct stat& status,
                                  const std::string& name);

// The file layer's own changes, by host path. An index not yet read is left
// alone.
void NoteEntryCreated(const std::string& host_path);
void NoteEntryRemoved(const std::string& host_path);
void NoteEntryRenamed(const std::string& from, const std::string& to);

// Drops every index and stops watching (tests; a fresh start).
void ForgetDirectoryIndexes();

// When a run has few names left to look up: every watch is taken off, no
// new one is set, and from here on a directory read before is read again for
// each lookup (one never read is asked for the exact name first, as before).
// The host takes a few milliseconds to let go of its watches, and makes the
// program's end wait for that when it closes a descriptor with watches on
// it; taken off early, they are gone by then.
void StopWatchingDirectories();

}  // namespace platform

}  // namespace tarn

#endif  // TARN_PLATFORM_DIRECTORY_INDEX_H_
