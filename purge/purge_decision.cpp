#include "purge/purge_decision.h"

#include "general/text.h"

namespace {

constexpr const char* kBatch = "/BATCH";
constexpr const char* kInteractive = "/INTERACTIVE";
constexpr const char* kNotCalled = "/NOTCALLED=";
constexpr const char* kMaxSecurity = "/MAXSECURITY=";
constexpr const char* kListOnly = "/LIST";
constexpr const char* kBackUp = "/BACKUP";
constexpr const char* kKeep = "/KEEP=";

// Every word the command line may hold. A word that contains one of them
// anywhere counts as known, as the switches are found by a plain search.
constexpr const char* kKnownNames[] = {
    "NETWORKID=", kBatch,  kInteractive, kNotCalled, kMaxSecurity,
    kListOnly,    kBackUp, kKeep,        "/DRIVE=",
};

bool Has(const std::string& tail, const std::string& name) {
  return FindNoCase(tail, name) > 0;
}

// Takes the file name after each "/KEEP=" (up to the next blank) out of the
// tail and into `names`. A name such as /srv/batch/keep.txt could otherwise
// read as a switch of its own.
std::string TakeKeepFileNames(const std::string& tail, std::vector<std::string>& names) {
  const std::string upper = UpperCase(tail);
  const std::string keep = kKeep;
  std::string rest;
  size_t at = 0;
  for (size_t found = upper.find(keep); found != std::string::npos; found = upper.find(keep, at)) {
    const size_t start = found + keep.size();
    size_t end = tail.find(' ', start);
    if (end == std::string::npos) end = tail.size();
    rest += tail.substr(at, start - at);
    names.push_back(tail.substr(start, end - start));
    at = end;
  }
  return rest + tail.substr(at);
}

// The value runs to the next blank. A number there must make up the whole
// value, or be followed by the next switch of the joined form
// /MAXSECURITY=10/NOTCALLED=365.
bool IsNumberAlone(const std::string& value) {
  const NumberScan scan = ScanNumber(value);
  return scan.found && (scan.length == value.size() || value[scan.length] == '/');
}

// The value as a refusal quotes it: up to the next switch of a joined form.
std::string QuotedValue(const std::string& value) {
  return value.substr(0, value.find('/'));
}

// An empty value is named so: quoted, it would leave nothing to read.
std::string NotANumber(const std::string& switch_name, const std::string& value) {
  const std::string quoted = QuotedValue(value);
  if (quoted.empty()) return "*** Fatal Error - " + switch_name + " value is empty ***";
  return "*** Fatal Error - " + switch_name + " value is not a number: " + quoted + " ***";
}

std::string UnknownSwitch(const std::string& tail) {
  size_t start = 0;
  while (start < tail.size()) {
    size_t end = tail.find(' ', start);
    if (end == std::string::npos) end = tail.size();
    const std::string word = tail.substr(start, end - start);
    start = end + 1;
    if (word.empty() || word[0] != '/') continue;
    bool known = false;
    for (const char* name : kKnownNames) known = known || Has(word, name);
    if (!known) return word;
  }
  return "";
}

SettingsReading Refused(SettingsReading reading, const std::string& line) {
  reading.Error = line;
  return reading;
}

}  // namespace

SettingsReading ReadPurgeSettings(const std::string& whole_tail) {
  SettingsReading reading;
  PurgeSettings& settings = reading.Settings;
  const std::string tail = TakeKeepFileNames(whole_tail, settings.KeepFiles);
  settings.ListOnly = Has(tail, kListOnly);
  settings.BackUp = Has(tail, kBackUp);

  if (!Has(tail, kBatch) && !Has(tail, kInteractive) && !settings.ListOnly) {
    return Refused(reading, "*** Fatal Error - Requires /BATCH or /INTERACTIVE switch ***");
  }
  // A preview lists what a batch run would remove.
  settings.Mode =
      Has(tail, kBatch) || settings.ListOnly ? PurgeMode::kBatch : PurgeMode::kInteractive;
  if (!Has(tail, kNotCalled) || !Has(tail, kMaxSecurity)) {
    return Refused(reading, "*** Fatal Error - Requires /NOTCALLED=# and /MAXSECURITY=# ***");
  }

  const std::string max_security = TextBetween(tail, kMaxSecurity, " ");
  const std::string not_called = TextBetween(tail, kNotCalled, " ");
  const double max_security_value = ReadNumber(max_security);
  if (!FitsInt16(max_security_value)) {
    return Refused(reading,
                   "*** Fatal Error - /MAXSECURITY= must lie between -32768 and 32767 ***");
  }
  settings.MaxSecurity = RoundToInt16(max_security_value);
  const double not_called_value = ReadNumber(not_called);
  if (!FitsInt32(not_called_value)) {
    return Refused(reading,
                   "*** Fatal Error - /NOTCALLED= must lie between -2147483648 and 2147483647 ***");
  }
  settings.NotCalledDays = RoundToInt32(not_called_value);

  // A value that is no number would read as 0: /NOTCALLED=abc would then
  // select every user, down to those who called yesterday.
  if (!IsNumberAlone(max_security)) {
    return Refused(reading, NotANumber("/MAXSECURITY=", max_security));
  }
  if (!IsNumberAlone(not_called)) return Refused(reading, NotANumber("/NOTCALLED=", not_called));
  // A mistyped switch is simply not found: /LSIT would turn a preview into a
  // purge, /BACKPU would purge without the backup.
  const std::string unknown = UnknownSwitch(tail);
  if (!unknown.empty())
    return Refused(reading, "*** Fatal Error - Unknown switch " + unknown + " ***");
  for (const std::string& name : settings.KeepFiles) {
    if (name.empty()) return Refused(reading, "*** Fatal Error - /KEEP= needs a file name ***");
  }
  return reading;
}

bool TailNamesNothing(const std::string& tail) {
  for (const char* name : kKnownNames) {
    if (Has(tail, name)) return false;
  }
  return true;
}

// Day numbers are 32-bit, and so is their difference. The day numbers a run
// meets lie far inside that range (a last-call date gives well under 100,000,
// the clock's date a few million at most), so the difference is exact. For
// values anywhere in the range it is taken modulo 2^32, as two's complement
// hardware subtracts, so it wraps instead of overflowing: 2147483647 - (-1)
// gives -2147483648.
int32_t DaysSinceCall(int32_t today, int32_t last_call) {
  return static_cast<int32_t>(static_cast<uint32_t>(today) - static_cast<uint32_t>(last_call));
}

bool UserQualifies(const PurgeSettings& settings, int16_t security, int32_t days_since_call) {
  return security > 0 && security <= settings.MaxSecurity &&
         days_since_call >= settings.NotCalledDays;
}
