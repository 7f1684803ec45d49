#include "pc/extended_serial.h"

#include "pc/cpu.h"
#include "pc/memory.h"
#include "pc/pc_state.h"

namespace tarn {

namespace pc {
namespace {

void ExtendedService(Registers& r) {
  if (r.dx >= Pc.ExtendedPorts.size()) return;
  ExtendedPort& port = Pc.ExtendedPorts[r.dx];
  port.functions.push_back(r.ah());
  if (r.al() != 0) port.bad_al = true;
  switch (r.ah()) {
    case 0x02: {
      auto byte = port.peer ? PeerNextByte(*port.peer) : std::nullopt;
      r.ax = byte ? *byte : 0x8000;
      return;
    }
    case 0x03: {
      uint8_t line = 0x60;
      uint8_t modem = 0;
      if (port.peer) {
        if (PeerHasByte(*port.peer)) line |= 0x01;
        if (port.peer->carrier) modem |= 0x80;
        if (port.peer->cts) modem |= 0x10;
      }
      r.set_ah(line);
      r.set_al(modem);
      return;
    }
    case 0x04:
      port.rate_code = r.cl();
      port.line_format = r.ch();
      port.speed_bx = r.bx;
      if (port.peer) PeerSetSpeed(*port.peer, ExtendedRateSpeed(r.cl()));
      return;
    case 0x0B:
    case 0x13:
      port.dtr = r.ah() == 0x13;
      if (port.peer) PeerSetModemLines(*port.peer, port.dtr, true);
      return;
    case 0x0E: {
      const std::string block = CopyFromMemory({r.es, r.bx}, r.cx);
      if (port.peer) {
        for (char c : block) PeerDeliver(*port.peer, static_cast<uint8_t>(c));
      }
      r.ax = r.cx;
      return;
    }
    case 0x12:
      if (!port.room_answers.empty()) {
        r.ax = port.room_answers.front();
        port.room_answers.pop_front();
      } else {
        r.ax = port.free_room;
      }
      return;
    case 0x1E:
      port.flow_control = r.bx;
      if (port.peer) PeerSetFlowControl(*port.peer, r.bx != 0);
      return;
    default:
      return;
  }
}

}  // namespace

void InstallEmulatedExtendedDriver(int port_count) {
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
    if (port.peer) ServicePeer(*port.peer);
  }
}

void PumpExtendedPeers() {
  for (ExtendedPort& port : Pc.ExtendedPorts) {
    if (port.peer) PumpPeer(*port.peer);
  }
}

}  // namespace pc

}  // namespace tarn
