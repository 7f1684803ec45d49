// The purge's decision, apart from its files and its screen: the run's
// settings read from the command tail, the days since a user's last call, and
// whether a user qualifies. Nothing here ends the program; a refusal comes
// back as the fatal line the run prints.
#ifndef TARN_PURGE_PURGE_DECISION_H_
#define TARN_PURGE_PURGE_DECISION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/purge/purge_settings.h"
#include "tarn/records/shared_data.h"

namespace tarn {

struct SettingsReading {
  PurgeSettings Settings;
  // The fatal line for the first fault found, "" when the switches are sound.
  // ListOnly is filled even then: the run needs it to decide on the report
  // before it shows the fault.
  std::string Error;
};

// Reads the switches from the command tail as the start-up loader read it
// (ReadCommandTail): sought in its upper-cased form, taken from its typed
// form, so that the keep files' names and the quoted words of a refusal read
// as they were typed. Each value is scanned once.
SettingsReading ReadPurgeSettings(const CommandTailText& tail);

// True when the tail holds neither "NETWORKID=" nor any switch of the
// program: nothing on the command line says what the sysop wanted.
bool TailNamesNothing(const CommandTailText& tail);

// Today - LastCall, as a 32-bit day count.
int32_t DaysSinceCall(int32_t today, int32_t last_call);

// An active user (security above 0) at or below MaxSecurity whose last call
// lies at least NotCalledDays back; equality qualifies on both sides.
bool UserQualifies(const PurgeSettings& settings, int16_t security, int32_t days_since_call);

}  // namespace tarn

#endif  // TARN_PURGE_PURGE_DECISION_H_
