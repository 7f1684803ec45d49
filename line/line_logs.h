// The line's entries in the BBS logs: bbs.log, network.log and CALLERS.LST in
// the data directory. Each is opened for appending, written and closed again
// at once. Log lines read "CH", the channel with its leading blank, a blank
// and the text.
#ifndef TARN_LINE_LINE_LOGS_H_
#define TARN_LINE_LINE_LOGS_H_

#include <cstdint>
#include <string>

namespace tarn {

// Writes PendingLogLine first when there is one, and empties it.
void WriteBbsLog(const std::string& text);
void WriteNetworkLog(const std::string& text);
// One colour-coded line in CALLERS.LST, and the same line in bbs.log.
void WriteCallersEntry(const std::string& flag, const int32_t& number, const std::string& wide,
                       const std::string& name, const std::string& tail);
// The line WriteCallersEntry writes, at the current time.
std::string CallersEntryLine(const std::string& flag, int32_t number, const std::string& wide,
                             const std::string& name, const std::string& tail);

}  // namespace tarn

#endif  // TARN_LINE_LINE_LOGS_H_
