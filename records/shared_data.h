// The shared data block: the one set of configuration, record buffers and
// tables that every module reads and writes by name for the whole run. It is
// zeroed at program start: numbers 0, texts empty, buffers all zero bytes,
// tables empty. A table's loader re-creates it with slots 0 to count and fills
// slots 1 to count; slot 0 stays empty.
#ifndef TARN_RECORDS_SHARED_DATA_H_
#define TARN_RECORDS_SHARED_DATA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/records/bbs_records.h"
#include "tarn/records/fido_data.h"
#include "tarn/records/line_data.h"
#include "tarn/records/network_entry.h"

namespace tarn {

// What one purge run works on (tarn/purge/purge_run_state.h).
struct PurgeRun;

// The command tail in the forms its readers need, made once from the arguments.
struct CommandTailText {
  std::string AsTyped;  // the arguments joined by single blanks, as typed
  // Leading blanks dropped and every "/DRIVE=" switch taken out, in the letter
  // case typed (Typed) and with a-z upper-cased (Upper), the form every switch
  // search uses. Both are equally long: a switch found in Upper has its value
  // at the same place in Typed.
  std::string Typed;
  std::string Upper;
  std::vector<std::string> DriveValues;  // what follows each "/DRIVE=", as typed
};

struct SharedDataBlock {
  // Record buffers of the shared BBS files; each holds one record at a time.
  PathsRecordBuffer PathsRecord;
  MainConfigRecordBuffer MainConfigRecord;
  UserRecordBuffer UserRecord;
  MailRecordBuffer MailRecord;
  StatisticsRecordBuffer StatisticsRecord;

  // Program identity.
  std::string ProgramTitle;
  std::string ProgramShortName;
  std::string ProgramVersion;
  std::string ReleaseDate;
  std::string TraceLogName;

  // The command tail, read once at start-up (SetCommandTail in bbsdata/startup.h).
  CommandTailText CommandTail;

  // Network configuration.
  int16_t NetworkNumber = 0;
  int16_t NetworkCount = 0;
  std::vector<NetworkEntry> NetworkTable;
  std::vector<int16_t> DecodedNetworkTypes;
  std::vector<std::string> DecodedNetworkNames;

  FidoData Fido;
  LineData Line;
  // The purge run under way, made and set by the purge's entry for the run;
  // only RemoveUser, which takes no arguments, reaches it through here.
  PurgeRun* Purge = nullptr;
};

extern SharedDataBlock Shared;

// Re-creates a table with slots 0 to count, all empty.
template <typename T>
void RecreateTable(std::vector<T>& table, int count) {
  table.assign(static_cast<size_t>(count < 0 ? 0 : count) + 1, T{});
}

}  // namespace tarn

#endif  // TARN_RECORDS_SHARED_DATA_H_
