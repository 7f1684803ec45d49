// Opening the BBS data files on the fixed file numbers a calling program then
// reads and writes record by record. Each opens for reading and writing,
// creates a missing file empty, and leaves the file open. Record counts are
// the file length divided by the record length, remainder dropped; a 16-bit
// count is the low 16 bits of the quotient.
#ifndef TARN_LINE_DATA_FILES_H_
#define TARN_LINE_DATA_FILES_H_

#include <cstdint>

namespace tarn {

constexpr int16_t kStatisticsFileNumber = 1;
constexpr int16_t kMessageBaseFileNumber = 2;
constexpr int16_t kScanFileNumber = 3;
constexpr int16_t kMainConfigFileNumber = 6;
constexpr int16_t kChannelsFileNumber = 7;
constexpr int16_t kControlFileNumber = 7;
constexpr int16_t kDatabaseConfigFileNumber = 8;
constexpr int16_t kLineUserFileNumber = 9;
constexpr int16_t kMessageBinaryFileNumber = 11;
constexpr int16_t kConsoleDeviceFileNumber = 15;

int16_t OpenMainConfig();      // "MAIN.CFG" in the current directory, file 6, 362-byte records
int16_t OpenUserFile();        // userfile.dat in the data directory, file 9, 1048-byte records
void OpenStatisticsFile();     // STATTARN.DAT in the data directory, file 1; reads record 1
int16_t OpenDatabaseConfig();  // "database.cfg" in the current directory, file 8, 131-byte records
int16_t OpenMessageBase();     // the message base's .DAT, file 2, 582-byte records
// The message base's .QSC, file 3, 4-byte records, lengthened with zero
// records to ScanRecordCount; the count from before lengthening.
int16_t OpenScanFile();
int32_t OpenMessageBinary();  // the message base's .BIN, file 11, by byte; its length

}  // namespace tarn

#endif  // TARN_LINE_DATA_FILES_H_
