// The command side of a Hayes-style modem, as the line's telnet end plays it:
// the "AT" command lines the PC sends while no call is up (or after the "+++"
// escape), and the result lines it gets back. It knows nothing of calls: a
// command that needs the line (answer, hang up, off hook, back on line, dial)
// comes back as an action for the line to carry out.
//
// The commands known: A answer, D dial, E echo, H hook (H0 on hook, H1 off
// hook), O back on line, Q quiet, V verbose, Z reset, S registers (Sn=v, Sn?);
// every other command letter, with & and the other prefixes, is taken and
// answered OK. S0 is the number of rings to answer after (0: only on A), S1
// counts the rings, S2 is the escape character (above 127: no escape at all),
// S3 the end of a command line,
// S5 backspace, S12 the escape's guard time in fiftieths of a second.
#ifndef TARN_PC_HAYES_MODEM_H_
#define TARN_PC_HAYES_MODEM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

namespace pc {

constexpr size_t kModemLineLimit = 60;
constexpr int kModemRegisterCount = 38;

enum class ModemResult { kOk, kConnect, kRing, kNoCarrier, kError, kBusy };
enum class ModemAction { kNone, kAnswer, kHangUp, kOffHook, kOnline, kDial };

constexpr std::array<uint8_t, kModemRegisterCount> DefaultModemRegisters() {
  std::array<uint8_t, kModemRegisterCount> r{};
  r[2] = '+';
  r[3] = 13;
  r[4] = 10;
  r[5] = 8;
  r[12] = 50;
  return r;
}

struct HayesModem {
  bool Echo = true;
  bool Verbose = true;
  bool Quiet = false;
  std::array<uint8_t, kModemRegisterCount> Registers = DefaultModemRegisters();
  // The command line being typed: after "AT", up to the end character.
  bool SawA = false;
  bool InLine = false;
  bool Overflow = false;
  std::string Line;
  // The escape in the data state: guard time, three escape characters, guard time.
  int EscapeCount = 0;
  int64_t LastDataMicroseconds = -(int64_t{1} << 40);
  int64_t EscapeMicroseconds = 0;
};

// Power-on settings (ATZ): echo, verbose results, S0=0, S2=43, S3=13, S4=10, S5=8, S12=50.
void ResetModem(HayesModem& modem);

// A byte from the PC in the command state. Its echo and, at the end of a
// command line, the result go to `to_pc`, except the result of an answer, a
// dial and a return on line, which the line gives once it knows it.
ModemAction ModemCommandByte(HayesModem& modem, uint8_t byte, std::string& to_pc);

// A result line as the modem's settings have it ("\r\nOK\r\n", or "0\r" with
// V0, nothing with Q1). `rate` follows CONNECT when it is above 0.
std::string ModemResultText(const HayesModem& modem, ModemResult result, int32_t rate = 0);

// A byte the PC sends in the data state, for the escape: `now` in microseconds.
void ModemDataByte(HayesModem& modem, uint8_t byte, int64_t now);
// True once the escape is complete: the guard time has passed after the third
// escape character with nothing after it. The modem is then in the command state.
bool ModemEscaped(HayesModem& modem, int64_t now);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_HAYES_MODEM_H_
