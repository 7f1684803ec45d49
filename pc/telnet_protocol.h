// The telnet protocol between the line's telnet end and one caller, byte by
// byte (RFC 854 with options 856 binary, 857 echo, 858 suppress go-ahead and
// 1091 terminal type, 1073 window size). It knows nothing of sockets: bytes from the caller go
// in, data for the PC and replies for the caller come out; bytes from the PC
// go in, the caller's bytes come out.
//
// The server does binary both ways, echo and suppress-go-ahead, so that a
// caller's terminal is in character mode and the BBS's own echo is the only
// one. It asks the caller's terminal type once, and once the terminal has
// named itself its window size; a caller that offers the window size of its
// own accord is taken up on it. Every other option is refused,
// each at most kTelnetRefusalLimit times per side, so a caller that asks
// again and again cannot make the line answer without end. A subnegotiation
// keeps at most kTelnetSubnegotiationLimit bytes, however long it runs.
#ifndef TARN_PC_TELNET_PROTOCOL_H_
#define TARN_PC_TELNET_PROTOCOL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

namespace pc {

constexpr uint8_t kTelnetIac = 255;
constexpr uint8_t kTelnetDont = 254;
constexpr uint8_t kTelnetDo = 253;
constexpr uint8_t kTelnetWont = 252;
constexpr uint8_t kTelnetWill = 251;
constexpr uint8_t kTelnetSb = 250;
constexpr uint8_t kTelnetSe = 240;

constexpr uint8_t kTelnetBinary = 0;
constexpr uint8_t kTelnetEcho = 1;
constexpr uint8_t kTelnetSuppressGoAhead = 3;
constexpr uint8_t kTelnetTerminalType = 24;
constexpr uint8_t kTelnetWindowSize = 31;

constexpr size_t kTelnetSubnegotiationLimit = 64;
constexpr int kTelnetRefusalLimit = 3;
constexpr size_t kTelnetTerminalTypeLimit = 40;

// One option on one side: on, or asked for and not yet answered.
struct TelnetOption {
  bool Enabled = false;
  bool Asked = false;
  uint8_t Refusals = 0;
};

enum class TelnetRead { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationCommand };

struct TelnetProtocol {
  TelnetRead Read = TelnetRead::kData;
  uint8_t Verb = 0;                      // WILL, WONT, DO or DONT awaiting its option
  std::array<TelnetOption, 256> Local;   // what this end does
  std::array<TelnetOption, 256> Remote;  // what the caller does
  std::string Subnegotiation;            // at most kTelnetSubnegotiationLimit bytes
  bool CrFromCaller = false;             // a CR came in text mode: a NUL or LF after it is dropped
  bool CrToCaller = false;               // a CR went out in text mode: LF or NUL must follow
  std::string TerminalType;              // as the caller named it, printable bytes only
  uint16_t Columns = 0;                  // the caller's window, 0 until he said it
  uint16_t Rows = 0;
};

// The server's offers at the start of a call; the options are marked asked.
std::string TelnetOpening(TelnetProtocol& protocol);

// Takes `count` bytes from the caller: typed characters are appended to
// `data`, answers to the caller's negotiation to `replies`.
void TelnetFromCaller(TelnetProtocol& protocol, const uint8_t* bytes, size_t count,
                      std::string& data, std::string& replies);

// One byte from the PC for the caller, appended to `out`: IAC doubled, and in
// text mode a CR followed by LF or NUL as the protocol requires.
void TelnetToCaller(TelnetProtocol& protocol, uint8_t byte, std::string& out);

}  // namespace pc

}  // namespace tarn

#endif  // TARN_PC_TELNET_PROTOCOL_H_
