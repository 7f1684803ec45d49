// Bringing the text of a Fido message into the BBS's own form: lines ended by
// CR LF, at most 80 characters, without kludge, AREA: and SEEN-BY lines.
#ifndef TARN_FIDOPROC_FIDO_IMPORT_H_
#define TARN_FIDOPROC_FIDO_IMPORT_H_

#include <cstdint>

namespace tarn {

// Appends MailRecord and then the converted text of the `length` bytes of
// file 2 from byte position `start` (1-based) to the end of file
// `fileNumber` (binary). The source is read in blocks of at most 1024 bytes;
// when file 2 ends first, the text ends there.
void ImportMessageText(const int16_t& fileNumber, const int32_t& start, const int32_t& length);

// The number of bytes ImportMessageText would write after the record for the
// same text. Moves file 2; writes nothing.
int32_t MeasureMessageText(const int32_t& start, const int32_t& length);

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_IMPORT_H_
