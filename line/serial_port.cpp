/*
 * Runs the port of one BBS line, choosing the route for each operation by PortKind. OpenLine comes
 * first: it settles LocalMode, loads the channel record and derives the port addresses, and the
 * other functions then work from that state in Shared.Line. Kind 2 goes through INT 14h both ways;
 * the other kinds transmit straight to the UART and differ in who receives. A carrier loss and a
 * send that gives up end in the same latched answer.
 */
#include "tarn/line/serial_port.h"

#include "tarn/line/data_files.h"
#include "tarn/line/driver/serial_driver.h"
#include "tarn/line/line_logs.h"
#include "tarn/line/port_calls.h"
#include "tarn/line/timing.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/memory.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/pc/uart.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/file_number.h"
#include "tarn/platform/program_end.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

LineData& Line() {
  return Shared.Line;
}

int16_t FlowControlField() {
  return GetField(Line().ChannelRecord, channel_record::kFlowControl);
}

// The loss of carrier is logged and answered with a DTR drop once per latch.
void AnswerLostCarrier() {
  // None of the functions here clears the latch, so the code that takes a new call has to zero it
  // before another loss can be answered.
  if (Line().CarrierPresent != 0 || Line().CarrierLostReported != 0) return;
  Line().CarrierLostReported = 1;
  WriteBbsLog("Carrier Lost!");
  SetDtr(0);
  WaitSeconds(1);
  SetDtr(1);
}

// CarrierPresent is zeroed first because AnswerLostCarrier returns at once while it is nonzero,
// and a stuck transmitter can leave it at 1.
void TakeLineAsLost() {
  Line().CarrierPresent = 0;
  AnswerLostCarrier();
}

}  // namespace

void OpenLine() {
  LineData& line = Line();
  if (line.Channel == 0) {
    line.PortNumber = 0;
    line.LocalMode = 1;
  } else {
    line.LocalMode = 0;
  }
  if (line.LocalMode != 0) return;
  // Must precede the PortKind test, as it can change the kind to 2. The addresses below come from
  // the UartBase it loads: 2F8h gives 2FDh and 2FCh.
  LoadChannelRecord();
  line.LineStatusPort = static_cast<int16_t>(line.UartBase + 5);
  line.ModemControlPort = static_cast<int16_t>(line.UartBase + 4);
  const int16_t irq = GetField(line.ChannelRecord, channel_record::kIrq);
  const int16_t flow = FlowControlField();
  if (line.PortKind == 1) {
    // Installed and removed at once: the UART is left ready for the direct
    // routines (DTR, RTS, OUT2 on, interrupts off), the FOSSIL receives.
    InstallSerialDriver(line.PortNumber, line.UartBase, irq, flow);
    RemoveSerialDriver();
    pc::Registers r = FossilCall(0x04, 0);
    // A FOSSIL driver answers function 04h with 1954h in AX; on any other value the program ends
    // here.
    if (r.AX != 0x1954) platform::EndWithFatalMessage(kNoFossilMessage);
    FossilCall(0x0F, static_cast<uint8_t>(2 * flow));
    SetRtsLine(2);
  } else if (line.PortKind == 2) {
    pc::Registers r;
    r.BX = static_cast<uint16_t>(10 * flow);
    ExtendedCall(0x1E, r);
  } else {
    InstallSerialDriver(line.PortNumber, line.UartBase, irq, flow);
    SetRtsLine(2);
    // The far end hands the UART a byte only while the buffer has room for it.
    pc::SetUartReceiveRoom(static_cast<uint16_t>(line.UartBase), ReceiveBufferHasRoom);
  }
  // A host device behind the port holds its sender back on RTS and CTS when
  // the channel asks for flow control.
  if (line.PortKind != 2) {
    if (pc::SerialPeer* peer = pc::UartPeer(static_cast<uint16_t>(line.UartBase))) {
      // Any nonzero field counts, so slow (2) holds the sender back as on (1) does.
      pc::PeerSetFlowControl(*peer, flow != 0);
    }
  }
}

void LoadChannelRecord() {
  LineData& line = Line();
  if (line.Channel < 1) return;
  // File 7 may be holding control.dat for the caller: then another number serves.
  const platform::ScopedFileNumber number(platform::FileNumberOrFree(kChannelsFileNumber));
  platform::OpenFile("channels.cfg", platform::FileMode::kRandom, platform::FileAccess::kRead,
                     number, channel_record::kLength);
  platform::GetRecord(number, line.Channel, line.ChannelRecord.data());
  line.PortNumber = GetField(line.ChannelRecord, channel_record::kPortNumber);
  line.UartBase = GetField(line.ChannelRecord, channel_record::kUartBase);
  switch (FlowControlField()) {
    case 0:
      line.FlowControlName = "off";
      break;
    case 1:
      line.FlowControlName = "on";
      break;
    case 2:
      line.FlowControlName = "slow";
      break;
    // An unlisted value keeps the name from the load before.
    default:
      break;
  }
  // Port 9 and up override the kind already set; 8 and below leave it as it was.
  if (line.PortNumber > 8) line.PortKind = 2;
}

void CloseLine() {
  if (Line().PortKind == 1) {
    FossilCall(0x05, 0);
  } else if (Line().PortKind != 2) {
    RemoveSerialDriver();
    pc::SetUartReceiveRoom(static_cast<uint16_t>(Line().UartBase), nullptr);
  }
}

void SendText(const std::string& text) {
  if (Line().PortKind != 2) {
    TransmitDirect(text);
    if (SerialDriver().TransmitGaveUp != 0) TakeLineAsLost();
    return;
  }
  using pc::kTransferArea;
  for (int waited = 0;; ++waited) {
    pc::Registers r;
    ExtendedCall(0x12, r);
    // The text goes over whole, so the reported room has to cover its full length. Each failed
    // pass sleeps 1 ms, which makes waited a rough count of milliseconds.
    if (text.size() <= r.AX) {
      pc::CopyToMemory(kTransferArea, text);
      r = pc::Registers{};
      r.CX = static_cast<uint16_t>(text.size());
      r.ES = kTransferArea.Segment;
      r.BX = kTransferArea.Offset;
      ExtendedCall(0x0E, r);
      return;
    }
    CheckCarrier();
    if (Line().CarrierPresent == 0) return;
    if (waited >= kExtendedSendWaitMilliseconds) {
      TakeLineAsLost();
      return;
    }
    pc::PcSleepMilliseconds(1);
  }
}

void SendTextSlowly(const std::string& text) {
  for (char c : text) {
    SendText(std::string(1, c));
    pc::PcSleepMilliseconds(kSlowSendPauseMilliseconds);
  }
}

int16_t ReceiveChar() {
  if (Line().PortKind == 1) return FossilCall(0x02, 0).AL();
  if (Line().PortKind == 2) {
    pc::Registers r;
    return ExtendedCall(0x02, r).AL();
  }
  // An empty buffer gives 0, the same as a received NUL; CharWaiting tells the two apart.
  int16_t c = 0;
  ReadBufferedChar(c);
  return c;
}

int16_t CharWaiting() {
  if (Line().PortKind == 1) return FossilCall(0x0C, 0).AX == 0xFFFF ? 0 : 1;
  if (Line().PortKind == 2) {
    pc::Registers r;
    return (ExtendedCall(0x03, r).AX & 0x0100) ? 1 : 0;
  }
  int16_t f = 0;
  BufferedCharWaiting(f);
  return f;
}

void FlushInput() {
  const int32_t start = WholeSecondsOfDay();
  while (CharWaiting() != 0) {
    ReceiveChar();
    // Ends the loop when characters never stop coming. Across midnight a start of 86398 and a
    // reading of 3 still give 5.
    if (ElapsedSeconds(WholeSecondsOfDay(), start) >= 5) return;
  }
}

void CheckCarrier() {
  LineData& line = Line();
  if (line.LocalMode != 0) {
    line.CarrierPresent = 1;
    return;
  }
  if (line.PortKind == 2) {
    pc::Registers r;
    // Bit 7 of the modem status in AL is carrier detect.
    line.CarrierPresent = (ExtendedCall(0x03, r).AL() & 0x80) ? 1 : 0;
  } else {
    int16_t f = 0;
    ReadCarrierDetect(f);
    line.CarrierPresent = f;
  }
  AnswerLostCarrier();
}

void SetDtr(const int16_t& level) {
  if (Line().LocalMode != 0) return;
  if (Line().PortKind == 2) {
    pc::Registers r;
    ExtendedCall(level != 0 ? 0x13 : 0x0B, r);
  } else {
    SetDtrLine(level);
  }
}

}  // namespace tarn
