// Formatted output through a mask: "\  \" is a text field as wide as the two
// backslashes and the blanks between them (left-aligned, padded or cut);
// "#" runs are right-aligned number fields (a minus sign takes a position; a
// number too wide for its field is printed whole after a "%"). Every other
// character of the mask is printed as it stands.
#ifndef TARN_GENERAL_MASK_FORMAT_H_
#define TARN_GENERAL_MASK_FORMAT_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarn {

using MaskItem = std::variant<std::string, int32_t>;

std::string FormatWithMask(const std::string& mask, const std::vector<MaskItem>& items);

}  // namespace tarn

#endif  // TARN_GENERAL_MASK_FORMAT_H_
