// FormatWithMask on any mask and items, and the purge's list masks on any
// handle and numbers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarn/general/mask_format.h"

using namespace tarn;

extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace {

const std::string kMaskB = "\\" + std::string(38, ' ') + "\\       ###         ###";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  int32_t security, days;
  std::memcpy(&security, data, 4);
  std::memcpy(&days, data + 4, 4);
  const size_t split = 9 + data[8] % (size - 8);
  const std::string mask(reinterpret_cast<const char*>(data + 9), split - 9);
  const std::string handle(reinterpret_cast<const char*>(data + split), size - split);

  // Any mask, with items of both kinds in the order the bytes give.
  std::vector<MaskItem> items;
  for (size_t i = 0; i < 6; ++i) {
    if (data[i] & 1) {
      items.emplace_back(handle.substr(0, data[i] % 50));
    } else {
      items.emplace_back(static_cast<int32_t>(i % 2 ? security : days));
    }
  }
  (void)FormatWithMask(mask, items);
  (void)FormatWithMask(mask, {});

  // Mask B: the handle fills 40 columns; numbers that fit keep the line at
  // 62 characters, wider ones get a "%" and are printed whole.
  const int16_t level = static_cast<int16_t>(security);
  const std::string line = FormatWithMask(kMaskB, {handle, int32_t{level}, days});
  std::string field = handle.substr(0, 40);
  field.resize(40, ' ');
  if (line.compare(0, 40, field) != 0) std::abort();
  const bool fits = level >= -99 && level <= 999 && days >= -99 && days <= 999;
  if (fits && line.size() != 62) std::abort();
  if (!fits && line.find('%', 40) == std::string::npos) std::abort();
  return 0;
}
