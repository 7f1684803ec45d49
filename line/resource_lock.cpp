/*
 * Claims and releases shared resources by setting and clearing bits in this line's record of
 * control.dat. All record reads and writes pass through the one buffer Shared.Line.ControlRecord,
 * so each read replaces what the previous one left there. For that reason the own record is read
 * again before it is changed. A claim opens the file under a number of its own choice, while a
 * release goes through OpenControlFile and file 7.
 */
#include "tarn/line/resource_lock.h"

#include "tarn/general/text.h"
#include "tarn/line/colour_output.h"
#include "tarn/line/data_files.h"
#include "tarn/line/timing.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/file_number.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

int16_t LineCount() {
  return GetField(Shared.MainConfigRecord, main_config_record::kLineCount);
}

std::string ControlFileName() {
  return Shared.Line.ControlDirectoryPrefix + "control.dat";
}

void OpenControl(int16_t number) {
  platform::OpenFile(ControlFileName(), platform::FileMode::kRandom,
                     platform::FileAccess::kReadWrite, number, control_record::kLength);
}

void ReadRecord(int16_t number, int64_t record) {
  platform::GetRecord(number, record, Shared.Line.ControlRecord.data());
}

// Other lines must see the change at once: it goes to the file before the scan.
void WriteRecord(int16_t number, int64_t record) {
  platform::PutRecord(number, record, Shared.Line.ControlRecord.data());
  platform::FlushFile(number);
}

// The scan for conflicts leaves another line's record in the buffer; without this fresh read, that
// record would be written over the own one.
void ClearOwnBits(int16_t number, int16_t mask) {
  const int64_t own = Shared.Line.Channel + 1;
  ReadRecord(number, own);
  const int16_t bits = GetField(Shared.Line.ControlRecord, control_record::kResourceBits);
  // For mask 2 the value is 253, so bits of 7 become 5.
  SetField(Shared.Line.ControlRecord, control_record::kResourceBits,
           static_cast<int16_t>(bits & (255 - mask)));
  WriteRecord(number, own);
}

}  // namespace

void ClaimResource(const int16_t& mask) {
  namespace f = control_record;
  LineData& line = Shared.Line;
  // File 7 may be holding control.dat open for the caller: then another number serves.
  const platform::ScopedFileNumber number(platform::FileNumberOrFree(kControlFileNumber));
  OpenControl(number);
  const int64_t own = line.Channel + 1;
  for (int attempts = 0;;) {
    ReadRecord(number, own);
    SetField(line.ControlRecord, f::kResourceBits,
             static_cast<int16_t>(GetField(line.ControlRecord, f::kResourceBits) | mask));
    // The bits must be in the file before the scan starts. If two lines scanned first, both could
    // find the resource free and both would take it.
    WriteRecord(number, own);
    bool conflict = false;
    // Record 1 belongs to channel 0, the local console, so four lines mean records 1 to 5.
    for (int64_t r = 1; r <= LineCount() + 1 && !conflict; ++r) {
      if (r == own) continue;
      ReadRecord(number, r);
      // One common bit is enough: mask 3 conflicts with bits 1 or 2, but not with 4.
      conflict = (mask & GetField(line.ControlRecord, f::kResourceBits)) != 0;
    }
    if (!conflict) {
      line.ResourceClaimFailed = 0;
      return;
    }
    ClearOwnBits(number, mask);
    ++attempts;
    // Tested for equality, so the message appears once per claim, at the third conflict.
    if (attempts == 3) OutputText(std::string(kResourceInUseMessage) + "\r\n");
    // The 24th conflict returns before the wait, so a failed claim waits 23 times. Its bits have
    // already been withdrawn.
    if (attempts == 24) {
      line.ResourceClaimFailed = 1;
      return;
    }
    // Whole seconds from 0 to 4. Two lines that drew the same wait may collide again and simply
    // draw anew.
    WaitSeconds(RoundToInt16(platform::RandomNumber() * 4));
  }
}

void ReleaseResource(const int16_t& mask) {
  OpenControlFile();
  const platform::ScopedFileNumber control(kControlFileNumber);
  ClearOwnBits(control, mask);
}

int16_t OpenControlFile() {
  namespace f = control_record;
  OpenControl(kControlFileNumber);
  // Whole records only: a partial one at the end is not counted.
  int64_t count = platform::FileLength(kControlFileNumber) / f::kLength;
  const int64_t wanted = LineCount() + 1;
  if (count < wanted) {
    // The new record is built in the shared buffer, so its former contents are lost; a file that
    // is long enough leaves the buffer alone.
    ControlRecordBuffer& record = Shared.Line.ControlRecord;
    SetField(record, f::kField0, int16_t{-1});
    SetField(record, f::kField2, int16_t{-1});
    SetField(record, f::kText4, "");
    SetField(record, f::kField28, int16_t{0});
    SetField(record, f::kField30, int16_t{0});
    SetField(record, f::kText32, "");
    SetField(record, f::kField64, int16_t{0});
    SetField(record, f::kField66, int16_t{0});
    SetField(record, f::kField72, int16_t{0});
    SetField(record, f::kText74, "START");
    SetField(record, f::kDate82, "900101");
    SetField(record, f::kField88, int16_t{0});
    SetField(record, f::kResourceBits, int16_t{0});
    for (int64_t r = 1; r <= wanted; ++r) platform::PutRecord(kControlFileNumber, r, record.data());
    platform::FlushFile(kControlFileNumber);
    count = wanted;
  }
  return static_cast<int16_t>(count);
}

}  // namespace tarn
