#include "tarn/line/line_speed.h"

#include "tarn/line/port_calls.h"
#include "tarn/pc/io_ports.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

uint16_t UartRegister(int offset) {
  return static_cast<uint16_t>(static_cast<uint16_t>(Shared.Line.UartBase) + offset);
}

}  // namespace

void SetLineSpeed(const int32_t& speed) {
  using pc::PortIn;
  using pc::PortOut;
  // No speed to set: the UART has no divisor for it, and the extended driver
  // would be set to its fallback rate code, which is no speed the caller asked for.
  if (speed <= 0) return;
  if (Shared.Line.PortKind == 2) {
    int32_t code = 0;
    ExtendedRateCode(speed, code);
    pc::Registers r;
    r.BX = 0;
    r.CX = static_cast<uint16_t>(0x0300 + code);
    ExtendedCall(0x04, r);
    return;
  }
  const int32_t divisor = 115200 / speed;
  PortOut(UartRegister(3), static_cast<uint8_t>(PortIn(UartRegister(3)) | 0x80));
  PortOut(UartRegister(0), static_cast<uint8_t>(divisor % 256));
  PortOut(UartRegister(1), static_cast<uint8_t>(divisor / 256));
  PortOut(UartRegister(3), 0x03);
}

void ExtendedRateCode(const int32_t& speed, int32_t& code) {
  switch (speed) {
    case 1200:
      code = 4;
      break;
    case 2400:
      code = 5;
      break;
    case 4800:
      code = 6;
      break;
    case 9600:
      code = 7;
      break;
    case 19200:
      code = 8;
      break;
    case 38400:
      code = 9;
      break;
    case 57600:
      code = 10;
      break;
    default:
      code = 2;
      break;
  }
}

void ReadLineSpeed(int32_t& speed) {
  using pc::PortIn;
  using pc::PortOut;
  PortOut(UartRegister(3), static_cast<uint8_t>(PortIn(UartRegister(3)) | 0x80));
  const int32_t divisor = PortIn(UartRegister(1)) * 256 + PortIn(UartRegister(0));
  speed = divisor == 0 ? 0 : 115200 / divisor;
  PortOut(UartRegister(3), static_cast<uint8_t>(PortIn(UartRegister(3)) & 0x7F));
}

}  // namespace tarn
