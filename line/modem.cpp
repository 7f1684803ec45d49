/*
 * Interprets the modem's connect line, puts the modem off hook and releases the time slice. The
 * last two depend on switches in MainConfigRecord, and the off-hook command goes out through the
 * serial port procedures.
 */
#include "tarn/line/modem.h"

#include "tarn/general/text.h"
#include "tarn/line/serial_port.h"
#include "tarn/line/timing.h"
#include "tarn/pc/cpu.h"
#include "tarn/platform/console.h"
#include "tarn/records/shared_data.h"

namespace tarn {

void ParseConnectResult(const std::string& line, std::string& connect, int32_t& speed) {
  connect = "ERROR";
  if (line.compare(0, 7, "CONNECT") != 0 || line.size() < 7) return;
  if (line == "CONNECT") {
    speed = 300;
    connect = "300";
    return;
  }
  // Five characters from position 8 are enough for the speed: "CONNECT 9600/HST" hands over
  // "9600/", read as 9600, which the HST rule then makes 14400.
  speed = RoundToInt32(ReadNumber(line.size() > 8 ? line.substr(8, 5) : std::string()));
  if (speed == 9600 && line.find("HST") != std::string::npos) speed = 14400;
  // With a compare speed of 19200, "CONNECT 19200" becomes 14400; 9600 is never changed here.
  if (speed > 9600 && speed == GetField(Shared.Line.ChannelRecord, channel_record::kCompareSpeed)) {
    speed = 14400;
  }
  connect = line.size() > 8 ? line.substr(8) : std::string();
}

void TakeModemOffHook() {
  if (Shared.Line.Channel < 1) return;
  // DTR goes up before the switch is looked at, so it is raised even when no command is sent.
  SetDtr(1);
  if (GetField(Shared.MainConfigRecord, main_config_record::kModemOffHookSwitch) == 0) return;
  platform::SetConsoleColour(11, 0);
  platform::ClearWindow();
  const std::string bar(16, '\xC4');
  platform::ConsoleWriteLine("\xDA" + bar + "\xBF");
  platform::ConsoleWriteLine("\xB3 Modem Off-Hook \xB3");
  platform::ConsoleWriteLine("\xC0" + bar + "\xD9");
  WaitSeconds(1);
  SendTextSlowly("ATH1M0" + Shared.Line.EnterKeyText);
}

void GiveUpTimeSlice() {
  if (GetField(Shared.MainConfigRecord, main_config_record::kMultitaskerSwitch) == 0) return;
  pc::Registers r;
  r.AX = 0x1000;
  pc::CallInterrupt(0x15, r);
}

}  // namespace tarn
