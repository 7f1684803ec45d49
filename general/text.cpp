#include "tarn/general/text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tarn {

namespace {

char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameNoCase(char a, char b) {
  return UpperChar(a) == UpperChar(b);
}

// Whether `text` holds `find` (no-case) at the 0-based offset `at`.
bool MatchesAt(const std::string& text, size_t at, const std::string& find) {
  if (at + find.size() > text.size()) return false;
  for (size_t i = 0; i < find.size(); ++i) {
    if (!SameNoCase(text[at + i], find[i])) return false;
  }
  return true;
}

// Whether `text` ends in `find` (no-case).
bool EndsWithNoCase(const std::string& text, const std::string& find) {
  return text.size() >= find.size() && MatchesAt(text, text.size() - find.size(), find);
}

// One pass from the left: every occurrence found is replaced and the search
// goes on after the inserted text, so a replacement that holds the find text
// is never searched again.
std::string ReplaceInOnePass(const std::string& text, const std::string& find,
                             const std::string& replacement) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (MatchesAt(text, i, find)) {
      out += replacement;
      i += find.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The replace-and-search-again-from-the-start loop, done in one sweep. All
// occurrences have the length of `find`, so the first occurrence by start is
// also the first by end. The text is kept as `done` (which holds no
// occurrence) followed by `pending` (stored reversed, so its front is at the
// back). Moving characters from `pending` to `done` one by one, the first
// time `done` ends in `find` is exactly the occurrence the loop would take
// next; its replacement goes back in front of `pending`, since it may form a
// new occurrence with what lies on either side. A one-character find costs
// one comparison per character, which keeps the cleaning of large blocks
// linear.
std::string ReplaceInCascade(const std::string& text, const std::string& find,
                             const std::string& replacement) {
  std::string done;
  done.reserve(text.size());
  std::string pending(text.rbegin(), text.rend());
  const std::string reversed_replacement(replacement.rbegin(), replacement.rend());
  // A replacement shorter than its find text shrinks the text every round,
  // so the loop ends. One at least as long can keep re-creating occurrences
  // forever ('aba' by 'baab' in 'aaba' never ends); such a loop is stopped,
  // with the text as the rounds so far left it, once it has taken more rounds
  // than the text has characters (more than its own occurrences) plus a
  // fixed allowance for the ones the replacements form.
  const bool may_not_end = replacement.size() >= find.size();
  const int64_t round_limit = static_cast<int64_t>(text.size()) + kReplaceAllRoundLimit;
  int64_t rounds = 0;
  while (!pending.empty()) {
    done += pending.back();
    pending.pop_back();
    if (EndsWithNoCase(done, find)) {
      done.resize(done.size() - find.size());
      pending += reversed_replacement;
      ++rounds;
      if (may_not_end && rounds >= round_limit) break;
    }
  }
  done.append(pending.rbegin(), pending.rend());
  return done;
}

std::string LeftPart(const std::string& text, size_t count) {
  return text.substr(0, count < text.size() ? count : text.size());
}

std::string RightPart(const std::string& text, size_t count) {
  return count < text.size() ? text.substr(text.size() - count) : text;
}

bool IsSkippedInNumber(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int DigitValue(char c, int base) {
  int value = -1;
  const char u = UpperChar(c);
  if (u >= '0' && u <= '9') value = u - '0';
  if (u >= 'A' && u <= 'F') value = u - 'A' + 10;
  return value < base ? value : -1;
}

// "&H" hexadecimal or "&O" octal digits from `at`, nothing skipped. The value
// is the plain unsigned one; digits beyond any integer's range just make a
// large value.
double ReadBasedDigits(const std::string& text, size_t at, int base) {
  double value = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) break;
    value = value * base + digit;
  }
  return value;
}

double RoundHalfEven(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction > 0.5) return below + 1;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

template <typename Int>
bool FitsAfterRounding(double value) {
  if (std::isnan(value)) return false;
  const double rounded = RoundHalfEven(value);
  return rounded >= static_cast<double>(std::numeric_limits<Int>::min()) &&
         rounded <= static_cast<double>(std::numeric_limits<Int>::max());
}

// Nearest integer, halves to even; beyond the range the nearest end of it,
// and a value that is not a number gives 0.
template <typename Int>
Int RoundSaturating(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = RoundHalfEven(value);
  if (rounded <= static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(rounded);
}

}  // namespace

int32_t FindNoCase(const std::string& text, const std::string& find) {
  if (text.empty()) return 0;
  if (find.empty()) return 1;
  for (size_t at = 0; at + find.size() <= text.size(); ++at) {
    if (MatchesAt(text, at, find)) return static_cast<int32_t>(at + 1);
  }
  return 0;
}

std::string TextBefore(const std::string& text, const std::string& marker) {
  const int32_t p = FindNoCase(text, marker);
  return p > 0 ? text.substr(0, static_cast<size_t>(p - 1)) : text;
}

std::string TextAfter(const std::string& text, const std::string& marker) {
  const int32_t p = FindNoCase(text, marker);
  if (p <= 0) return text;
  const size_t from = static_cast<size_t>(p - 1) + marker.size();
  return from < text.size() ? text.substr(from) : std::string();
}

std::string TextBetween(const std::string& text, const std::string& marker,
                        const std::string& terminator) {
  return TextBefore(TextAfter(text, marker), terminator);
}

// Each round takes the first occurrence in the whole text again, so an
// occurrence formed by a replacement and its neighbours is replaced too
// ('aabb' with 'ab' by '' gives ''). An empty find leaves the text alone, and
// a replacement that itself holds the find text is applied in one pass from
// the left, since searching it again would never end.
std::string ReplaceAll(std::string& text, const std::string& find, const std::string& replacement) {
  if (find.empty() || FindNoCase(text, find) == 0) return text;
  if (FindNoCase(replacement, find) > 0) {
    text = ReplaceInOnePass(text, find, replacement);
  } else {
    text = ReplaceInCascade(text, find, replacement);
  }
  return text;
}

// A negative width is taken as 0.
std::string FitWidth(std::string& text, int16_t width) {
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (text.size() < w) {
    text.append(w - text.size(), ' ');
  } else {
    text.resize(w);
  }
  return text;
}

std::string StripTrailingBackslash(const std::string& text) {
  std::string result = TrimRightBlanks(text);
  if (!result.empty() && result.back() == '\\') result.pop_back();
  return result;
}

std::string NormalizeDirectory(std::string& path) {
  path = StripTrailingBackslash(path);
  if (path.size() == 2 && path[1] == ':') return path + "\\";
  return path;
}

// An 11-character name, 8 and 3; a shorter text gives its first 8 and last 3
// characters even where they overlap.
std::string DottedFileName(const std::string& text) {
  return TrimRightBlanks(LeftPart(text, 8)) + "." + TrimRightBlanks(RightPart(text, 3));
}

// Every character 0 becomes a blank; then every character 3 goes with the one
// character after it, and after that every character 4 likewise. Removing the
// first code never changes the text before it, so each kind of code is
// removed in one pass.
std::string StripColourCodes(std::string& text) {
  std::string cleaned = text;
  for (char& c : cleaned) {
    if (c == '\0') c = ' ';
  }
  for (const char code : {'\3', '\4'}) {
    std::string kept;
    kept.reserve(cleaned.size());
    for (size_t i = 0; i < cleaned.size(); ++i) {
      if (cleaned[i] == code) {
        ++i;  // the code's own character goes with it
      } else {
        kept += cleaned[i];
      }
    }
    cleaned.swap(kept);
  }
  text = cleaned;
  return text;
}

std::string IntToText(int16_t n) {
  return std::to_string(n);
}

std::string LongToText(int32_t n) {
  return std::to_string(n);
}

std::string ZeroPadded(int16_t n, int16_t width) {
  std::string s = IntToText(n);
  if (width > 0 && s.size() < static_cast<size_t>(width)) {
    s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  }
  return s;
}

std::string HexByte(int16_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  uint16_t value = static_cast<uint16_t>(n);
  std::string s;
  do {
    s.insert(s.begin(), kDigits[value % 16]);
    value = static_cast<uint16_t>(value / 16);
  } while (value != 0);
  if (n < 16) s.insert(s.begin(), '0');
  return s;
}

std::string PlainNumberText(int32_t n) {
  return n >= 0 ? " " + LongToText(n) : LongToText(n);
}

std::string UpperCase(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = UpperChar(c);
  return result;
}

std::string LowerCase(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string TrimRightBlanks(const std::string& text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// A decimal number is a sign, digits, a point and a fraction, with blanks,
// tabs, CR and LF skipped anywhere before and inside it. An exponent is not
// part of a number: "1E3" reads as 1, so a letter after the digits never
// turns an ordinary value into a huge one. "&H" and "&O" must stand together
// and their digits follow without a gap; a sign before them ends the number.
// The value is the decimal one correctly rounded to a double; digits beyond
// that range give an infinite value, which the rounding procedures saturate.
NumberScan ScanNumber(const std::string& text) {
  NumberScan scan;
  size_t i = 0;
  while (i < text.size() && IsSkippedInNumber(text[i])) ++i;
  if (i + 1 < text.size() && text[i] == '&') {
    const char kind = UpperChar(text[i + 1]);
    if (kind == 'H' || kind == 'O') {
      const int base = kind == 'H' ? 16 : 8;
      size_t end = i + 2;
      while (end < text.size() && DigitValue(text[end], base) >= 0) ++end;
      scan.Value = ReadBasedDigits(text, i + 2, base);
      scan.Found = end > i + 2;
      scan.Length = end;
    } else {
      scan.Length = i;
    }
    return scan;
  }
  std::string number;  // the characters of the number without the gaps
  bool negative = false;
  bool seen_point = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // A whole number of up to 15 digits is exact in a double, so it is summed
  // up here: the pass over the user file reads several per record.
  uint64_t whole = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsSkippedInNumber(c)) continue;
    if (c >= '0' && c <= '9') {
      number += c;
      if (number.size() <= 15) whole = whole * 10 + static_cast<uint64_t>(c - '0');
      scan.Found = true;
    } else if (c == '.' && !seen_point) {
      number += c;
      seen_point = true;
    } else {
      break;
    }
  }
  scan.Length = i;
  if (!scan.Found) return scan;
  if (!seen_point && number.size() <= 15) {
    scan.Value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
    return scan;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Far too many digits: either huge or, after a point, only zeros and a
    // vanishing fraction. The integer part tells which.
    const size_t point = number.find('.');
    const std::string whole = number.substr(0, point);
    value = whole.find_first_not_of('0') == std::string::npos
                ? 0.0
                : std::numeric_limits<double>::infinity();
  }
  scan.Value = negative ? -value : value;
  return scan;
}

double ReadNumber(const std::string& text) {
  return ScanNumber(text).Value;
}

bool FitsInt16(double value) {
  return FitsAfterRounding<int16_t>(value);
}

bool FitsInt32(double value) {
  return FitsAfterRounding<int32_t>(value);
}

int16_t RoundToInt16(double value) {
  return RoundSaturating<int16_t>(value);
}

int32_t RoundToInt32(double value) {
  return RoundSaturating<int32_t>(value);
}

}  // namespace tarn
