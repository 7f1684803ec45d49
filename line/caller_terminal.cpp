/*
 * Looks up the peer at the other end of the port described in Shared.Line, then either copies its
 * caller details back into Shared.Line or sets its UTF-8 mode. Each call repeats the lookup, so
 * the port fields must be filled in first.
 */
#include "tarn/line/caller_terminal.h"

#include "tarn/pc/extended_serial.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/pc/uart.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

// The far end of the line's port: behind the UART, or the extended driver's port.
pc::SerialPeer* FarEnd() {
  const LineData& line = Shared.Line;
  if (line.LocalMode != 0 || line.Channel < 1) return nullptr;
  if (line.PortKind == 2) {
    pc::ExtendedPort* port = pc::EmulatedExtendedPort(line.PortNumber - 8);
    return port == nullptr ? nullptr : port->Peer;
  }
  return pc::UartPeer(static_cast<uint16_t>(line.UartBase));
}

}  // namespace

void ReadCallerTerminal() {
  LineData& line = Shared.Line;
  pc::CallerDetails details;
  // Without a peer the default details are still copied below, so nothing from an earlier caller
  // remains.
  if (const pc::SerialPeer* peer = FarEnd()) details = pc::PeerCaller(*peer);
  line.CallerAddress = details.Address;
  line.CallerTerminalType = details.TerminalType;
  // The field is 16 bits wide: a width of 40000 is stored as 32767 instead of wrapping to -25536.
  line.CallerColumns = static_cast<int16_t>(details.Columns > 32767 ? 32767 : details.Columns);
  line.CallerRows = static_cast<int16_t>(details.Rows > 32767 ? 32767 : details.Rows);
}

void SetCharacterTranslation(const int16_t& on) {
  if (pc::SerialPeer* peer = FarEnd()) pc::PeerSetUtf8Terminal(*peer, on != 0);
}

}  // namespace tarn
