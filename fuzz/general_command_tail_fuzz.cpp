// The command tail on any arguments, read the way the start-up loader and
// the purge read their switches.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarn/bbsdata/startup.h"
#include "tarn/general/text.h"
#include "tarn/purge/purge_decision.h"
#include "tarn/records/shared_data.h"

using namespace tarn;

extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The arguments are the input split at NUL bytes, as a shell passes them.
  std::vector<std::string> args = {"tpurg"};
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  args.push_back(arg);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  SetCommandTail(static_cast<int>(args.size()), argv.data());

  const CommandTailText& tail = Shared.CommandTail;
  // Leading blanks are dropped; a drive switch taken out at the start leaves
  // the blank after it, as the tail stood.
  if (!tail.Typed.empty() && tail.Typed.front() == ' ' && tail.DriveValues.empty()) std::abort();
  if (tail.Upper.size() != tail.Typed.size() || tail.Typed.size() > tail.AsTyped.size()) {
    std::abort();
  }
  if (tail.Upper.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) std::abort();
  if (tail.Upper.find("/DRIVE=") != std::string::npos) std::abort();
  // Without a drive switch, the typed form is the tail as given, leading
  // blanks dropped.
  if (UpperCase(tail.AsTyped).find("/DRIVE=") == std::string::npos) {
    const size_t start = std::min(tail.AsTyped.find_first_not_of(' '), tail.AsTyped.size());
    if (!tail.DriveValues.empty() || tail.Typed != tail.AsTyped.substr(start)) std::abort();
  }
  (void)RoundToInt16(ReadNumber(TextAfter(tail.Upper, "networkid=")));
  // The purge's own reading of its switches: a refusal is one fatal line,
  // and a command line that names nothing is always refused.
  const SettingsReading reading = ReadPurgeSettings(tail);
  const std::string& error = reading.Error;
  if (!error.empty() &&
      (error.rfind("*** Fatal Error - ", 0) != 0 || error.substr(error.size() - 4) != " ***")) {
    std::abort();
  }
  if (TailNamesNothing(tail) && error.empty()) std::abort();
  if (error.empty()) {
    if (reading.Settings.ListOnly && reading.Settings.Mode != PurgeMode::kBatch) std::abort();
    for (const std::string& name : reading.Settings.KeepFiles) {
      if (name.empty() || name.find(' ') != std::string::npos) std::abort();
    }
  }
  return 0;
}
