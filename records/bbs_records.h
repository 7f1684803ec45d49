// The record files that several parts of the system share. One table per
// record: offset, width and type of every field the system uses. Records have
// no header; record n starts at byte (n - 1) * length; integers are
// little-endian; text fields are blank-padded without terminator.
#ifndef TARN_RECORDS_BBS_RECORDS_H_
#define TARN_RECORDS_BBS_RECORDS_H_

#include "tarn/records/record_buffer.h"

namespace tarn {

// syspaths.cfg in the main directory: record 1 holds nine 40-character paths.
namespace paths_record {
constexpr int kLength = 360;
constexpr int kPathWidth = 40;
// Path n, 1-based.
constexpr TextField Path(int n) {
  return TextField{(n - 1) * kPathWidth, kPathWidth};
}
// The paths the system has a use for are named by it; the others keep
// their numbers.
constexpr TextField kMainDirectory = Path(1);
constexpr TextField kPath2 = Path(2);
constexpr TextField kDataDirectory = Path(3);
constexpr TextField kNetworkDirectory = Path(4);
constexpr TextField kPath5 = Path(5);
constexpr TextField kControlDirectory = Path(6);  // where control.dat lives
constexpr TextField kPath7 = Path(7);
constexpr TextField kMailDirectory = Path(8);
constexpr TextField kPath9 = Path(9);
static_assert(AllLieInside(kLength, kMainDirectory, kPath2, kDataDirectory, kNetworkDirectory,
                           kPath5, kControlDirectory, kPath7, kMailDirectory, kPath9));
}  // namespace paths_record
using PathsRecordBuffer = RecordBuffer<paths_record::kLength>;

// main.cfg in the main directory: record 1. Never written back to the file.
namespace main_config_record {
constexpr int kLength = 362;
constexpr TextField kSystemName{0, 40};
constexpr Int32Field kSetting80{80};  // raised to at least 90 by the line loader
constexpr Int16Field kModemOffHookSwitch{108};
constexpr TextField kText161{161, 8};
constexpr Int16Field kPortKind{201};  // 1 FOSSIL, 2 extended int 14h, else built-in UART
constexpr Int16Field kLineCount{210};
constexpr TextField kText302{302, 12};
constexpr Int16Field kMultitaskerSwitch{356};
static_assert(AllLieInside(kLength, kSystemName, kSetting80, kModemOffHookSwitch, kText161,
                           kPortKind, kLineCount, kText302, kMultitaskerSwitch));
}  // namespace main_config_record
using MainConfigRecordBuffer = RecordBuffer<main_config_record::kLength>;

// userfile.dat in the data directory. Record n is user number n.
namespace user_record {
constexpr int kLength = 1048;
constexpr TextField kHandle{0, 40};
constexpr TextField kSecondName{40, 40};
constexpr Int16Field kSecurityLevel{373};  // 0 or less: an empty or removed slot
constexpr TextField kLastCall{375, 6};     // "YYMMDD"
constexpr Int16Field kAfterLastCall{381};  // set to 0 when the user is removed
static_assert(AllLieInside(kLength, kHandle, kSecondName, kSecurityLevel, kLastCall,
                           kAfterLastCall));
}  // namespace user_record
using UserRecordBuffer = RecordBuffer<user_record::kLength>;

// email.dat and every message base (base name + ".DAT") in the mail directory.
// One record per message; the text is kept outside the record.
namespace mail_record {
constexpr int kLength = 582;
constexpr Int32Field kUserNumber{4};
constexpr TextField kFrom{8, 40};
constexpr TextField kTo{48, 40};
constexpr TextField kFidoAddress{168, 80};
constexpr TextField kSubject{268, 64};
constexpr Int16Field kDeleted{332};  // 1 = deleted
constexpr TextField kAttachedFileName{382, 12};
constexpr TextField kAttachedFilePath{394, 64};
constexpr Int16Field kTimesRead{462};
constexpr TextField kMailKind{470, 8};  // "EMAIL", "ONELINE", "ARCMAIL" or an area's short name
constexpr Int32Field kTextLength{482};
static_assert(AllLieInside(kLength, kUserNumber, kFrom, kTo, kFidoAddress, kSubject, kDeleted,
                           kAttachedFileName, kAttachedFilePath, kTimesRead, kMailKind,
                           kTextLength));
}  // namespace mail_record
using MailRecordBuffer = RecordBuffer<mail_record::kLength>;

// stattarn.dat in the data directory: record 1.
namespace statistics_record {
constexpr int kLength = 76;
// Counters at 0, 4, ..., 28 and at 40, 44, ..., 72; bytes 32-39 are not counters.
constexpr Int32Field Counter(int offset) {
  return Int32Field{offset};
}
static_assert(AllLieInside(kLength, Counter(0), Counter(28), Counter(40), Counter(72)));
}  // namespace statistics_record
using StatisticsRecordBuffer = RecordBuffer<statistics_record::kLength>;

}  // namespace tarn

#endif  // TARN_RECORDS_BBS_RECORDS_H_
