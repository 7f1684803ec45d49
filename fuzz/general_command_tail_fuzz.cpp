// The command tail on any arguments, read the way the start-up loader and
// the purge read their switches.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbsdata/startup.h"
#include "general/text.h"
#include "records/shared_data.h"

extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace {

double SwitchValue(const std::string& word) {
  return ReadNumber(TextBetween(Shared.CommandTail, word, " "));
}

}  // namespace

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
  for (const char* word : {"/BATCH", "/INTERACTIVE", "/LIST", "/BACKUP"}) {
    (void)FindNoCase(Shared.CommandTail, word);
  }
  for (const char* word : {"/MAXSECURITY=", "/NOTCALLED="}) {
    const double value = SwitchValue(word);
    if (FitsInt16(value)) (void)RoundToInt16(value);
    if (FitsInt32(value)) (void)RoundToInt32(value);
  }
  return 0;
}
