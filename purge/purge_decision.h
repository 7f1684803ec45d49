// The purge's decision, apart from its files and its screen: the run's
// settings read from the command tail, the days since a user's last call, and
// whether a user qualifies. Nothing here ends the program; a refusal comes
// back as the fatal line the run prints.
#ifndef TPURG_PURGE_PURGE_DECISION_H_
#define TPURG_PURGE_PURGE_DECISION_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

enum class PurgeMode {
  kBatch,        // remove every listed user without asking
  kInteractive,  // ask Y or N for each listed user
};

struct PurgeSettings {
  PurgeMode Mode = PurgeMode::kInteractive;
  bool ListOnly = false;  // /LIST: show who would go, change nothing
  bool BackUp = false;    // /BACKUP: copy the two files before the first change
  bool Restore = false;   // /RESTORE: put back what the last /BACKUP purge removed
  int16_t MaxSecurity = 0;
  int32_t NotCalledDays = 0;
  // The /KEEP= file names as written (letter case kept), in tail order.
  std::vector<std::string> KeepFiles;
};

struct SettingsReading {
  PurgeSettings Settings;
  // The fatal line for the first fault found, "" when the switches are sound.
  // ListOnly is filled even then: the run needs it to decide on the report
  // before it shows the fault.
  std::string Error;
};

// Reads the switches from the command tail with its "/DRIVE=" switches taken
// out (TailWithoutDriveSwitches), in the tail's own letter case, so that the
// keep files' names and the quoted words of a refusal read as they were typed.
SettingsReading ReadPurgeSettings(const std::string& tail);

// True when the tail holds neither "NETWORKID=" nor any switch of the purge:
// nothing on the command line says what the sysop wanted.
bool TailNamesNothing(const std::string& tail);

// Today - LastCall, as a 32-bit day count.
int32_t DaysSinceCall(int32_t today, int32_t last_call);

// An active user (security above 0) at or below MaxSecurity whose last call
// lies at least NotCalledDays back; equality qualifies on both sides.
bool UserQualifies(const PurgeSettings& settings, int16_t security, int32_t days_since_call);

}  // namespace tarn

#endif  // TPURG_PURGE_PURGE_DECISION_H_
