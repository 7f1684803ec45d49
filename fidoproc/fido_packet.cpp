/*
 * Starts and ends an outbound packet on file 3. OpenPacket builds the header in the shared
 * PacketHeader and writes it to the emptied file; ClosePacket adds the end and closes the file.
 * Messages must be appended between the two calls, while the file is open.
 */
#include "tarn/fidoproc/fido_packet.h"

#include <array>
#include <cstdint>

#include "tarn/fidoproc/fido_address.h"
#include "tarn/fidoproc/fido_header_text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/dos_files.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

namespace ph = packet_header;

// The product code of a program that has none of its own assigned.
constexpr uint8_t kNoProductCode = 0xFE;

}  // namespace

void OpenPacket(const std::string& name, const std::string& destination,
                const std::string& password) {
  FidoData& fido = Shared.Fido;
  PacketHeaderBuffer& h = fido.PacketHeader;
  const std::string& origin = fido.OwnFidoAddress;
  const platform::LocalTime now = platform::CurrentLocalTime();

  // Bytes that no field below sets, such as the fill at the header's end, go out as zero.
  h.Clear();
  SetField(h, ph::kOriginNode, FidoAddressPart(origin, "NODE"));
  SetField(h, ph::kDestinationNode, FidoAddressPart(destination, "NODE"));
  SetField(h, ph::kYear, static_cast<int16_t>(now.Year));
  // Months count from 0 in the packet: January is 0 and December 11.
  SetField(h, ph::kMonth, static_cast<int16_t>(now.Month - 1));
  SetField(h, ph::kDay, static_cast<int16_t>(now.Day));
  SetField(h, ph::kHour, static_cast<int16_t>(now.Hour));
  SetField(h, ph::kMinute, static_cast<int16_t>(now.Minute));
  SetField(h, ph::kSecond, static_cast<int16_t>(now.Second));
  SetField(h, ph::kBaud, int16_t{0});
  SetField(h, ph::kPacketType, ph::kType);
  SetField(h, ph::kOriginNet, FidoAddressPart(origin, "NET"));
  SetField(h, ph::kDestinationNet, FidoAddressPart(destination, "NET"));
  SetField(h, ph::kProductCode, kNoProductCode);
  SetField(h, ph::kSerial, uint8_t{0});
  SetHeaderText(h, ph::kPassword, password);
  SetField(h, ph::kOriginZone, FidoAddressPart(origin, "ZONE"));
  SetField(h, ph::kDestinationZone, FidoAddressPart(destination, "ZONE"));

  // An old packet of the same name is emptied, never added to: a tosser
  // would read its end as the end of the new one.
  TracedOpen(name, platform::FileMode::kBinary, TracedAccess::kAny, kPacketFileNumber, 0,
             platform::LinkRule::kNever);
  // Opening keeps old contents; without this, the tail of a longer old packet would remain behind
  // the new one.
  platform::TruncateFile(kPacketFileNumber, 0);
  // Leaves the position at 59, just after the 58-byte header.
  platform::PutBytes(kPacketFileNumber, 1, h.data(), ph::kLength);
}

// After a text that ends in one NUL, the file ends in three, not the four AppendPackedMessage
// looks for, so a later message would land behind the end.
void ClosePacket() {
  const std::array<uint8_t, packet_header::kEndLength> end{};
  // Positions count from 1, so length + 1 appends wherever the file stood.
  platform::PutBytes(kPacketFileNumber, platform::FileLength(kPacketFileNumber) + 1, end.data(),
                     static_cast<int64_t>(end.size()));
  platform::CloseFile(kPacketFileNumber);
}

}  // namespace tarn
