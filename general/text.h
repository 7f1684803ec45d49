// Text and number procedures. Texts are byte strings with 1-based positions.
// The no-case comparison turns only a-z into A-Z; trimming removes blanks
// (32) only. Procedures marked (changed) also write their result back into
// the caller's variable; callers rely on that.
#ifndef TARN_GENERAL_TEXT_H_
#define TARN_GENERAL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

// Search and cut.
int32_t FindNoCase(const std::string& text, const std::string& find);
std::string TextBefore(const std::string& text, const std::string& marker);
std::string TextAfter(const std::string& text, const std::string& marker);
std::string TextBetween(const std::string& text, const std::string& marker,
                        const std::string& terminator);
std::string ReplaceAll(std::string& text, const std::string& find,
                       const std::string& replacement);  // (changed)
// A replacement at least as long as its find text can re-create occurrences
// without end; ReplaceAll then stops after as many rounds as the text has
// characters plus this many.
constexpr int64_t kReplaceAllRoundLimit = int64_t{1} << 22;

// Shaping.
std::string FitWidth(std::string& text, int16_t width);  // (changed)
std::string StripTrailingBackslash(const std::string& text);
std::string NormalizeDirectory(std::string& path);  // (changed)
std::string DottedFileName(const std::string& text);
std::string StripColourCodes(std::string& text);  // (changed)

// Numbers to text.
std::string IntToText(int16_t n);
std::string LongToText(int32_t n);
std::string ZeroPadded(int16_t n, int16_t width);
std::string HexByte(int16_t n);
// The general conversion: one leading blank before a non-negative number.
std::string PlainNumberText(int32_t n);

// Letters a-z to A-Z, nothing else.
std::string UpperCase(const std::string& text);
// Letters A-Z to a-z, nothing else.
std::string LowerCase(const std::string& text);
std::string TrimBlanks(const std::string& text);       // both ends
std::string TrimRightBlanks(const std::string& text);  // right end

// The shared number-reading rule: blanks, tabs, CR and LF skipped before and
// inside a decimal number, optional sign, digits, point and fraction; "&H"
// hexadecimal and "&O" octal; stops at the first character that cannot
// continue the number; no number reads as 0.
double ReadNumber(const std::string& text);

// The same reading, telling also where it stopped: `Length` characters of the
// text belong to the number (gaps it skipped included), so the character at
// that index, if any, is the first one that cannot continue it. `Found` is
// false when no digit was read, the case in which ReadNumber gives 0.
struct NumberScan {
  double Value = 0;
  bool Found = false;
  size_t Length = 0;
};
NumberScan ScanNumber(const std::string& text);

// Storing a number that may have a fraction: nearest integer, halves to even.
// A value outside the target range saturates; FitsInt16/FitsInt32 tell first.
bool FitsInt16(double value);
bool FitsInt32(double value);
int16_t RoundToInt16(double value);
int32_t RoundToInt32(double value);

}  // namespace tarn

#endif  // TARN_GENERAL_TEXT_H_
