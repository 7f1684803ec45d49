// Cleaning one block of message text on its way into a stored message.
#ifndef TARN_FIDOPROC_FIDO_TEXT_BLOCK_H_
#define TARN_FIDOPROC_FIDO_TEXT_BLOCK_H_

#include <string>

namespace tarn {

// What StripColourCodes followed by removing every LF gives: NUL bytes become
// blanks, every byte 3 is removed with the byte after it, then every byte 4
// with the byte after it, and every LF disappears. Done in passes over the
// block, so the cost stays linear in its length.
void CleanTextBlock(std::string& block);

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_TEXT_BLOCK_H_
