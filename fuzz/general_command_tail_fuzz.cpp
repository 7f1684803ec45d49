// The command tail on any arguments, read the way the start-up loader and
// the purge read their switches.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbsdata/startup.h"
#include "general/text.h"
#include "purge/purge_decision.h"
#include "records/shared_data.h"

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

  const std::string tail = Shared.CommandTail;
  if (!tail.empty() && tail.front() == ' ') std::abort();
  if (tail.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) std::abort();

  Shared.CommandTail = TailWithoutDriveSwitches(Shared.CommandTail);
  if (Shared.CommandTail.size() > tail.size()) std::abort();
  if (tail.find("/DRIVE=") == std::string::npos && Shared.CommandTail != tail) std::abort();
  (void)RoundToInt16(ReadNumber(TextAfter(Shared.CommandTail, "networkid=")));
  // The purge's own reading of its switches: a refusal is one fatal line,
  // and a command line that names nothing is always refused.
  const SettingsReading reading =
      ReadPurgeSettings(TailWithoutDriveSwitches(Shared.OriginalCommandTail));
  const std::string& error = reading.Error;
  if (!error.empty() &&
      (error.rfind("*** Fatal Error - ", 0) != 0 || error.substr(error.size() - 4) != " ***")) {
    std::abort();
  }
  if (TailNamesNothing(Shared.OriginalCommandTail) && error.empty()) std::abort();
  if (error.empty()) {
    if (reading.Settings.ListOnly && reading.Settings.Mode != PurgeMode::kBatch) std::abort();
    for (const std::string& name : reading.Settings.KeepFiles) {
      if (name.empty() || name.find(' ') != std::string::npos) std::abort();
    }
  }
  return 0;
}
