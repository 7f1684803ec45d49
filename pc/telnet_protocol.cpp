#include "tarn/pc/telnet_protocol.h"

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
  if (o.Refusals >= kTelnetRefusalLimit) return;
  ++o.Refusals;
  Command(replies, verb, option);
}

// The negotiation as RFC 854 has it: a request to enter a state the option is
// already in is not answered, which keeps two ends from answering each other
// for ever; an answer to our own request is not answered either.
void Negotiate(TelnetProtocol& p, uint8_t verb, uint8_t option, std::string& replies) {
  if (verb == kTelnetWill) {
    TelnetOption& o = p.Remote[option];
    if (!RemoteAccepted(option)) {
      o.Asked = false;
      Refuse(o, replies, kTelnetDont, option);
      return;
    }
    const bool was = o.Enabled;
    if (!was && !o.Asked) Command(replies, kTelnetDo, option);
    o.Enabled = true;
    o.Asked = false;
    if (!was && option == kTelnetTerminalType) AskTerminalType(replies);
  } else if (verb == kTelnetWont) {
    TelnetOption& o = p.Remote[option];
    if (o.Enabled && !o.Asked) Command(replies, kTelnetDont, option);
    o.Enabled = false;
    o.Asked = false;
  } else if (verb == kTelnetDo) {
    TelnetOption& o = p.Local[option];
    if (!LocalAccepted(option)) {
      o.Asked = false;
      Refuse(o, replies, kTelnetWont, option);
      return;
    }
    if (!o.Enabled && !o.Asked) Command(replies, kTelnetWill, option);
    o.Enabled = true;
    o.Asked = false;
  } else {  // DONT
    TelnetOption& o = p.Local[option];
    if (o.Enabled && !o.Asked) Command(replies, kTelnetWont, option);
    o.Enabled = false;
    o.Asked = false;
  }
}

void EndSubnegotiation(TelnetProtocol& p, std::string& replies) {
  const std::string& sb = p.Subnegotiation;
  if (sb.size() >= 2 && static_cast<uint8_t>(sb[0]) == kTelnetTerminalType &&
      static_cast<uint8_t>(sb[1]) == kTerminalTypeIs && p.Remote[kTelnetTerminalType].Enabled) {
    std::string name;
    for (size_t i = 2; i < sb.size() && name.size() < kTelnetTerminalTypeLimit; ++i) {
      const uint8_t c = static_cast<uint8_t>(sb[i]);
      if (c > 32 && c < 127) name.push_back(static_cast<char>(c));
    }
    p.TerminalType = name;
    // A terminal that names itself is asked its size next.
    TelnetOption& size = p.Remote[kTelnetWindowSize];
    if (!size.Enabled && !size.Asked) {
      size.Asked = true;
      Command(replies, kTelnetDo, kTelnetWindowSize);
    }
  } else if (sb.size() >= 5 && static_cast<uint8_t>(sb[0]) == kTelnetWindowSize &&
             p.Remote[kTelnetWindowSize].Enabled) {
    const auto at = [&sb](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(sb[i])); };
    p.Columns = static_cast<uint16_t>(at(1) << 8 | at(2));
    p.Rows = static_cast<uint16_t>(at(3) << 8 | at(4));
  }
  p.Subnegotiation.clear();
}

// A typed character: in text mode CR LF and CR NUL are both the one CR a
// terminal's Enter key means.
void Typed(TelnetProtocol& p, uint8_t c, std::string& data) {
  if (p.Remote[kTelnetBinary].Enabled) {
    data.push_back(static_cast<char>(c));
    return;
  }
  if (p.CrFromCaller) {
    p.CrFromCaller = false;
    if (c == kLf || c == kNul) return;
  }
  if (c == kCr) p.CrFromCaller = true;
  data.push_back(static_cast<char>(c));
}

// The byte after an IAC.
void AfterIac(TelnetProtocol& p, uint8_t c, std::string& data) {
  p.Read = TelnetRead::kData;
  if (c == kTelnetIac) {
    Typed(p, c, data);  // a doubled IAC is the data byte 255
  } else if (c >= kTelnetWill && c <= kTelnetDont) {
    p.Verb = c;
    p.Read = TelnetRead::kOption;
  } else if (c == kTelnetSb) {
    p.Subnegotiation.clear();
    p.Read = TelnetRead::kSubnegotiation;
  }
  // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA and any other command: nothing to do.
}

}  // namespace

std::string TelnetOpening(TelnetProtocol& p) {
  std::string out;
  for (uint8_t option : {kTelnetBinary, kTelnetEcho, kTelnetSuppressGoAhead}) {
    if (!p.Local[option].Enabled && !p.Local[option].Asked) {
      p.Local[option].Asked = true;
      Command(out, kTelnetWill, option);
    }
  }
  for (uint8_t option : {kTelnetBinary, kTelnetSuppressGoAhead, kTelnetTerminalType}) {
    if (!p.Remote[option].Enabled && !p.Remote[option].Asked) {
      p.Remote[option].Asked = true;
      Command(out, kTelnetDo, option);
    }
  }
  return out;
}

void TelnetFromCaller(TelnetProtocol& p, const uint8_t* bytes, size_t count, std::string& data,
                      std::string& replies) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    switch (p.Read) {
      case TelnetRead::kData:
        if (c == kTelnetIac) {
          p.Read = TelnetRead::kCommand;
        } else {
          Typed(p, c, data);
        }
        break;
      case TelnetRead::kCommand:
        AfterIac(p, c, data);
        break;
      case TelnetRead::kOption:
        Negotiate(p, p.Verb, c, replies);
        p.Read = TelnetRead::kData;
        break;
      case TelnetRead::kSubnegotiation:
        if (c == kTelnetIac) {
          p.Read = TelnetRead::kSubnegotiationCommand;
        } else if (p.Subnegotiation.size() < kTelnetSubnegotiationLimit) {
          p.Subnegotiation.push_back(static_cast<char>(c));
        }
        break;
      case TelnetRead::kSubnegotiationCommand:
        if (c == kTelnetIac) {
          if (p.Subnegotiation.size() < kTelnetSubnegotiationLimit) {
            p.Subnegotiation.push_back(static_cast<char>(c));
          }
          p.Read = TelnetRead::kSubnegotiation;
        } else if (c == kTelnetSe) {
          EndSubnegotiation(p, replies);
          p.Read = TelnetRead::kData;
        } else {
          // Any other command ends a subnegotiation that lost its SE; the
          // command itself is read as one.
          p.Subnegotiation.clear();
          AfterIac(p, c, data);
        }
        break;
    }
  }
}

void TelnetToCaller(TelnetProtocol& p, uint8_t c, std::string& out) {
  if (!p.Local[kTelnetBinary].Enabled) {
    if (p.CrToCaller) {
      p.CrToCaller = false;
      if (c == kLf) {
        out.push_back(static_cast<char>(kLf));
        return;
      }
      out.push_back(static_cast<char>(kNul));
    }
    if (c == kCr) p.CrToCaller = true;
  }
  out.push_back(static_cast<char>(c));
  if (c == kTelnetIac) out.push_back(static_cast<char>(kTelnetIac));
}

}  // namespace pc

}  // namespace tarn
