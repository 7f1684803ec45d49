/*
 * Answers INT 14h by looking up the port that DX selects, recording the call there and passing
 * bytes, speed, DTR and flow control to the peer wired to it. Installing replaces the whole port
 * list, so peers are wired afterwards, through the port pointer. The service and pump loops walk
 * the same list and pass over ports with no peer.
 */
#include "tarn/pc/extended_serial.h"

#include "tarn/pc/cpu.h"
#include "tarn/pc/memory.h"
#include "tarn/pc/pc_state.h"

namespace tarn {

namespace pc {
namespace {

void ExtendedService(Registers& r) {
  // A port past the end is neither recorded nor answered: AX comes back as it was sent.
  if (r.DX >= Pc.ExtendedPorts.size()) return;
  ExtendedPort& port = Pc.ExtendedPorts[r.DX];
  port.Functions.push_back(r.AH());
  if (r.AL() != 0) port.BadAl = true;
  switch (r.AH()) {
    case 0x02: {
      auto byte = port.Peer ? PeerNextByte(*port.Peer) : std::nullopt;
      r.AX = byte ? *byte : 0x8000;
      return;
    }
    case 0x03: {
      // Without a peer the answer is 6000h; a waiting byte, carrier and CTS together make it
      // 6190h.
      uint8_t line = 0x60;
      uint8_t modem = 0;
      if (port.Peer) {
        if (PeerHasByte(*port.Peer)) line |= 0x01;
        if (port.Peer->Carrier) modem |= 0x80;
        if (port.Peer->Cts) modem |= 0x10;
      }
      r.SetAH(line);
      r.SetAL(modem);
      return;
    }
    case 0x04:
      port.RateCode = r.CL();
      port.LineFormat = r.CH();
      port.SpeedBx = r.BX;
      // Code 7 gives 9600; an unknown code passes 0 to the peer.
      if (port.Peer) PeerSetSpeed(*port.Peer, ExtendedRateSpeed(r.CL()));
      return;
    case 0x0B:
    case 0x13:
      port.Dtr = r.AH() == 0x13;
      if (port.Peer) PeerSetModemLines(*port.Peer, port.Dtr, true);
      return;
    case 0x0E: {
      const std::string block = CopyFromMemory({r.ES, r.BX}, r.CX);
      if (port.Peer) {
        for (char c : block) PeerDeliver(*port.Peer, static_cast<uint8_t>(c));
      }
      // The full count is reported even with no peer, when the block is dropped.
      r.AX = r.CX;
      return;
    }
    case 0x12:
      if (!port.RoomAnswers.empty()) {
        r.AX = port.RoomAnswers.front();
        port.RoomAnswers.pop_front();
      } else {
        r.AX = port.FreeRoom;
      }
      return;
    case 0x1E:
      port.FlowControl = r.BX;
      if (port.Peer) PeerSetFlowControl(*port.Peer, r.BX != 0);
      return;
    default:
      return;
  }
}

}  // namespace

void InstallEmulatedExtendedDriver(int port_count) {
  // A negative count installs no ports. Pointers handed out by EmulatedExtendedPort before this
  // call no longer hold.
  Pc.ExtendedPorts.assign(static_cast<size_t>(port_count < 0 ? 0 : port_count), ExtendedPort{});
  WriteVector(0x14, RegisterRoutine(ExtendedService, kExtendedDriverSegment));
}

ExtendedPort* EmulatedExtendedPort(int index) {
  if (index < 0 || static_cast<size_t>(index) >= Pc.ExtendedPorts.size()) return nullptr;
  return &Pc.ExtendedPorts[static_cast<size_t>(index)];
}

int32_t ExtendedRateSpeed(int code) {
  static const int32_t kSpeeds[] = {110,  150,  300,   600,   1200,  2400,
                                    4800, 9600, 19200, 38400, 57600, 115200};
  return code >= 0 && code < 12 ? kSpeeds[code] : 0;
}

void ServiceExtendedPorts() {
  for (ExtendedPort& port : Pc.ExtendedPorts) {
    if (port.Peer) ServicePeer(*port.Peer);
  }
}

void PumpExtendedPeers() {
  for (ExtendedPort& port : Pc.ExtendedPorts) {
    if (port.Peer) PumpPeer(*port.Peer);
  }
}

}  // namespace pc

}  // namespace tarn
