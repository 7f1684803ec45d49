/*
 * Fills in the zone, net, node and point fields of the shared StoredMessageHeader from a message's
 * text. ResolveMessageAddresses reads one or two pieces of that text from file 2 and hands them on
 * as head and tail to ResolveAddressesFromText, where the private bit of the header's attribute
 * chooses between the netmail and the echomail rules. Both rules change the header in place, so it
 * must already hold the header of the same message.
 */
#include "tarn/fidoproc/fido_address_resolve.h"

#include <array>

#include "tarn/fidoproc/fido_address.h"
#include "tarn/general/text.h"
#include "tarn/platform/dos_files.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

namespace smh = stored_message_header;

constexpr int64_t kPiece = 1024;
const std::string kCr = "\r";
const std::string kIntl = "\x01INTL ";
// The literal is split because F is a hex digit: in one piece, "\x01F" would be read as a single
// escape.
const std::string kFmpt =
    "\x01"
    "FMPT ";
const std::string kTopt = "\x01TOPT ";
const std::string kMsgid = "\x01MSGID: ";
const std::string kOrigin = "\r * Origin: ";

bool Holds(const std::string& text, const std::string& marker) {
  return FindNoCase(text, marker) > 0;
}

std::string KludgeValue(const std::string& head, const std::string& marker) {
  return TextBetween(head, marker, kCr);
}

// The MSGID address: the value without a domain after "@" and the serial.
std::string MsgidAddress(const std::string& head) {
  std::string value = KludgeValue(head, kMsgid);
  // With "@" turned into a blank, one cut serves both forms: "1:100/200@fidonet 1234abcd" gives
  // "1:100/200" and "3:4/5.6 abcd" gives "3:4/5.6".
  ReplaceAll(value, "@", " ");
  return TextBefore(value, " ");
}

std::string Read(int64_t position, int64_t count) {
  std::array<uint8_t, kPiece> buffer{};
  // `count` must not exceed kPiece, the size of the buffer; near the end of the file `got` can be
  // smaller and shortens the text.
  const int64_t got = platform::GetBytes(2, position, buffer.data(), count);
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
}

void SetOrigin(StoredMessageHeaderBuffer& h, const std::string& address, bool with_point) {
  SetField(h, smh::kOriginZone, FidoAddressPart(address, "ZONE"));
  SetField(h, smh::kOriginNet, FidoAddressPart(address, "NET"));
  SetField(h, smh::kOriginNode, FidoAddressPart(address, "NODE"));
  if (with_point) SetField(h, smh::kOriginPoint, FidoAddressPart(address, "POINT"));
}

void ResolveNetmail(StoredMessageHeaderBuffer& h, const std::string& head,
                    const std::string& tail) {
  // Netmail takes points only from FMPT and TOPT; without them the old points are cleared.
  SetField(h, smh::kOriginPoint,
           Holds(head, kFmpt) ? RoundToInt16(ReadNumber(KludgeValue(head, kFmpt))) : int16_t{0});
  SetField(h, smh::kDestinationPoint,
           Holds(head, kTopt) ? RoundToInt16(ReadNumber(KludgeValue(head, kTopt))) : int16_t{0});
  if (Holds(head, kIntl)) {
    const std::string value = KludgeValue(head, kIntl);
    const std::string to = TextBefore(value, " ");
    const std::string from = TextAfter(value, " ");
    SetField(h, smh::kDestinationZone, FidoAddressPart(to, "ZONE"));
    SetField(h, smh::kDestinationNet, FidoAddressPart(to, "NET"));
    SetField(h, smh::kDestinationNode, FidoAddressPart(to, "NODE"));
    SetOrigin(h, from, false);
  } else if (Holds(head, kMsgid)) {
    SetOrigin(h, MsgidAddress(head), false);
    // A MSGID names only the sender, so the destination zone is copied from the origin zone just
    // set, while its net and node stay.
    SetField(h, smh::kDestinationZone, GetField(h, smh::kOriginZone));
  } else if (Holds(tail, kOrigin)) {
    SetOrigin(h, OriginLineAddress(tail), false);
    SetField(h, smh::kDestinationZone, GetField(h, smh::kOriginZone));
  } else {
    const FidoData& fido = Shared.Fido;
    const int16_t net = GetField(h, smh::kDestinationNet);
    const int16_t node = GetField(h, smh::kDestinationNode);
    // There is no early exit, so of several entries with the destination's net and node the last
    // gives the zone. Entry 0 is skipped, and the table's size limits an AliasCount that is too
    // large.
    for (int i = 1; i <= fido.AliasCount && static_cast<size_t>(i) < fido.AliasTable.size(); ++i) {
      const AliasEntry& a = fido.AliasTable[static_cast<size_t>(i)];
      if (a.Net == net && a.Node == node) {
        SetField(h, smh::kDestinationZone, a.Zone);
        SetField(h, smh::kOriginZone, a.Zone);
      }
    }
  }
}

void ResolveEchomail(StoredMessageHeaderBuffer& h, const std::string& head,
                     const std::string& tail) {
  if (Holds(head, kMsgid)) {
    SetOrigin(h, MsgidAddress(head), true);
  } else if (Holds(tail, kOrigin)) {
    SetOrigin(h, OriginLineAddress(tail), true);
  }
}

}  // namespace

std::string OriginLineAddress(const std::string& tail) {
  const std::string line = TextBetween(tail, kOrigin, kCr);
  std::string piece_found;
  size_t start = 0;
  while (start <= line.size()) {
    size_t blank = line.find(' ', start);
    if (blank == std::string::npos) blank = line.size();
    const std::string piece = line.substr(start, blank - start);
    // Later pieces replace earlier ones: "a 1:2/3 b (4:5/6.7) c" ends with "(4:5/6.7)", which the
    // filter below reduces to "4:5/6.7".
    if (piece.find(':') != std::string::npos && piece.find('/') != std::string::npos) {
      piece_found = piece;
    }
    start = blank + 1;
  }
  std::string address;
  for (char c : piece_found) {
    if ((c >= '0' && c <= '9') || c == ':' || c == '/' || c == '.') address += c;
  }
  return address;
}

void ResolveAddressesFromText(const std::string& head, const std::string& tail) {
  StoredMessageHeaderBuffer& h = Shared.Fido.StoredMessageHeader;
  if ((GetField(h, smh::kAttribute) & message_attribute::kPrivate) != 0) {
    ResolveNetmail(h, head, tail);
  } else {
    ResolveEchomail(h, head, tail);
  }
}

void ResolveMessageAddresses(const int32_t& length) {
  const int64_t position = platform::FilePosition(2);
  const int64_t count = length < 0 ? 0 : length;
  if (count < kPiece) {
    const std::string text = count > 0 ? Read(position, count) : std::string();
    ResolveAddressesFromText(text, text);
  } else {
    const std::string head = Read(position, kPiece);
    // At position 1000 with count 2048 the tail starts at 2024, right behind the head's last byte;
    // longer texts leave an unread gap between them.
    const std::string tail = Read(position + count - kPiece, kPiece);
    ResolveAddressesFromText(head, tail);
  }
  platform::SeekFile(2, position);
}

}  // namespace tarn
