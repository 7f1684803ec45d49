// The shared number-reading rule and the rounding on store, on any text, and
// the number texts read back to the numbers they were made from.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarn/general/text.h"

using namespace tarn;

extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const double value = ReadNumber(text);
  if (std::isnan(value)) std::abort();
  const int16_t small = RoundToInt16(value);
  const int32_t large = RoundToInt32(value);
  if (FitsInt16(value) && std::fabs(small - value) > 0.5) std::abort();
  if (FitsInt32(value) && std::fabs(large - value) > 0.5) std::abort();
  if (!FitsInt32(value) && FitsInt16(value)) std::abort();

  // The scan reads the same number, and the part it says it took reads alone
  // as the whole text did.
  const NumberScan scan = ScanNumber(text);
  if (scan.Length > size || !(scan.Value == value)) std::abort();
  if (!scan.Found && value != 0) std::abort();
  const NumberScan part = ScanNumber(text.substr(0, scan.Length));
  if (part.Found != scan.Found || !(part.Value == value) || part.Length != scan.Length) {
    std::abort();
  }

  if (size >= 6) {
    int32_t n;
    int16_t m;
    std::memcpy(&n, data, 4);
    std::memcpy(&m, data + 4, 2);
    if (ReadNumber(LongToText(n)) != n || ReadNumber(PlainNumberText(n)) != n) std::abort();
    if (ReadNumber(IntToText(m)) != m) std::abort();
    const int16_t width = static_cast<int16_t>(data[5] % 40);
    if (ZeroPadded(m, width).size() < static_cast<size_t>(width)) std::abort();
    if (HexByte(m).empty()) std::abort();
  }
  return 0;
}
