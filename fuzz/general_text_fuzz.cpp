// The text procedures on any texts: searches agree with a plain no-case
// search, cuts put the text back together, shaping keeps its promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarn/general/text.h"

using namespace tarn;

extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace {

// Splits the input at the first three 0xFF bytes.
std::string Part(const std::string& all, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = all.find('\xff', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  const size_t end = all.find('\xff', start);
  return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int32_t PlainFind(const std::string& text, const std::string& find) {
  if (text.empty()) return 0;
  if (find.empty()) return 1;
  const size_t at = UpperCase(text).find(UpperCase(find));
  return at == std::string::npos ? 0 : static_cast<int32_t>(at + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string text = Part(all, 0);
  const std::string marker = Part(all, 1);
  const std::string other = Part(all, 2);

  if (UpperCase(text).size() != text.size()) std::abort();
  const int32_t p = FindNoCase(text, marker);
  if (p != PlainFind(text, marker)) std::abort();
  const std::string before = TextBefore(text, marker);
  const std::string after = TextAfter(text, marker);
  if (p > 0 && before.size() + marker.size() + after.size() != text.size()) std::abort();
  if (p == 0 && (before != text || after != text)) std::abort();
  (void)TextBetween(text, marker, other);

  // ReplaceAll ends when the replacement is shorter than the find text, or
  // is a blank for a single other character: the ways the callers use it.
  if (!marker.empty() &&
      (other.size() < marker.size() || (other == " " && marker.size() == 1 && marker != " "))) {
    std::string changed = text;
    const std::string result = ReplaceAll(changed, marker, other);
    if (result != changed || FindNoCase(result, marker) != 0) std::abort();
  }

  std::string fitted = text;
  const int16_t width = static_cast<int16_t>(marker.size() * 7 % 300);
  if (FitWidth(fitted, width).size() != static_cast<size_t>(width) ||
      fitted.size() != static_cast<size_t>(width)) {
    std::abort();
  }
  const std::string stripped = StripTrailingBackslash(text);
  if (stripped.size() > text.size()) std::abort();
  std::string path = text;
  const std::string normalized = NormalizeDirectory(path);
  if (path != stripped || normalized.size() > stripped.size() + 1) std::abort();
  (void)DottedFileName(text);
  std::string coloured = text;
  const std::string plain = StripColourCodes(coloured);
  if (plain != coloured || plain.find_first_of(std::string("\3\4\0", 3)) != std::string::npos) {
    std::abort();
  }
  const std::string trimmed = TrimBlanks(text);
  if (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.back() == ' ')) std::abort();
  if (TrimRightBlanks(text).size() < trimmed.size()) std::abort();
  return 0;
}
