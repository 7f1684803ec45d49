#include "tarn/general/mask_format.h"

#include <cstddef>

#include "tarn/general/text.h"

namespace tarn {

namespace {

// Width of the text field "\", blanks, "\" starting at `at`; 0 when the
// backslash there opens none (it is then an ordinary character).
size_t TextFieldWidth(const std::string& mask, size_t at) {
  size_t end = at + 1;
  while (end < mask.size() && mask[end] == ' ') ++end;
  if (end < mask.size() && mask[end] == '\\') return end - at + 1;
  return 0;
}

size_t NumberFieldWidth(const std::string& mask, size_t at) {
  size_t end = at;
  while (end < mask.size() && mask[end] == '#') ++end;
  return end - at;
}

// A number item in a text field shows its digits; a text item in a number
// field shows the number read from it.
std::string ItemText(const MaskItem& item) {
  if (const auto* text = std::get_if<std::string>(&item)) return *text;
  return LongToText(std::get<int32_t>(item));
}

int32_t ItemNumber(const MaskItem& item) {
  if (const auto* number = std::get_if<int32_t>(&item)) return *number;
  return RoundToInt32(ReadNumber(std::get<std::string>(item)));
}

std::string TextField(const MaskItem& item, size_t width) {
  std::string text = ItemText(item);
  text.resize(width, ' ');
  return text;
}

// Right-aligned; a number wider than its field is shown whole after a "%".
std::string NumberField(const MaskItem& item, size_t width) {
  const std::string digits = LongToText(ItemNumber(item));
  if (digits.size() > width) return "%" + digits;
  return std::string(width - digits.size(), ' ') + digits;
}

}  // namespace

// The items fill the fields in order. Output ends at the first field left
// without an item, so a line can be written in parts; items beyond the last
// field are not shown.
std::string FormatWithMask(const std::string& mask, const std::vector<MaskItem>& items) {
  std::string out;
  out.reserve(mask.size());
  size_t next_item = 0;
  size_t at = 0;
  while (at < mask.size()) {
    size_t width = 0;
    bool is_text = false;
    if (mask[at] == '\\') {
      width = TextFieldWidth(mask, at);
      is_text = true;
    } else if (mask[at] == '#') {
      width = NumberFieldWidth(mask, at);
    }
    if (width == 0) {
      out += mask[at++];
      continue;
    }
    if (next_item >= items.size()) break;
    const MaskItem& item = items[next_item++];
    out += is_text ? TextField(item, width) : NumberField(item, width);
    at += width;
  }
  return out;
}

}  // namespace tarn
