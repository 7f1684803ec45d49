/*
 * Opens each data file on its own fixed number and works out how many whole records it holds.
 * Names come from the directory and message base fields of Shared.Line, which must be set before
 * the calls that use them. Two functions also write: an empty statistics file gets its first
 * record, and a short scan file is lengthened.
 */
#include "tarn/line/data_files.h"

#include "tarn/platform/dos_files.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

int64_t OpenRecords(const std::string& name, int16_t number, int32_t length) {
  platform::OpenFile(name, platform::FileMode::kRandom, platform::FileAccess::kReadWrite, number,
                     length);
  return platform::FileLength(number) / length;
}

// Keeps the low 16 bits, read as signed: 40000 records come back as -25536, and 65541 as 5.
int16_t Low16(int64_t count) {
  return static_cast<int16_t>(static_cast<uint16_t>(count));
}

// The separator is added here, so the directory is expected without a backslash at its end.
std::string MessageBaseFile(const std::string& extension) {
  return Shared.Line.TrimmedMailDirectory + "\\" + Shared.Line.MessageBaseName + extension;
}

}  // namespace

int16_t OpenMainConfig() {
  return Low16(OpenRecords("MAIN.CFG", kMainConfigFileNumber, main_config_record::kLength));
}

int16_t OpenUserFile() {
  return Low16(OpenRecords(Shared.Line.DataDirectoryPrefix + "userfile.dat", kLineUserFileNumber,
                           user_record::kLength));
}

void OpenStatisticsFile() {
  const int16_t n = kStatisticsFileNumber;
  OpenRecords(Shared.Line.DataDirectoryPrefix + "STATTARN.DAT", n, statistics_record::kLength);
  if (platform::FileLength(n) == 0) {
    // The 8 bytes at offset 32 are not counters: they go out as the buffer holds them.
    for (int offset = 0; offset <= 72; offset += 4) {
      if (offset == 32 || offset == 36) continue;
      SetField(Shared.StatisticsRecord, statistics_record::Counter(offset), int32_t{0});
    }
    // Record 1 must exist before the read below, which loads the shared buffer for new and old
    // files alike.
    platform::PutRecord(n, 1, Shared.StatisticsRecord.data());
  }
  platform::GetRecord(n, 1, Shared.StatisticsRecord.data());
}

int16_t OpenDatabaseConfig() {
  return Low16(OpenRecords("database.cfg", kDatabaseConfigFileNumber, database_record::kLength));
}

int16_t OpenMessageBase() {
  return Low16(OpenRecords(MessageBaseFile(".DAT"), kMessageBaseFileNumber, mail_record::kLength));
}

int16_t OpenScanFile() {
  const int64_t count = OpenRecords(MessageBaseFile(".QSC"), kScanFileNumber, scan_record::kLength);
  if (count < Shared.Line.ScanRecordCount) {
    const int16_t last = Low16(Shared.Line.ScanRecordCount);
    // With 10 records present and 12 wanted, records 11 and 12 are written and 10 is returned. A
    // file that is already long enough is not shortened. The shared scan record serves as the
    // buffer, so its former contents are lost when records are added.
    for (int64_t r = count + 1; r <= last; ++r) {
      SetField(Shared.Line.ScanRecord, scan_record::kFirst, int16_t{0});
      SetField(Shared.Line.ScanRecord, scan_record::kSecond, int16_t{0});
      platform::PutRecord(kScanFileNumber, r, Shared.Line.ScanRecord.data());
    }
  }
  return Low16(count);
}

int32_t OpenMessageBinary() {
  platform::OpenFile(MessageBaseFile(".BIN"), platform::FileMode::kBinary,
                     platform::FileAccess::kReadWrite, kMessageBinaryFileNumber, 1);
  // The full byte length is returned in 32 bits, not cut to 16 like the record counts.
  return static_cast<int32_t>(platform::FileLength(kMessageBinaryFileNumber));
}

}  // namespace tarn
