#include "tarn/fidoproc/fido_text_block.h"

namespace tarn {

namespace {

// Removes every `introducer` together with the byte after it (a lone one at
// the end alone). Removing a code never creates an earlier one, so one
// left-to-right pass finds the codes in the order repeated searches would.
void RemoveCodes(std::string& text, char introducer) {
  size_t out = 0;
  for (size_t in = 0; in < text.size(); ++in) {
    if (text[in] == introducer) {
      ++in;  // skip the code character too
      continue;
    }
    text[out++] = text[in];
  }
  text.resize(out);
}

}  // namespace

void CleanTextBlock(std::string& block) {
  for (char& c : block) {
    if (c == '\0') c = ' ';
  }
  RemoveCodes(block, '\x03');
  RemoveCodes(block, '\x04');
  size_t out = 0;
  for (char c : block) {
    if (c != '\n') block[out++] = c;
  }
  block.resize(out);
}

}  // namespace tarn
