// BuildSeenByLine on any link list: the list comes from the area's link file
// and its addresses from other systems.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarn/fidoproc/fido_seen_by.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string list =
      "1:100/200 " + std::string(reinterpret_cast<const char*>(data), size) + "\r";
  const std::string line = tarn::BuildSeenByLine(list);
  if (!line.empty()) {
    if (line.compare(0, 9, "SEEN-BY: ") != 0 || line.back() != '\r') std::abort();
    if (line.size() > list.size() + 10) std::abort();
  }
  return 0;
}
