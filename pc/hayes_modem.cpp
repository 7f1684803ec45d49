/*
 * Models a modem fed by two byte streams: one builds and runs AT command lines, the other watches
 * online data for the escape sequence. Command bytes append echo and result text to the caller's
 * string and return an action for the caller to carry out; nothing here dials or hangs up. Both
 * sides share the registers, which hold the line-end and erase characters as well as the escape
 * character and its guard time.
 */
#include "tarn/pc/hayes_modem.h"

#include <cctype>

namespace tarn {

namespace pc {
namespace {

// A register value of 50 makes a guard of 1,000,000 microseconds, one second.
int64_t GuardMicroseconds(const HayesModem& m) {
  return static_cast<int64_t>(m.Registers[12]) * 20'000;
}

// The number after a command letter (0 when none), moving `at` past it.
int NumberAt(const std::string& line, size_t& at) {
  int n = 0;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
    // Digits past the cap are consumed but no longer counted, so n cannot overflow: 12345 reads as
    // 1234.
    if (n < 1000) n = n * 10 + (line[at] - '0');
    ++at;
  }
  return n;
}

std::string RegisterText(uint8_t value) {
  std::string digits = std::to_string(value);
  return std::string(3 - digits.size(), '0') + digits;
}

// Carries out one command line (the text after "AT", upper-cased, blanks
// taken out). Ends at A, D and O: what follows them is not read.
ModemAction Execute(HayesModem& m, const std::string& line, std::string& to_pc) {
  ModemAction action = ModemAction::kNone;
  std::string queries;
  size_t at = 0;
  while (at < line.size()) {
    const char c = line[at++];
    switch (c) {
      case 'A':
        return ModemAction::kAnswer;
      case 'D':
        return ModemAction::kDial;
      case 'O':
        NumberAt(line, at);
        return ModemAction::kOnline;
      case 'E':
        m.Echo = NumberAt(line, at) != 0;
        break;
      case 'H':
        action = NumberAt(line, at) == 0 ? ModemAction::kHangUp : ModemAction::kOffHook;
        break;
      case 'Q':
        m.Quiet = NumberAt(line, at) == 1;
        break;
      case 'V':
        m.Verbose = NumberAt(line, at) != 0;
        break;
      case 'Z':
        NumberAt(line, at);
        // When the line passed in is m.Line itself, the reset empties it and so ends the loop:
        // commands after Z are not read.
        ResetModem(m);
        break;
      case 'S': {
        const int n = NumberAt(line, at);
        if (n >= kModemRegisterCount) {
          to_pc += ModemResultText(m, ModemResult::kError);
          return action;
        }
        if (at < line.size() && line[at] == '=') {
          ++at;
          const int value = NumberAt(line, at);
          m.Registers[n] = static_cast<uint8_t>(value > 255 ? 255 : value);
        } else if (at < line.size() && line[at] == '?') {
          ++at;
          if (!m.Quiet)
            queries += m.Verbose ? "\r\n" + RegisterText(m.Registers[n]) + "\r\n"
                                 : RegisterText(m.Registers[n]) + "\r";
        }
        break;
      }
      case '&':
      case '\\':
      case '%':
      case '#':
      case '*':
        // The letter after a prefix belongs to it; without this step the D in &D2 would be taken
        // as dial.
        if (at < line.size()) ++at;
        NumberAt(line, at);
        break;
      default:
        NumberAt(line, at);  // any other command: taken as it is
        break;
    }
  }
  to_pc += queries;
  to_pc += ModemResultText(m, ModemResult::kOk);
  return action;
}

}  // namespace

void ResetModem(HayesModem& m) {
  m.Echo = true;
  m.Verbose = true;
  m.Quiet = false;
  m.Registers = DefaultModemRegisters();
  m.SawA = false;
  m.InLine = false;
  m.Overflow = false;
  m.Line.clear();
  m.EscapeCount = 0;
}

ModemAction ModemCommandByte(HayesModem& m, uint8_t byte, std::string& to_pc) {
  // Echo comes before the byte is acted on, so it precedes any result, and a line that turns echo
  // off is itself still echoed.
  if (m.Echo) to_pc.push_back(static_cast<char>(byte));
  const char c = static_cast<char>(std::toupper(byte));
  if (!m.InLine) {
    // Everything before "AT" is passed over, as a modem does.
    if (m.SawA && c == 'T') {
      m.InLine = true;
      m.Overflow = false;
      m.Line.clear();
    }
    m.SawA = c == 'A';
    return ModemAction::kNone;
  }
  if (byte == m.Registers[3]) {
    m.InLine = false;
    m.SawA = false;
    // A line that ran too long is refused whole; none of its commands are carried out.
    if (m.Overflow) {
      to_pc += ModemResultText(m, ModemResult::kError);
      return ModemAction::kNone;
    }
    return Execute(m, m.Line, to_pc);
  }
  if (byte == m.Registers[5]) {
    if (!m.Line.empty()) m.Line.pop_back();
    return ModemAction::kNone;
  }
  // Tested after the line-end and erase registers, which may hold control codes that this would
  // drop.
  if (c == ' ' || byte < 32) return ModemAction::kNone;
  if (m.Line.size() >= kModemLineLimit) {
    m.Overflow = true;
  } else {
    m.Line.push_back(c);
  }
  return ModemAction::kNone;
}

std::string ModemResultText(const HayesModem& m, ModemResult result, int32_t rate) {
  if (m.Quiet) return "";
  static const char* const kWords[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR", "BUSY"};
  static const char* const kCodes[] = {"0", "1", "2", "3", "4", "7"};
  // The enum value indexes both tables, so their order must match it. The numeric code can differ:
  // BUSY is entry 5 but code 7.
  const int index = static_cast<int>(result);
  if (!m.Verbose) return std::string(kCodes[index]) + "\r";
  std::string word = kWords[index];
  if (result == ModemResult::kConnect && rate > 0) word += " " + std::to_string(rate);
  return "\r\n" + word + "\r\n";
}

void ModemDataByte(HayesModem& m, uint8_t byte, int64_t now) {
  // With a guard of one second, escape bytes at 1.0, 1.3 and 1.6 seconds after the last data bring
  // the count to 3, and ModemEscaped answers true from 2.6. A fourth escape byte, or any other
  // byte, before then sets the count back to 0.
  const int64_t guard = GuardMicroseconds(m);
  if (byte == m.Registers[2] && m.Registers[2] < 128) {
    if (m.EscapeCount == 0) {
      if (now - m.LastDataMicroseconds >= guard) {
        m.EscapeCount = 1;
        m.EscapeMicroseconds = now;
      }
    } else if (m.EscapeCount < 3 && now - m.EscapeMicroseconds < guard) {
      ++m.EscapeCount;
      m.EscapeMicroseconds = now;
    } else {
      m.EscapeCount = 0;
    }
  } else {
    m.EscapeCount = 0;
  }
  m.LastDataMicroseconds = now;
}

bool ModemEscaped(HayesModem& m, int64_t now) {
  if (m.EscapeCount != 3 || now - m.EscapeMicroseconds < GuardMicroseconds(m)) return false;
  // Clearing the count lets one sequence report only once.
  m.EscapeCount = 0;
  m.SawA = false;
  m.InLine = false;
  return true;
}

}  // namespace pc

}  // namespace tarn
