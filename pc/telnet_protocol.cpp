#include "pc/telnet_protocol.h"

namespace tarn {

namespace pc {
namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kNul = 0;
constexpr uint8_t kTerminalTypeIs = 0;
constexpr uint8_t kTerminalTypeSend = 1;

bool LocalAccepted(uint8_t option) {
  return option == kTelnetBinary || option == kTelnetEcho || option == kTelnetSuppressGoAhead;
}

bool RemoteAccepted(uint8_t option) {
  return option == kTelnetBinary || option == kTelnetSuppressGoAhead ||
         option == kTelnetTerminalType || option == kTelnetWindowSize;
}

void Command(std::string& out, uint8_t verb, uint8_t option) {
  out.push_back(static_cast<char>(kTelnetIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

void AskTerminalType(std::string& replies) {
  replies +=
      std::string{static_cast<char>(kTelnetIac),          static_cast<char>(kTelnetSb),
                  static_cast<char>(kTelnetTerminalType), static_cast<char>(kTerminalTypeSend),
                  static_cast<char>(kTelnetIac),          static_cast<char>(kTelnetSe)};
}

// A refused option is answered a few times only: a caller that asks again and
// again after the refusal gets silence.
void Refuse(TelnetOption& o, std::string& replies, uint8_t verb, uint8_t option) {
  if (o.refusals >= kTelnetRefusalLimit) return;
  ++o.refusals;
  Command(replies, verb, option);
}

// The negotiation as RFC 854 has it: a request to enter a state the option is
// already in is not answered, which keeps two ends from answering each other
// for ever; an answer to our own request is not answered either.
void Negotiate(TelnetProtocol& p, uint8_t verb, uint8_t option, std::string& replies) {
  if (verb == kTelnetWill) {
    TelnetOption& o = p.remote[option];
    if (!RemoteAccepted(option)) {
      o.asked = false;
      Refuse(o, replies, kTelnetDont, option);
      return;
    }
    const bool was = o.enabled;
    if (!was && !o.asked) Command(replies, kTelnetDo, option);
    o.enabled = true;
    o.asked = false;
    if (!was && option == kTelnetTerminalType) AskTerminalType(replies);
  } else if (verb == kTelnetWont) {
    TelnetOption& o = p.remote[option];
    if (o.enabled && !o.asked) Command(replies, kTelnetDont, option);
    o.enabled = false;
    o.asked = false;
  } else if (verb == kTelnetDo) {
    TelnetOption& o = p.local[option];
    if (!LocalAccepted(option)) {
      o.asked = false;
      Refuse(o, replies, kTelnetWont, option);
      return;
    }
    if (!o.enabled && !o.asked) Command(replies, kTelnetWill, option);
    o.enabled = true;
    o.asked = false;
  } else {  // DONT
    TelnetOption& o = p.local[option];
    if (o.enabled && !o.asked) Command(replies, kTelnetWont, option);
    o.enabled = false;
    o.asked = false;
  }
}

void EndSubnegotiation(TelnetProtocol& p, std::string& replies) {
  const std::string& sb = p.subnegotiation;
  if (sb.size() >= 2 && static_cast<uint8_t>(sb[0]) == kTelnetTerminalType &&
      static_cast<uint8_t>(sb[1]) == kTerminalTypeIs && p.remote[kTelnetTerminalType].enabled) {
    std::string name;
    for (size_t i = 2; i < sb.size() && name.size() < kTelnetTerminalTypeLimit; ++i) {
      const uint8_t c = static_cast<uint8_t>(sb[i]);
      if (c > 32 && c < 127) name.push_back(static_cast<char>(c));
    }
    p.terminal_type = name;
    // A terminal that names itself is asked its size next.
    TelnetOption& size = p.remote[kTelnetWindowSize];
    if (!size.enabled && !size.asked) {
      size.asked = true;
      Command(replies, kTelnetDo, kTelnetWindowSize);
    }
  } else if (sb.size() >= 5 && static_cast<uint8_t>(sb[0]) == kTelnetWindowSize &&
             p.remote[kTelnetWindowSize].enabled) {
    const auto at = [&sb](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(sb[i])); };
    p.columns = static_cast<uint16_t>(at(1) << 8 | at(2));
    p.rows = static_cast<uint16_t>(at(3) << 8 | at(4));
  }
  p.subnegotiation.clear();
}

// A typed character: in text mode CR LF and CR NUL are both the one CR a
// terminal's Enter key means.
void Typed(TelnetProtocol& p, uint8_t c, std::string& data) {
  if (p.remote[kTelnetBinary].enabled) {
    data.push_back(static_cast<char>(c));
    return;
  }
  if (p.cr_from_caller) {
    p.cr_from_caller = false;
    if (c == kLf || c == kNul) return;
  }
  if (c == kCr) p.cr_from_caller = true;
  data.push_back(static_cast<char>(c));
}

// The byte after an IAC.
void AfterIac(TelnetProtocol& p, uint8_t c, std::string& data) {
  p.read = TelnetRead::kData;
  if (c == kTelnetIac) {
    Typed(p, c, data);  // a doubled IAC is the data byte 255
  } else if (c >= kTelnetWill && c <= kTelnetDont) {
    p.verb = c;
    p.read = TelnetRead::kOption;
  } else if (c == kTelnetSb) {
    p.subnegotiation.clear();
    p.read = TelnetRead::kSubnegotiation;
  }
  // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA and any other command: nothing to do.
}

}  // namespace

std::string TelnetOpening(TelnetProtocol& p) {
  std::string out;
  for (uint8_t option : {kTelnetBinary, kTelnetEcho, kTelnetSuppressGoAhead}) {
    if (!p.local[option].enabled && !p.local[option].asked) {
      p.local[option].asked = true;
      Command(out, kTelnetWill, option);
    }
  }
  for (uint8_t option : {kTelnetBinary, kTelnetSuppressGoAhead, kTelnetTerminalType}) {
    if (!p.remote[option].enabled && !p.remote[option].asked) {
      p.remote[option].asked = true;
      Command(out, kTelnetDo, option);
    }
  }
  return out;
}

void TelnetFromCaller(TelnetProtocol& p, const uint8_t* bytes, size_t count, std::string& data,
                      std::string& replies) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    switch (p.read) {
      case TelnetRead::kData:
        if (c == kTelnetIac) {
          p.read = TelnetRead::kCommand;
        } else {
          Typed(p, c, data);
        }
        break;
      case TelnetRead::kCommand:
        AfterIac(p, c, data);
        break;
      case TelnetRead::kOption:
        Negotiate(p, p.verb, c, replies);
        p.read = TelnetRead::kData;
        break;
      case TelnetRead::kSubnegotiation:
        if (c == kTelnetIac) {
          p.read = TelnetRead::kSubnegotiationCommand;
        } else if (p.subnegotiation.size() < kTelnetSubnegotiationLimit) {
          p.subnegotiation.push_back(static_cast<char>(c));
        }
        break;
      case TelnetRead::kSubnegotiationCommand:
        if (c == kTelnetIac) {
          if (p.subnegotiation.size() < kTelnetSubnegotiationLimit) {
            p.subnegotiation.push_back(static_cast<char>(c));
          }
          p.read = TelnetRead::kSubnegotiation;
        } else if (c == kTelnetSe) {
          EndSubnegotiation(p, replies);
          p.read = TelnetRead::kData;
        } else {
          // Any other command ends a subnegotiation that lost its SE; the
          // command itself is read as one.
          p.subnegotiation.clear();
          AfterIac(p, c, data);
        }
        break;
    }
  }
}

void TelnetToCaller(TelnetProtocol& p, uint8_t c, std::string& out) {
  if (!p.local[kTelnetBinary].enabled) {
    if (p.cr_to_caller) {
      p.cr_to_caller = false;
      if (c == kLf) {
        out.push_back(static_cast<char>(kLf));
        return;
      }
      out.push_back(static_cast<char>(kNul));
    }
    if (c == kCr) p.cr_to_caller = true;
  }
  out.push_back(static_cast<char>(c));
  if (c == kTelnetIac) out.push_back(static_cast<char>(kTelnetIac));
}

}  // namespace pc

}  // namespace tarn
