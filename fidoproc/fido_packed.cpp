#include "tarn/fidoproc/fido_packed.h"

#include <algorithm>
#include <array>
#include <string>

#include "tarn/fidoproc/fido_header_text.h"
#include "tarn/general/text.h"
#include "tarn/platform/dos_files.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

namespace smh = stored_message_header;
namespace pmh = packed_message_header;

constexpr int64_t kTextBlock = 1024;
constexpr int64_t kPacketHeaderLength = 58;

// A header name as a packet may carry it: up to its NUL, cut so that the NUL
// that ends it in the packet still fits the limit, no trailing blanks.
std::string PackedName(TextField field, int limit) {
  const std::string name = HeaderTextToNul(Shared.Fido.StoredMessageHeader, field);
  return TrimRightBlanks(name.substr(0, static_cast<size_t>(limit - 1)));
}

// Puts file 3's position where the new message starts: on the end marker
// when the packet ends with four NUL bytes, else after the last byte. Bytes
// of the packet header itself are never taken for an end marker: its last
// bytes are zero fill, and a packet that holds only its header would lose
// them to the first message.
void PlaceInPacket() {
  const int64_t length = platform::FileLength(3);
  if (length >= kPacketHeaderLength + 4) {
    std::array<uint8_t, 4> last{};
    platform::GetBytes(3, length - 3, last.data(), 4);
    if (last == std::array<uint8_t, 4>{}) {
      platform::SeekFile(3, length - 3);
      return;
    }
  }
  platform::SeekFile(3, length + 1);
}

}  // namespace

void AppendPackedMessage() {
  FidoData& fido = Shared.Fido;
  const StoredMessageHeaderBuffer& s = fido.StoredMessageHeader;
  PackedMessageHeaderBuffer& p = fido.PackedMessageHeader;

  PlaceInPacket();
  p.Clear();
  SetField(p, pmh::kMessageType, int16_t{2});
  SetField(p, pmh::kOriginNode, GetField(s, smh::kOriginNode));
  SetField(p, pmh::kDestinationNode, GetField(s, smh::kDestinationNode));
  SetField(p, pmh::kOriginNet, GetField(s, smh::kOriginNet));
  SetField(p, pmh::kDestinationNet, GetField(s, smh::kDestinationNet));
  SetField(p, pmh::kAttribute, GetField(s, smh::kAttribute));
  SetField(p, pmh::kCost, int16_t{0});
  std::copy_n(s.data() + smh::kDateTime.Offset, pmh::kDateTime.Width,
              p.data() + pmh::kDateTime.Offset);
  platform::PutBytes(3, 0, p.data(), pmh::kLength);

  std::string names = PackedName(smh::kToName, pmh::kToNameLimit);
  names += '\0';
  names += PackedName(smh::kFromName, pmh::kFromNameLimit);
  names += '\0';
  names += PackedName(smh::kSubject, pmh::kSubjectLimit);
  names += '\0';
  platform::PutBytes(3, 0, reinterpret_cast<const uint8_t*>(names.data()),
                     static_cast<int64_t>(names.size()));

  std::array<uint8_t, kTextBlock> block{};
  const int64_t end = platform::FileLength(2);
  while (platform::FilePosition(2) <= end) {
    const int64_t left = end - platform::FilePosition(2) + 1;
    const int64_t got =
        platform::GetBytes(2, 0, block.data(), left < kTextBlock ? left : kTextBlock);
    if (got <= 0) break;
    platform::PutBytes(3, 0, block.data(), got);
  }

  const int16_t attribute = GetField(s, smh::kAttribute);
  const int16_t attach = message_attribute::kPrivate | message_attribute::kFileAttached;
  if ((attribute & attach) == attach) ListAttachedFile();
}

void ListAttachedFile() {
  platform::WriteLine(4, HeaderTextToNul(Shared.Fido.StoredMessageHeader, smh::kSubject));
}

}  // namespace tarn
