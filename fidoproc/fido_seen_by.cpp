#include "tarn/fidoproc/fido_seen_by.h"

#include "tarn/fidoproc/fido_address.h"
#include "tarn/general/text.h"

namespace tarn {

std::string BuildSeenByLine(const std::string& list) {
  std::string kept;
  size_t start = 0;
  while (true) {
    const size_t blank = list.find(' ', start);
    const bool last = blank == std::string::npos;
    const std::string item = list.substr(start, last ? std::string::npos : blank - start);
    if (FidoAddressPart(item, "POINT") == 0) {
      const size_t colon = item.find(':');
      kept += colon == std::string::npos ? item : item.substr(colon + 1);
      kept += ' ';
    }
    if (last) break;
    start = blank + 1;
  }
  kept = TrimRightBlanks(kept);
  if (kept.empty()) return kept;
  std::string line = "SEEN-BY: " + kept;
  // The CR that ends the list comes with the last item; when that item is a
  // point, it is dropped with it.
  if (line.back() != '\r') line += '\r';
  return line;
}

}  // namespace tarn
