// Moving a stored message into an outbound packet, and listing the file a
// private file attach carries.
#ifndef TARN_FIDOPROC_FIDO_PACKED_H_
#define TARN_FIDOPROC_FIDO_PACKED_H_

namespace tarn {

// File 2 (binary) stands on the text of the stored message whose header is in
// StoredMessageHeader; file 3 (binary, read and write) is the packet, holding
// at least its header; file 4 (text output) is the attach list. Appends the
// packed message to file 3, over the packet's four-NUL end marker when the
// packet ends with one after its 58-byte packet header, and lists the attached file of a private
// file attach. Names go into the packet up to their first NUL, without trailing blanks and within
// the limits a packet allows: at most 35 characters for the to- and from-name and 71 for the
// subject. Writes no end marker and closes nothing.
void AppendPackedMessage();

// Writes the subject of StoredMessageHeader (the attached file's path), up to
// its first NUL, as one line to file 4.
void ListAttachedFile();

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_PACKED_H_
