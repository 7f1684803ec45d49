/*
 * Builds Fido address texts from four numbers and takes single numbers back out of them, first
 * closing the text with a "." so that one pair of markers finds the node with or without a point.
 */
#include "tarn/fidoproc/fido_address.h"

#include "tarn/general/text.h"

namespace tarn {

std::string FidoAddressText(int16_t zone, int16_t net, int16_t node, int16_t point) {
  std::string text = IntToText(zone) + ":" + IntToText(net) + "/" + IntToText(node);
  if (point != 0) text += "." + IntToText(point);
  return text;
}

std::string DottedAddressText(const std::string& address) {
  std::string trimmed = TrimRightBlanks(address);
  if (FindNoCase(address, ".") > 0) return trimmed;
  return trimmed + ".";
}

int16_t FidoAddressPart(const std::string& address, const std::string& selector) {
  const std::string x = DottedAddressText(address);
  const std::string which = UpperCase(selector);
  std::string part;
  if (which == "ZONE") {
    part = TextBefore(x, ":");
  } else if (which == "NET") {
    part = TextBetween(x, ":", "/");
  } else if (which == "NODE") {
    // "1:100/200" has become "1:100/200." here, so the cut gives "200", the same as for
    // "1:100/200.5".
    part = TextBetween(x, "/", ".");
  } else if (which == "POINT") {
    // x is never empty: DottedAddressText ends a text without "." with one.
    if (x.empty() || x.back() == '.') return 0;
    part = TextAfter(x, ".");
  } else {
    return 0;
  }
  return RoundToInt16(ReadNumber(part));
}

}  // namespace tarn
