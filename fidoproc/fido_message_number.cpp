#include "tarn/fidoproc/fido_message_number.h"

#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/program_end.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

constexpr int32_t kHighestNumber = 32767;

bool IsTaken(int32_t number) {
  const std::string path = StripTrailingBackslash(Shared.Fido.NetmailDirectory) + "\\" +
                           IntToText(static_cast<int16_t>(number)) + ".MSG";
  return FileExists(path) == "Y";
}

int16_t Take(int32_t number) {
  Shared.Fido.LastMessageNumber = static_cast<int16_t>(number);
  return Shared.Fido.LastMessageNumber;
}

}  // namespace

int16_t NextMessageNumber() {
  const int32_t first = static_cast<int32_t>(Shared.Fido.LastMessageNumber) + 1;
  int32_t number = first;
  int32_t step = 1;
  int hits = 0;
  while (number <= kHighestNumber) {
    if (!IsTaken(number)) return Take(number);
    number += step;
    if (++hits == 5) {
      hits = 0;
      step *= 2;
    }
  }
  // The steps would leave the 16-bit range. Rather than wrap into negative
  // numbers, try every number once: the ones from the first probe up, which
  // the steps jumped over, then those below it.
  for (int32_t n = first; n <= kHighestNumber; ++n) {
    if (!IsTaken(n)) return Take(n);
  }
  for (int32_t n = 1; n < first && n <= kHighestNumber; ++n) {
    if (!IsTaken(n)) return Take(n);
  }
  platform::EndWithFatalMessage("*** Fatal Error - No free message number left in " +
                                TrimRightBlanks(Shared.Fido.NetmailDirectory) + " ***");
}

}  // namespace tarn
