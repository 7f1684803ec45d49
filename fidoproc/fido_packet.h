// An outbound packet around the packed messages: the packet header that
// opens it and the end that closes it. Between the two, AppendPackedMessage
// adds the messages, on the same file number.
#ifndef TARN_FIDOPROC_FIDO_PACKET_H_
#define TARN_FIDOPROC_FIDO_PACKET_H_

#include <cstdint>
#include <string>

namespace tarn {

// The file number of the packet, the one AppendPackedMessage writes to.
constexpr int16_t kPacketFileNumber = 3;

// Opens the packet `name` (a DOS name) through TracedOpen as file 3, binary,
// read and write, created or emptied, and writes its type 2 header into
// PacketHeader and the file: from OwnFidoAddress to the node `destination`
// (a Fido address text), the current date and time, and `password` (the
// session password the two systems agreed on, at most 8 characters, cut
// there; empty for none). A link in the packet's place ends the run.
void OpenPacket(const std::string& name, const std::string& destination,
                const std::string& password);

// Writes the end of the packet (two NUL bytes) after its last message and
// closes file 3. A packet once closed takes no more messages.
void ClosePacket();

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_PACKET_H_
