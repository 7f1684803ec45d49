// Opens a BBS line whose modem is a pseudo-terminal of this machine, waits for
// a caller, greets the caller in colour and echoes one key.
//
//   example_line_example [seconds to wait for a caller, default 60]
//
// It prints the pseudo-terminal's name; connect a terminal program to it, for
// instance:  sh -c 'stty raw -echo; cat < /dev/pts/N & exec cat > /dev/pts/N'
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "line/colour_output.h"
#include "line/driver/serial_driver.h"
#include "line/line_settings.h"
#include "line/line_speed.h"
#include "line/serial_port.h"
#include "line/timing.h"
#include "pc/machine.h"
#include "pc/pty_peer.h"
#include "pc/serial_peer.h"
#include "pc/uart.h"
#include "platform/dos_names.h"
#include "records/line_records.h"
#include "records/shared_data.h"

int main(int argc, char** argv) {
  const int wait_seconds = argc > 1 ? std::atoi(argv[1]) : 60;

  // The emulated PC: COM1 at 3F8h on IRQ 4, its cable ending in a pseudo-terminal.
  pc::ResetPc();
  static pc::SerialPeer modem;
  if (!pc::OpenPtyPeer(modem)) {
    std::fprintf(stderr, "no pseudo-terminal to be had\n");
    return 1;
  }
  pc::AttachUart(0x3F8, 4, &modem);

  // A BBS directory with channels.cfg: channel 1 on port 1, UART 3F8h, IRQ 4, no flow control.
  char pattern[] = "/tmp/line_example_XXXXXX";
  const std::string work = mkdtemp(pattern);
  ChannelRecordBuffer channel;
  SetField(channel, channel_record::kPortNumber, int16_t{1});
  SetField(channel, channel_record::kUartBase, int16_t{0x3F8});
  SetField(channel, channel_record::kIrq, int16_t{4});
  SetField(channel, channel_record::kFlowControl, int16_t{0});
  std::ofstream(work + "/channels.cfg", std::ios::binary)
      .write(reinterpret_cast<const char*>(channel.data()), channel.kLength);
  // MAIN.CFG: four lines, the built-in serial driver.
  MainConfigRecordBuffer main_config;
  SetField(main_config, main_config_record::kLineCount, int16_t{4});
  SetField(main_config, main_config_record::kPortKind, int16_t{0});
  std::ofstream(work + "/MAIN.CFG", std::ios::binary)
      .write(reinterpret_cast<const char*>(main_config.data()), main_config.kLength);
  platform::ChangeCurrentDirectory(work);
  Shared.Line.DataDirectoryPrefix = work + "/";

  std::printf("Caller's line: %s\n", modem.pty_name.c_str());
  std::fflush(stdout);

  // The line, as a BBS opens it.
  Shared.Line.Channel = 1;
  LoadLineSettings();  // PortKind and the colour table
  Shared.Line.TerminalMode = 1;
  Shared.Line.EscapeText = "\x1B";
  Shared.Line.EnterKeyText = "\r";
  OpenLine();
  SetLineSpeed(38400);

  // Wait for the caller: carrier detect comes up when a terminal opens the line.
  int status = 0;
  int16_t carrier = 0;
  for (int tenths = 0; tenths < wait_seconds * 10 && !carrier; ++tenths) {
    ReadCarrierDetect(carrier);
    if (!carrier) pc::PcSleepMilliseconds(100);
  }
  if (!carrier) {
    std::printf("No caller.\n");
    status = 1;
  } else {
    WaitSeconds(1);  // let the caller's terminal settle
    ClearCallerScreen();
    OutputText(
        "\x03"
        "1Welcome to the \x03"
        "5emulated \x03"
        "2BBS\x03"
        "0!\r\n");
    OutputText(
        "\x03"
        "4 Press a key \x03"
        "0\r\n");
    int16_t key = 0;
    bool got = false;
    for (int tenths = 0; tenths < wait_seconds * 10 && !got; ++tenths) {
      CheckCarrier();
      if (Shared.Line.CarrierPresent == 0) break;
      if (CharWaiting()) {
        key = ReceiveChar();
        got = true;
      } else {
        pc::PcSleepMilliseconds(100);
      }
    }
    if (got) {
      OutputText(
          "\x03"
          "9You pressed \x03"
          "B" +
          std::string(1, static_cast<char>(key)) +
          "\x03"
          "0\r\n");
      WaitSeconds(1);
    } else {
      status = 1;
    }
    std::printf(got ? "Caller pressed a key.\n" : "Caller went away.\n");
  }
  CloseLine();
  pc::ClosePtyPeer(modem);
  std::filesystem::remove_all(work);
  return status;
}
