/*
 * Walks the text from one CR LF to the next, so a lone CR or LF stays inside its line and empty
 * text gives no lines.
 */
#include "tarn/tools/crlf_lines.h"

std::vector<std::string> SplitCrLf(const std::string& text, bool* all_crlf) {
  std::vector<std::string> lines;
  bool ended = true;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ended = false;
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (all_crlf) *all_crlf = ended;
  return lines;
}
