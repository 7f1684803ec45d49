// A BBS line that callers reach: the emulated PC's COM1, its cable ending in
// one of the far ends, and the line procedures serving whoever calls.
//
//   example_line_example [--pty | --telnet ADDRESS:PORT | --device PATH [--modem]]
//                        [--driver builtin|fossil|extended] [--once] [--seconds N]
//                        [--idle SECONDS] [--utf8] [--speed N] [--pty-link PATH]
//                        [--lock-dir DIRECTORY] [--flow-control]
//
//   --pty        a pseudo-terminal of this machine (the default); its name is
//                printed: connect a terminal program to it, for instance
//                sh -c 'stty raw -echo; cat < /dev/pts/N & exec cat > /dev/pts/N'
//                The line hangs up by closing it and opening a fresh one, whose
//                name is printed; --pty-link PATH keeps a link to the one of the moment
//   --telnet     a modem answering telnet callers on ADDRESS:PORT (127.0.0.1 when
//                only :PORT is given; port 0 picks a free one and prints it):
//                telnet 127.0.0.1 PORT
//   --device     a host serial device (/dev/ttyS0, /dev/ttyUSB0, one end of a
//                pseudo-terminal pair); with --modem a Hayes modem sits on it and
//                calls are answered on RING, without it the caller's terminal is
//                wired to it and carrier detect says when someone is there
//   --driver     the port driver the line procedures use: the built-in UART
//                driver (the default), a FOSSIL driver, or the extended driver
//   --once       serve one caller and end
//   --seconds N  end after N seconds (a bare number N means the same)
//   --idle S     let a caller go after S seconds without a key (300; 0: never)
//   --utf8       the callers' terminals show UTF-8: the PC's code page 437 is
//                translated for them, and what they type back again
//   --speed N    the line's speed in bits per second (38400)
//   --lock-dir D where a device's lock file LCK..name goes (/var/lock)
//   --flow-control  the channel asks for flow control: the line waits for CTS
//                before each byte, and a host device holds its sender back by
//                RTS and CTS (without it, the bytes the device loses are counted)
//
// Each caller gets the colour greeting and the echo of what he types; "bye"
// and Enter hangs up, and so does a lost carrier; then the line waits for the
// next caller. SIGINT and SIGTERM end it cleanly. The exit status is 0 once a
// caller was served, 1 when none came, 2 when the line could not be opened.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarn/line/caller_terminal.h"
#include "tarn/line/colour_output.h"
#include "tarn/line/driver/serial_driver.h"
#include "tarn/line/line_settings.h"
#include "tarn/line/line_speed.h"
#include "tarn/line/modem.h"
#include "tarn/line/serial_port.h"
#include "tarn/line/timing.h"
#include "tarn/pc/device_lock.h"
#include "tarn/pc/device_peer.h"
#include "tarn/pc/extended_serial.h"
#include "tarn/pc/fossil.h"
#include "tarn/pc/machine.h"
#include "tarn/pc/pty_peer.h"
#include "tarn/pc/serial_peer.h"
#include "tarn/pc/telnet_peer.h"
#include "tarn/pc/uart.h"
#include "tarn/platform/dos_names.h"
#include "tarn/platform/program_end.h"
#include "tarn/records/line_records.h"
#include "tarn/records/shared_data.h"

using namespace tarn;

namespace {

struct Options {
  enum class End { kPty, kTelnet, kDevice } End = End::kPty;
  std::string Where;  // the telnet address or the device path
  bool Modem = false;
  int16_t PortKind = 0;
  bool Once = false;
  int Seconds = 0;    // 0: no time limit
  int Idle = 300;     // seconds without a key before the caller is let go; 0: never
  bool Utf8 = false;  // the callers' terminals show UTF-8
  int32_t Speed = 38400;
  std::string PtyLink;  // a link kept to the pseudo-terminal of the moment
  std::string LockDirectory = pc::kDeviceLockDirectory;
  bool FlowControl = false;  // the channel's flow control: RTS and CTS
};

// How a call ended.
enum class CallEnd { kBye, kGone, kIdle, kClosing };

// No echo, word results, answered by the line, and the escape off (S2 above
// 127): nothing a caller types, echoed back through the modem, puts it into
// the command state. The line hangs up by DTR.
constexpr const char* kModemSetUp = "ATE0V1S0=0S2=255";

// The line's own waits, short enough that a caller held ringing while the
// line resets hears the greeting within a second and a half of the last
// caller's leaving: the DTR drop that hangs up, and the pause before the greeting.
constexpr int kDtrDropMilliseconds = 500;
constexpr int kSettleMilliseconds = 200;

pc::SerialPeer far_end;

std::string IdleText(int seconds) {
  return "No key for " + std::to_string(seconds) + " seconds: the line lets you go.";
}
std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

bool TimeToStop() {
  return platform::InterruptRequested() || std::chrono::steady_clock::now() >= deadline;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--pty") {
      o.End = Options::End::kPty;
    } else if (a == "--telnet" && has_value) {
      o.End = Options::End::kTelnet;
      o.Where = argv[++i];
    } else if (a == "--device" && has_value) {
      o.End = Options::End::kDevice;
      o.Where = argv[++i];
    } else if (a == "--modem") {
      o.Modem = true;
    } else if (a == "--driver" && has_value) {
      const std::string d = argv[++i];
      if (d == "builtin") {
        o.PortKind = 0;
      } else if (d == "fossil") {
        o.PortKind = 1;
      } else if (d == "extended") {
        o.PortKind = 2;
      } else {
        return false;
      }
    } else if (a == "--speed" && has_value) {
      const std::string n = argv[++i];
      if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      o.Speed = std::atoi(n.c_str());
      if (o.Speed < 50 || o.Speed > 115200) return false;
    } else if (a == "--pty-link" && has_value) {
      o.PtyLink = argv[++i];
    } else if (a == "--lock-dir" && has_value) {
      o.LockDirectory = argv[++i];
    } else if (a == "--flow-control") {
      o.FlowControl = true;
    } else if (a == "--utf8") {
      o.Utf8 = true;
    } else if (a == "--once") {
      o.Once = true;
    } else if (a == "--idle" && has_value) {
      const std::string n = argv[++i];
      if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      o.Idle = std::atoi(n.c_str());
    } else if (a == "--seconds" && has_value) {
      o.Seconds = std::atoi(argv[++i]);
    } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      o.Seconds = std::atoi(a.c_str());
    } else {
      return false;
    }
  }
  if (o.End == Options::End::kTelnet) o.Modem = true;
  return true;
}

// A line from the modem, without its CR and LF; false when none came in time.
bool ReadModemLine(std::string& line, int seconds) {
  line.clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!TimeToStop() && std::chrono::steady_clock::now() < until) {
    if (CharWaiting() == 0) {
      pc::PcSleepMilliseconds(2);
      continue;
    }
    const char c = static_cast<char>(ReceiveChar());
    if (c == '\r' || c == '\n') {
      if (!line.empty()) return true;
    } else if (line.size() < 80) {
      line.push_back(c);
    }
  }
  return false;
}

// Sends a command and waits for its OK.
bool ModemCommand(const std::string& command) {
  SendText(command + Shared.Line.EnterKeyText);
  std::string line;
  while (ReadModemLine(line, 5)) {
    if (line == "OK") return true;
    if (line == "ERROR") return false;
  }
  return false;
}

// Waits for a call: RING, the answer, CONNECT. False when the time is up.
bool AnswerACall() {
  std::string line;
  while (!TimeToStop()) {
    if (!ReadModemLine(line, 1) || line != "RING") continue;
    SendText("ATA" + Shared.Line.EnterKeyText);
    while (ReadModemLine(line, 30)) {
      if (line.rfind("CONNECT", 0) == 0) {
        std::string connect;
        int32_t speed = 0;
        ParseConnectResult(line, connect, speed);
        Say("Caller on line: CONNECT " + connect);
        return true;
      }
      if (line == "NO CARRIER") break;
    }
  }
  return false;
}

// Waits for carrier detect, the caller's terminal on a wired line.
bool WaitForCarrier() {
  int16_t carrier = 0;
  while (!TimeToStop()) {
    ReadCarrierDetect(carrier);
    if (carrier) return true;
    pc::PcSleepMilliseconds(10);
  }
  return false;
}

// The greeting, the echo, and the end of the call.
CallEnd ServeTheCaller(int idle_seconds) {
  Shared.Line.CarrierLostReported = 0;
  pc::PcSleepMilliseconds(kSettleMilliseconds);  // the caller's terminal settles
  FlushInput();
  ReadCallerTerminal();
  const LineData& line = Shared.Line;
  std::string caller = "Caller's terminal: ";
  caller += line.CallerAddress.empty() ? "" : "from " + line.CallerAddress + ", ";
  caller += line.CallerTerminalType.empty() ? "type not given" : line.CallerTerminalType;
  if (line.CallerColumns > 0 && line.CallerRows > 0) {
    caller += ", " + std::to_string(line.CallerColumns) + "x" + std::to_string(line.CallerRows);
  }
  Say(caller + ".");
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
      "0 to see it echoed; type \x03"
      "6bye\x03"
      "0 and Enter to hang up.\r\n");
  std::string typed;
  auto last_key = std::chrono::steady_clock::now();
  while (true) {
    if (TimeToStop()) {
      OutputText("\r\nThe line is closing.\r\n");
      return CallEnd::kClosing;
    }
    CheckCarrier();
    if (Shared.Line.CarrierPresent == 0) return CallEnd::kGone;
    if (CharWaiting() == 0) {
      if (idle_seconds > 0 &&
          std::chrono::steady_clock::now() - last_key >= std::chrono::seconds(idle_seconds)) {
        OutputText("\r\n" + IdleText(idle_seconds) + "\r\n");
        return CallEnd::kIdle;
      }
      pc::PcSleepMilliseconds(1);
      continue;
    }
    last_key = std::chrono::steady_clock::now();
    const uint8_t c = static_cast<uint8_t>(ReceiveChar());
    if (c == '\r') {
      OutputText("\r\n");
      if (typed == "bye" || typed == "BYE" || typed == "Bye") return CallEnd::kBye;
      typed.clear();
    } else if (c == 8 || c == 127) {
      if (!typed.empty()) {
        typed.pop_back();
        EraseCharacters(1);
      }
    } else if (c >= 32) {
      // Sent as it is: a typed character 3 is no colour code.
      SendText(std::string(1, static_cast<char>(c)));
      if (typed.size() < 80) typed.push_back(static_cast<char>(c));
    }
  }
}

// The line drops DTR for a moment: a modem hangs up, a wired terminal sees
// the line go. A lost carrier was answered by such a drop already.
void HangUp() {
  if (Shared.Line.CarrierLostReported == 0) {
    SetDtr(0);
    pc::PcSleepMilliseconds(kDtrDropMilliseconds);
    SetDtr(1);
  }
  FlushInput();
}

// On a wired line the next caller is the one after this one has gone.
void WaitForTheCallerToGo() {
  int16_t carrier = 1;
  while (carrier && !TimeToStop()) {
    ReadCarrierDetect(carrier);
    if (carrier) pc::PcSleepMilliseconds(10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--pty | --telnet ADDRESS:PORT | --device PATH [--modem]] "
                 "[--driver builtin|fossil|extended] [--once] [--seconds N] [--idle SECONDS] "
                 "[--utf8] [--speed N] "
                 "[--pty-link PATH] [--lock-dir DIRECTORY] [--flow-control]\n",
                 argv[0]);
    return 2;
  }
  platform::InstallInterruptHandlers();
  if (options.Seconds > 0) {
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.Seconds);
  }

  // The far end of the cable.
  pc::ResetPc();
  bool opened = false;
  switch (options.End) {
    case Options::End::kPty:
      far_end.PtyLink = options.PtyLink;
      opened = pc::OpenPtyPeer(far_end);
      if (!opened && far_end.Error.empty()) far_end.Error = "no pseudo-terminal to be had";
      break;
    case Options::End::kTelnet:
      opened = pc::ListenTelnetPeer(far_end, options.Where);
      break;
    case Options::End::kDevice:
      far_end.Device.LockDirectory = options.LockDirectory;
      opened = pc::OpenDevicePeer(far_end, options.Where);
      break;
  }
  if (!opened) {
    std::fprintf(stderr, "line_example: %s\n", far_end.Error.c_str());
    return 2;
  }

  // The PC: COM1 at 3F8h on IRQ 4, and the driver the line is to use. The
  // extended driver has ports of its own: its port 1 is port number 9.
  if (options.PortKind != 2) pc::AttachUart(0x3F8, 4, &far_end);
  if (options.PortKind == 1) pc::InstallEmulatedFossil({0x3F8});
  if (options.PortKind == 2) {
    pc::InstallEmulatedExtendedDriver(2);
    pc::EmulatedExtendedPort(1)->Peer = &far_end;
  }

  // A BBS directory with channels.cfg (channel 1: port 1 at 3F8h on IRQ 4, or
  // port 9 on the extended driver; flow control as --flow-control says) and MAIN.CFG.
  char pattern[] = "/tmp/line_example_XXXXXX";
  const std::string work = mkdtemp(pattern);
  ChannelRecordBuffer channel;
  SetField(channel, channel_record::kPortNumber,
           static_cast<int16_t>(options.PortKind == 2 ? 9 : 1));
  SetField(channel, channel_record::kUartBase, int16_t{0x3F8});
  SetField(channel, channel_record::kIrq, int16_t{4});
  SetField(channel, channel_record::kFlowControl,
           static_cast<int16_t>(options.FlowControl ? 1 : 0));
  std::ofstream(work + "/channels.cfg", std::ios::binary)
      .write(reinterpret_cast<const char*>(channel.data()), channel.kLength);
  MainConfigRecordBuffer main_config;
  SetField(main_config, main_config_record::kLineCount, int16_t{4});
  SetField(main_config, main_config_record::kPortKind, options.PortKind);
  std::ofstream(work + "/MAIN.CFG", std::ios::binary)
      .write(reinterpret_cast<const char*>(main_config.data()), main_config.kLength);
  platform::ChangeCurrentDirectory(work);
  Shared.Line.DataDirectoryPrefix = work + "/";

  // The line, as a BBS opens it.
  Shared.Line.Channel = 1;
  LoadLineSettings();  // PortKind and the colour table
  Shared.Line.TerminalMode = 1;
  Shared.Line.EscapeText = "\x1B";
  Shared.Line.EnterKeyText = "\r";
  // The clear-screen sequence leaves the cursor where it was on today's
  // terminals: the screen starts at the top once the cursor is sent home first.
  Shared.Line.ClearScreenPrefix = "\x1B[H";
  OpenLine();
  SetCharacterTranslation(options.Utf8 ? 1 : 0);
  SetDtr(1);  // the extended driver's open leaves DTR to the BBS
  SetLineSpeed(options.Speed);
  int status = 0;
  if (!far_end.Error.empty()) {
    std::fprintf(stderr, "line_example: %s\n", far_end.Error.c_str());
    status = 2;
  }

  int served = 0;
  if (status == 0 && options.Modem && !(ModemCommand("ATZ") && ModemCommand(kModemSetUp))) {
    std::fprintf(stderr, "line_example: the modem does not answer\n");
    status = 2;
  }
  switch (options.End) {
    case Options::End::kPty:
      Say("Caller's line: " + far_end.PtyName +
          (options.PtyLink.empty() ? "" : " (also " + options.PtyLink + ")"));
      break;
    case Options::End::kTelnet:
      Say("Listening on " + far_end.Telnet.Address);
      break;
    case Options::End::kDevice:
      Say("Line on " + options.Where);
      break;
  }

  while (status == 0 && !TimeToStop()) {
    if (served > 0 && !options.Modem) WaitForTheCallerToGo();
    if (!(options.Modem ? AnswerACall() : WaitForCarrier())) break;
    if (!options.Modem) Say("Caller on line.");
    const CallEnd end = ServeTheCaller(options.Idle);
    if (end == CallEnd::kBye)
      OutputText(
          "\x03"
          "9Goodbye!\x03"
          "0\r\n");
    HangUp();
    switch (end) {
      case CallEnd::kBye:
        Say("Caller said bye.");
        break;
      case CallEnd::kGone:
        Say("Caller went away.");
        break;
      case CallEnd::kIdle:
        Say("Caller let go: " + IdleText(options.Idle));
        break;
      case CallEnd::kClosing:
        // The sysop ended the line (SIGINT, SIGTERM), or its --seconds ran out.
        Say(platform::InterruptRequested() ? "Caller let go: the sysop closed the line."
                                           : "Caller let go: the line's time is up.");
        break;
    }
    ++served;
    if (options.Once) break;
    // A pseudo-terminal hangs up by giving way to a fresh one.
    if (options.End == Options::End::kPty) {
      if (far_end.PtyMaster < 0) {
        std::fprintf(stderr, "line_example: %s\n", far_end.Error.c_str());
        status = 2;
        break;
      }
      Say("Caller's line: " + far_end.PtyName);
    }
  }
  if (status == 0 && served == 0) {
    Say("No caller.");
    status = 1;
  }
  Say("Dropped bytes: " + std::to_string(far_end.DroppedOutgoing) + " for callers, " +
      std::to_string(SerialDriver().DroppedBytes + far_end.DroppedIncoming) + " from callers.");
  CloseLine();
  pc::ClosePeer(far_end);
  std::filesystem::remove_all(work);
  return status;
}
