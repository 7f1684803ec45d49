#include "tarn/purge/purge_decision.h"

#include <algorithm>

#include "tarn/general/text.h"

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

// The part of the tail a reading works on, in both forms, equally long.
struct Tail {
  std::string Typed;
  std::string Upper;
};

bool Has(const Tail& tail, const std::string& name) {
  return tail.Upper.find(name) != std::string::npos;
}

// Takes the file name after each "/KEEP=" (up to the next blank) out of the
// tail and into `names`. A name such as /srv/batch/keep.txt could otherwise
// read as a switch of its own.
Tail TakeKeepFileNames(const Tail& tail, std::vector<std::string>& names) {
  const std::string keep = kKeep;
  Tail rest;
  size_t at = 0;
  for (size_t found = tail.Upper.find(keep); found != std::string::npos;
       found = tail.Upper.find(keep, at)) {
    const size_t start = found + keep.size();
    const size_t end = std::min(tail.Typed.find(' ', start), tail.Typed.size());
    rest.Typed += tail.Typed.substr(at, start - at);
    rest.Upper += tail.Upper.substr(at, start - at);
    names.push_back(tail.Typed.substr(start, end - start));
    at = end;
  }
  rest.Typed += tail.Typed.substr(at);
  rest.Upper += tail.Upper.substr(at);
  return rest;
}

// One value of a value switch, as typed up to the next blank, and the number
// at its start, scanned once.
struct Value {
  std::string Text;
  NumberScan Number;
};

// The value runs to the next blank. A number there must make up the whole
// value, or be followed by the next switch of the joined form
// /MAXSECURITY=10/NOTCALLED=365.
bool IsNumberAlone(const Value& value) {
  return value.Number.Found &&
         (value.Number.Length == value.Text.size() || value.Text[value.Number.Length] == '/');
}

// The value as a refusal quotes it: up to the next switch of a joined form.
std::string QuotedValue(const Value& value) {
  return value.Text.substr(0, value.Text.find('/'));
}

bool StartsWith(const std::string& text, size_t at, const std::string& name) {
  return text.size() - at >= name.size() && text.compare(at, name.size(), name) == 0;
}

// The first "/word" that names no switch. Each slash begins a word that runs
// to the next blank or slash, whatever surrounds it, so the joined
// /NOTCALLED=365/LSIT and /BATCH/BACKPU hold the words /LSIT and /BACKPU.
// The value of /KEEP= and /DRIVE= is a name that runs to the next blank,
// slashes and all.
std::string UnknownSwitch(const Tail& tail) {
  const std::string& upper = tail.Upper;
  for (size_t at = upper.find('/'); at != std::string::npos;) {
    size_t end = std::min(upper.find_first_of(" /", at + 1), upper.size());
    const char* known = nullptr;
    for (const char* name : kSlashNames) {
      if (StartsWith(upper, at, name)) known = name;
    }
    if (known == nullptr) return tail.Typed.substr(at, end - at);
    if (known == std::string(kKeep) || known == std::string("/DRIVE=")) {
      end = std::min(upper.find(' ', at), upper.size());
    }
    at = upper.find('/', end);
  }
  return "";
}

// The value of every occurrence of `name`, each up to the next blank.
std::vector<Value> ValuesOf(const Tail& tail, const std::string& name) {
  std::vector<Value> values;
  for (size_t at = tail.Upper.find(name); at != std::string::npos;
       at = tail.Upper.find(name, at + 1)) {
    const size_t start = at + name.size();
    const size_t end = std::min(tail.Typed.find(' ', start), tail.Typed.size());
    Value value;
    value.Text = tail.Typed.substr(start, end - start);
    value.Number = ScanNumber(value.Text);
    values.push_back(std::move(value));
  }
  return values;
}

SettingsReading Refused(SettingsReading reading, const std::string& line) {
  reading.Error = line;
  return reading;
}

// The check of one value switch's values, every occurrence of it.
struct ValueSwitch {
  const char* Name;
  std::vector<Value> Values;
  bool Fits16Bits;
};

int32_t Rounded(const ValueSwitch& s, const Value& value) {
  return s.Fits16Bits ? RoundToInt16(value.Number.Value) : RoundToInt32(value.Number.Value);
}

std::string RangeFault(const ValueSwitch& s) {
  for (const Value& value : s.Values) {
    const double number = value.Number.Value;
    if (s.Fits16Bits ? !FitsInt16(number) : !FitsInt32(number)) {
      return std::string("*** Fatal Error - ") + s.Name + " must lie between " +
             (s.Fits16Bits ? "-32768 and 32767" : "-2147483648 and 2147483647") + " ***";
    }
  }
  return "";
}

std::string NumberFault(const ValueSwitch& s) {
  for (const Value& value : s.Values) {
    if (!IsNumberAlone(value)) {
      // An empty value is named so: quoted, it would leave nothing to read.
      const std::string quoted = QuotedValue(value);
      if (quoted.empty()) return std::string("*** Fatal Error - ") + s.Name + " value is empty ***";
      return std::string("*** Fatal Error - ") + s.Name + " value is not a number: " + quoted +
             " ***";
    }
  }
  return "";
}

// Given twice, a limit must say the same both times: which one the sysop
// meant cannot be told.
std::string RepeatFault(const ValueSwitch& s) {
  for (const Value& value : s.Values) {
    if (Rounded(s, value) != Rounded(s, s.Values.front())) {
      return std::string("*** Fatal Error - ") + s.Name +
             " given twice with different values: " + QuotedValue(s.Values.front()) + " and " +
             QuotedValue(value) + " ***";
    }
  }
  return "";
}

// /RESTORE goes by the journal alone: a selection, a backup or a keep list
// given with it would be ignored, so the sysop who wrote one is told.
SettingsReading ReadRestoreSettings(SettingsReading reading, const Tail& tail) {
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

SettingsReading ReadPurgeSettings(const CommandTailText& whole_tail) {
  SettingsReading reading;
  PurgeSettings& settings = reading.Settings;
  const Tail tail = TakeKeepFileNames({whole_tail.Typed, whole_tail.Upper}, settings.KeepFiles);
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
  settings.MaxSecurity = RoundToInt16(max_security.Values.front().Number.Value);
  settings.NotCalledDays = RoundToInt32(not_called.Values.front().Number.Value);
  for (const std::string& name : settings.KeepFiles) {
    if (name.empty()) return Refused(reading, "*** Fatal Error - /KEEP= needs a file name ***");
  }
  return reading;
}

bool TailNamesNothing(const CommandTailText& tail) {
  if (!tail.DriveValues.empty()) return false;
  for (const char* name : kKnownNames) {
    if (tail.Upper.find(name) != std::string::npos) return false;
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
