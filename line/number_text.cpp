#include "tarn/line/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarn {

namespace {

// Seven significant digits of a positive value: the digits without trailing
// zeros, and the decimal exponent of the first one.
void SignificantDigits(double value, std::string& digits, int& exponent) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6e", value);
  const std::string text = buffer;
  const size_t e = text.find('e');
  digits = text.substr(0, 1) + text.substr(2, e - 2);
  exponent = std::atoi(text.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// The general text of a value, with its sign place: " 42", "-1.5", " .25",
// " 1.234568E+07". Plain notation while it needs no more than seven digits.
std::string GeneralRealText(float value) {
  if (value == 0) return " 0";
  std::string sign = value < 0 ? "-" : " ";
  std::string digits;
  int exponent = 0;
  SignificantDigits(std::fabs(static_cast<double>(value)), digits, exponent);
  const int count = static_cast<int>(digits.size());
  if (exponent >= 0 && exponent < 7) {
    std::string whole = digits.substr(0, std::min(count, exponent + 1));
    while (static_cast<int>(whole.size()) < exponent + 1) whole += '0';
    std::string fraction = count > exponent + 1 ? digits.substr(exponent + 1) : "";
    return sign + whole + (fraction.empty() ? "" : "." + fraction);
  }
  if (exponent < 0 && (-exponent - 1) + count <= 7) {
    return sign + "." + std::string(-exponent - 1, '0') + digits;
  }
  char tail[16];  // a double's exponent has at most three digits; room to spare
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return sign + digits.substr(0, 1) + (count > 1 ? "." + digits.substr(1) : "") + tail;
}

// The digits after the point of a fraction 0 <= f < 1 in plain notation with
// at most seven significant digits; empty for 0.
std::string FractionDigits(double f) {
  if (f <= 0) return "";
  std::string digits;
  int exponent = 0;
  SignificantDigits(f, digits, exponent);
  if (exponent >= 0) return "";  // rounded up to a whole number: no fraction digits
  return std::string(-exponent - 1, '0') + digits;
}

}  // namespace

std::string FormatNumber(const int16_t& width, const int16_t& decimals, const float& value) {
  const double whole = std::trunc(static_cast<double>(value));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", whole);
  std::string ip = buffer;
  const size_t w = width < 0 ? 0 : static_cast<size_t>(width);
  if (ip.size() < w) {
    ip = std::string(w - ip.size(), ' ') + ip;
  } else {
    ip = ip.substr(ip.size() - w);
  }
  if (decimals <= 0) return ip;
  const float f = value - static_cast<float>(whole);
  std::string fd = FractionDigits(static_cast<double>(f));
  fd.resize(static_cast<size_t>(decimals), '0');
  return ip + "." + fd;
}

std::string SingleToText(const float& value) {
  const std::string text = GeneralRealText(value);
  return text[0] == ' ' ? text.substr(1) : text;
}

}  // namespace tarn
