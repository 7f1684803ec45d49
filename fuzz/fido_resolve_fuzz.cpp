// ResolveMessageAddresses on any stored message text, with any length the
// caller might believe it has. Input: one byte for the attribute's private
// bit, four bytes of length offset, then the text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tarn/fidoproc/fido_address_resolve.h"
#include "tarn/platform/dos_files.h"
#include "tarn/records/shared_data.h"

using namespace tarn;

namespace {

std::string WorkFile() {
  static const std::string name = "/tmp/fido_resolve_fuzz." + std::to_string(getpid()) + ".msg";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool netmail = (data[0] & 1) != 0;
  int32_t offset;
  std::memcpy(&offset, data + 1, 4);
  const std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
  {
    std::ofstream out(WorkFile(), std::ios::binary | std::ios::trunc);
    out << std::string(stored_message_header::kLength, '\0') << text;
  }
  Shared.Fido.AliasTable = {{}, {2, 300, 400, 0}, {0, 0, 0, 0}};
  Shared.Fido.AliasCount = static_cast<int16_t>(data[0] >> 1);  // may claim more than there are
  Shared.Fido.StoredMessageHeader.Clear();
  SetField(Shared.Fido.StoredMessageHeader, stored_message_header::kAttribute,
           static_cast<int16_t>(netmail ? 0x0181 : 0x0080));

  platform::OpenFile(WorkFile(), platform::FileMode::kBinary, platform::FileAccess::kRead, 2, 0);
  platform::SeekFile(2, stored_message_header::kLength + 1);
  // Mostly lengths near the real one, sometimes anything at all.
  const int32_t length = (data[0] & 0x80) != 0
                             ? offset
                             : static_cast<int32_t>(text.size()) + static_cast<int8_t>(offset);
  ResolveMessageAddresses(length);
  if (platform::FilePosition(2) != stored_message_header::kLength + 1) std::abort();
  platform::CloseFile(2);
  return 0;
}
