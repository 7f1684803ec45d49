// The traced open and the trace log. Every data file of the purge, the
// start-up loader and the Fido procedures is opened through TracedOpen, which
// first writes five lines naming the open to the trace log (file 9), so a run
// that stops on a file error leaves the failing open as the log's last record.
#ifndef TARN_GENERAL_TRACED_FILE_H_
#define TARN_GENERAL_TRACED_FILE_H_

#include <cstdint>
#include <string>

#include "tarn/platform/dos_files.h"

namespace tarn {

constexpr int16_t kTraceLogFileNumber = 9;

// The access word of a traced open. Only kBinary and kRandom opens follow it;
// kAny, traced as no word, reads and writes where allowed, falling back to
// write only, then read only.
enum class TracedAccess { kRead, kWrite, kAny };

// The open by its mode and access: kInput reads and kOutput writes whatever
// the access, kAppend reads and writes where allowed. The trace names them
// as the text form does: "INPUT", ..., "RANDOM", and "READ", "WRITE" or
// nothing.
void TracedOpen(const std::string& name, platform::FileMode mode, TracedAccess access,
                int16_t number, int32_t length,
                platform::LinkRule links = platform::LinkRule::kFollowToExisting);
// The words of calling programs: mode "INPUT", "OUTPUT", "APPEND", "BINARY"
// or "RANDOM" and access "READ", "WRITE" or anything else (read-write with
// fall-backs), compared exactly. Any other mode opens nothing. The trace
// keeps the words as given.
void TracedOpen(const std::string& name, const std::string& mode, const std::string& access,
                int16_t number, int32_t length);
// The same for a file of the program's own that a link must never stand for
// (see platform::LinkRule); "OUTPUT" never follows a link in any case.
void TracedOpen(const std::string& name, const std::string& mode, const std::string& access,
                int16_t number, int32_t length, platform::LinkRule links);
// "Y" when the file holds data; "N" otherwise (an empty file is deleted).
std::string FileExists(const std::string& name);
// kOpen creates the log under a fresh name and sets `name`; a name that is a
// symbolic link, a directory, a FIFO, a socket or a device counts as taken.
// kClose closes it, changes to the main directory and deletes it.
enum class TraceLogAction { kOpen, kClose };
void TraceLog(std::string& name, TraceLogAction action);
// The words of calling programs: an action containing "OPEN" (no-case
// search) opens, any other closes.
void TraceLog(std::string& name, const std::string& action);
// How long "OPEN" waits for a free name before it ends the run (30 seconds;
// tests shorten it).
void SetTraceLogWaitForTesting(int milliseconds);

}  // namespace tarn

#endif  // TARN_GENERAL_TRACED_FILE_H_
