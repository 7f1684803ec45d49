// Fixed-width number texts of the line procedures, for values of 0 and above.
// Values are single-precision reals, written with at most seven significant
// digits.
#ifndef TARN_LINE_NUMBER_TEXT_H_
#define TARN_LINE_NUMBER_TEXT_H_

#include <cstdint>
#include <string>

namespace tarn {

// The integer part right-aligned in `width` characters (a longer one keeps its
// last `width` digits); with decimals > 0, "." and exactly that many digits of
// the fraction, cut, not rounded.
std::string FormatNumber(const int16_t& width, const int16_t& decimals, const float& value);
// The general real-number text without its leading blank: 0.25 gives ".25".
std::string SingleToText(const float& value);

}  // namespace tarn

#endif  // TARN_LINE_NUMBER_TEXT_H_
