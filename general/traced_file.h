// The traced open and the trace log. Every data file of the purge, the
// start-up loader and the Fido procedures is opened through TracedOpen, which
// first writes five lines naming the open to the trace log (file 9), so a run
// that stops on a file error leaves the failing open as the log's last record.
#ifndef TPURG_GENERAL_TRACED_FILE_H_
#define TPURG_GENERAL_TRACED_FILE_H_

#include <cstdint>
#include <string>

#include "platform/dos_files.h"

constexpr int16_t kTraceLogFileNumber = 9;

// Mode "INPUT", "OUTPUT", "APPEND", "BINARY" or "RANDOM" and access "READ",
// "WRITE" or anything else (read-write with fall-backs), compared exactly.
// Any other mode opens nothing.
void TracedOpen(const std::string& name, const std::string& mode, const std::string& access,
                int16_t number, int32_t length);
// The same for a file of the program's own that a link must never stand for
// (see platform::LinkRule); "OUTPUT" never follows a link in any case.
void TracedOpen(const std::string& name, const std::string& mode, const std::string& access,
                int16_t number, int32_t length, platform::LinkRule links);
// "Y" when the file holds data; "N" otherwise (an empty file is deleted).
std::string FileExists(const std::string& name);
// "OPEN" (no-case search) creates the log under a fresh name and sets `name`;
// a name that is a symbolic link, a directory, a FIFO, a socket or a device
// counts as taken;
// any other action closes it, changes to the main directory and deletes it.
void TraceLog(std::string& name, const std::string& action);
// How long "OPEN" waits for a free name before it ends the run (30 seconds;
// tests shorten it).
void SetTraceLogWaitForTesting(int milliseconds);

#endif  // TPURG_GENERAL_TRACED_FILE_H_
