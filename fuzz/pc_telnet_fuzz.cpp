// The telnet protocol on any bytes a caller may send: whatever they are, the
// PC gets no more bytes than came, the answers stay within the refusal
// bounds, and the subnegotiation and terminal type within theirs. The first
// byte splits the input into reads of that many bytes (at least one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarn/pc/telnet_protocol.h"

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] == 0 ? 1 : data[0];
  pc::TelnetProtocol protocol;
  std::string replies = pc::TelnetOpening(protocol);
  const size_t opening = replies.size();
  std::string typed;
  for (size_t at = 1; at < size; at += piece) {
    const size_t count = size - at < piece ? size - at : piece;
    TelnetFromCaller(protocol, data + at, count, typed, replies);
    if (protocol.Subnegotiation.size() > pc::kTelnetSubnegotiationLimit) std::abort();
  }
  if (typed.size() > size) std::abort();
  if (protocol.TerminalType.size() > pc::kTelnetTerminalTypeLimit) std::abort();
  // Each option and side: one agreement and its withdrawals, or a few refusals;
  // a withdrawal needs a request from the caller for each, so bound by the input too.
  if (replies.size() - opening > 3 * (size + 1)) std::abort();
  // What the PC sends back goes out with every IAC doubled.
  std::string out;
  size_t iacs = 0;
  for (char c : typed) {
    pc::TelnetToCaller(protocol, static_cast<uint8_t>(c), out);
    if (static_cast<uint8_t>(c) == pc::kTelnetIac) ++iacs;
  }
  if (out.size() < typed.size() + iacs || out.size() > 2 * typed.size()) std::abort();
  return 0;
}
