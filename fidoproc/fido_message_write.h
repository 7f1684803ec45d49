// Writing the mail in MailRecord as a stored Fido message N.MSG in the
// netmail directory: netmail ("EMAIL"), return receipt ("ONELINE"), mail
// bundle attach ("ARCMAIL") or, for any other MailKind, echomail of the area
// with that short name.
#ifndef TARN_FIDOPROC_FIDO_MESSAGE_WRITE_H_
#define TARN_FIDOPROC_FIDO_MESSAGE_WRITE_H_

#include <string>

namespace tarn {

// The caller has loaded the Fido configuration and tables, filled MailRecord
// and opened file 1 (binary) standing on the first byte of the text. Reads the
// text length's bytes from file 1 (fewer when the file ends first), leaving
// it open after them; fills StoredMessageHeader; leaves the sender, recipient
// and subject fields of MailRecord stripped of colour codes and, for
// "EMAIL", the recipient without its " /c" and " /f" switches.
void WriteFidoMessage();

// The serial of a MSGID line: eight lower-case hex digits from 10000000 to
// 101093bf, made of the time of day and a random part.
std::string MessageSerial();

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_MESSAGE_WRITE_H_
