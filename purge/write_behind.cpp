#include "tarn/purge/write_behind.h"

#include "tarn/platform/dos_files.h"

namespace tarn {

namespace {

// Sent in whole pages of this size; a page the last write ended in waits.
constexpr int64_t kPage = 4096;

}  // namespace

WriteBehind WriteBehindFor(int16_t file_number, int64_t every) {
  WriteBehind behind;
  behind.FileNumber = file_number;
  behind.Every = every;
  return behind;
}

void NoteWrite(WriteBehind& behind, int64_t position, int64_t count) {
  if (behind.Every <= 0 || count <= 0) return;
  const int64_t offset = position - 1;
  if (behind.From < 0) behind.From = offset / kPage * kPage;
  if (offset + count > behind.Written) behind.Written = offset + count;
  const int64_t end = behind.Written / kPage * kPage;
  if (end - behind.From < behind.Every) return;
  platform::StartWriteBack(behind.FileNumber, behind.From + 1, end - behind.From);
  behind.From = end;
}

}  // namespace tarn
