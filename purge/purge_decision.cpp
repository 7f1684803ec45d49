#include "purge/purge_decision.h"

#include <algorithm>

#include "general/text.h"

namespace tarn {

namespace {

constexpr const char* kBatch = "/BATCH";
constexpr const char* kInteractive = "/INTERACTIVE";
constexpr const char* kNotCalled = "/NOTCALLED=";
constexpr const char* kMaxSecurity = "/MAXSECURITY=";
constexpr const char* kListOnly = "/LIST";
constexpr const char* kBackUp = "/BACKUP";
constexpr const char* kKeep = "/KEEP=";
constexpr const char* kRestore = "/RESTORE";

// Every word the command line may hold, for telling a command line that
// names nothing at all.
constexpr const char* kKnownNames[] = {
    "NETWORKID=", kBatch,  kInteractive, kNotCalled, kMaxSecurity,
    kListOnly,    kBackUp, kKeep,        kRestore,   "/DRIVE=",
};

// The names a "/word" may begin with. A name followed by more letters stays
// that switch (/BATCHES is /BATCH), as the switches are found by a plain
// search. NETWORKID= is found anywhere, also after a slash.
constexpr const char* kSlashNames[] = {
    kBatch,  kInteractive, kNotCalled, kMaxSecurity, kListOnly,
    kBackUp, kKeep,        kRestore,   "/DRIVE=",    "/NETWORKID=",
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
  return scan.Found && (scan.Length == value.size() || value[scan.Length] == '/');
}

// The value as a refusal quotes it: up to the next switch of a joined form.
std::string QuotedValue(const std::string& value) {
  return value.substr(0, value.find('/'));
}

bool StartsWithNoCase(const std::string& text, size_t at, const std::string& name) {
  return text.size() - at >= name.size() && UpperCase(text.substr(at, name.size())) == name;
}

// The first "/word" that names no switch. Each slash begins a word that runs
// to the next blank or slash, whatever surrounds it, so the joined
// /NOTCALLED=365/LSIT and /BATCH/BACKPU hold the words /LSIT and /BACKPU.
// The value of /KEEP= and /DRIVE= is a name that runs to the next blank,
// slashes and all.
std::string UnknownSwitch(const std::string& tail) {
  for (size_t at = tail.find('/'); at != std::string::npos;) {
    size_t end = tail.find_first_of(" /", at + 1);
    if (end == std::string::npos) end = tail.size();
    const char* known = nullptr;
    for (const char* name : kSlashNames) {
      if (StartsWithNoCase(tail, at, name)) known = name;
    }
    if (known == nullptr) return tail.substr(at, end - at);
    if (known == std::string(kKeep) || known == std::string("/DRIVE=")) {
      end = std::min(tail.find(' ', at), tail.size());
    }
    at = tail.find('/', end);
  }
  return "";
}

// The value of every occurrence of `name`, each up to the next blank.
std::vector<std::string> ValuesOf(const std::string& tail, const std::string& name) {
  const std::string upper = UpperCase(tail);
  std::vector<std::string> values;
  for (size_t at = upper.find(name); at != std::string::npos; at = upper.find(name, at + 1)) {
    const size_t start = at + name.size();
    values.push_back(tail.substr(start, std::min(tail.find(' ', start), tail.size()) - start));
  }
  return values;
}

SettingsReading Refused(SettingsReading reading, const std::string& line) {
  reading.Error = line;
  return reading;
}

// The check of one value switch's values, every occurrence of it.
struct ValueSwitch {
  const char* name;
  std::vector<std::string> values;
  bool fits_16_bits;
};

std::string RangeFault(const ValueSwitch& s) {
  for (const std::string& value : s.values) {
    const double number = ReadNumber(value);
    if (s.fits_16_bits ? !FitsInt16(number) : !FitsInt32(number)) {
      return std::string("*** Fatal Error - ") + s.name + " must lie between " +
             (s.fits_16_bits ? "-32768 and 32767" : "-2147483648 and 2147483647") + " ***";
    }
  }
  return "";
}

std::string NumberFault(const ValueSwitch& s) {
  for (const std::string& value : s.values) {
    if (!IsNumberAlone(value)) {
      // An empty value is named so: quoted, it would leave nothing to read.
      const std::string quoted = QuotedValue(value);
      if (quoted.empty()) return std::string("*** Fatal Error - ") + s.name + " value is empty ***";
      return std::string("*** Fatal Error - ") + s.name + " value is not a number: " + quoted +
             " ***";
    }
  }
  return "";
}

// Given twice, a limit must say the same both times: which one the sysop
// meant cannot be told.
std::string RepeatFault(const ValueSwitch& s) {
  const auto rounded = [&](const std::string& value) {
    const double number = ReadNumber(value);
    return s.fits_16_bits ? RoundToInt16(number) : RoundToInt32(number);
  };
  for (const std::string& value : s.values) {
    if (rounded(value) != rounded(s.values.front())) {
      return std::string("*** Fatal Error - ") + s.name +
             " given twice with different values: " + QuotedValue(s.values.front()) + " and " +
             QuotedValue(value) + " ***";
    }
  }
  return "";
}

// /RESTORE goes by the journal alone: a selection, a backup or a keep list
// given with it would be ignored, so the sysop who wrote one is told.
SettingsReading ReadRestoreSettings(SettingsReading reading, const std::string& tail) {
  PurgeSettings& settings = reading.Settings;
  settings.Restore = true;
  if (Has(tail, kNotCalled) || Has(tail, kMaxSecurity)) {
    return Refused(reading, "*** Fatal Error - /RESTORE takes no /NOTCALLED= or /MAXSECURITY= ***");
  }
  if (settings.BackUp) {
    return Refused(reading, "*** Fatal Error - /RESTORE cannot be combined with /BACKUP ***");
  }
  if (!settings.KeepFiles.empty()) {
    return Refused(reading, "*** Fatal Error - /RESTORE takes no /KEEP= ***");
  }
  if (!Has(tail, kBatch) && !Has(tail, kInteractive) && !settings.ListOnly) {
    return Refused(reading, "*** Fatal Error - Requires /BATCH or /INTERACTIVE switch ***");
  }
  settings.Mode =
      Has(tail, kBatch) || settings.ListOnly ? PurgeMode::kBatch : PurgeMode::kInteractive;
  return reading;
}

}  // namespace

SettingsReading ReadPurgeSettings(const std::string& whole_tail) {
  SettingsReading reading;
  PurgeSettings& settings = reading.Settings;
  const std::string tail = TakeKeepFileNames(whole_tail, settings.KeepFiles);
  settings.ListOnly = Has(tail, kListOnly);
  settings.BackUp = Has(tail, kBackUp);

  // A mistyped switch is simply not found: /LSIT would turn a preview into a
  // purge, /BACKPU would purge without the backup. Named first, whatever
  // else is wrong, as it is the likeliest cause of the rest.
  const std::string unknown = UnknownSwitch(tail);
  if (!unknown.empty()) {
    return Refused(reading, "*** Fatal Error - Unknown switch " + unknown + " ***");
  }
  if (Has(tail, kRestore)) return ReadRestoreSettings(reading, tail);
  if (!Has(tail, kBatch) && !Has(tail, kInteractive) && !settings.ListOnly) {
    return Refused(reading, "*** Fatal Error - Requires /BATCH or /INTERACTIVE switch ***");
  }
  // A preview lists what a batch run would remove.
  settings.Mode =
      Has(tail, kBatch) || settings.ListOnly ? PurgeMode::kBatch : PurgeMode::kInteractive;
  if (!Has(tail, kNotCalled) || !Has(tail, kMaxSecurity)) {
    return Refused(reading, "*** Fatal Error - Requires /NOTCALLED=# and /MAXSECURITY=# ***");
  }

  const ValueSwitch max_security{kMaxSecurity, ValuesOf(tail, kMaxSecurity), true};
  const ValueSwitch not_called{kNotCalled, ValuesOf(tail, kNotCalled), false};
  // A value that is no number would read as 0: /NOTCALLED=abc would then
  // select every user, down to those who called yesterday.
  for (const auto check : {RangeFault, NumberFault, RepeatFault}) {
    for (const ValueSwitch* s : {&max_security, &not_called}) {
      const std::string fault = check(*s);
      if (!fault.empty()) return Refused(reading, fault);
    }
  }
  settings.MaxSecurity = RoundToInt16(ReadNumber(max_security.values.front()));
  settings.NotCalledDays = RoundToInt32(ReadNumber(not_called.values.front()));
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

}  // namespace tarn
