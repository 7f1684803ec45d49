// The record files that only the BBS line procedures use. Same conventions as
// the shared records: no header, record n at (n - 1) * length, little-endian
// integers, blank-padded text.
#ifndef TARN_RECORDS_LINE_RECORDS_H_
#define TARN_RECORDS_LINE_RECORDS_H_

#include "tarn/records/record_buffer.h"

namespace tarn {

// channels.cfg in the current directory: record n describes channel n.
namespace channel_record {
constexpr int kLength = 64;
constexpr Int32Field kCompareSpeed{40};  // bits per second, for ParseConnectResult
constexpr Int16Field kFlowControl{46};   // 0 "off", 1 "on", 2 "slow"
constexpr Int16Field kPortNumber{48};    // 1-based
constexpr Int16Field kUartBase{52};      // I/O address of the UART
constexpr Int16Field kIrq{54};           // 0 to 7
static_assert(AllLieInside(kLength, kCompareSpeed, kFlowControl, kPortNumber, kUartBase, kIrq));
}  // namespace channel_record
using ChannelRecordBuffer = RecordBuffer<channel_record::kLength>;

// control.dat in the control directory (path 6): record n belongs to channel
// n - 1, so record 1 is the local console. The fields other than the resource
// bits are the calling program's; the line procedures only create them.
namespace control_record {
constexpr int kLength = 106;
constexpr Int16Field kField0{0};    // created as -1
constexpr Int16Field kField2{2};    // created as -1
constexpr TextField kText4{4, 24};  // created blank
constexpr Int16Field kField28{28};
constexpr Int16Field kField30{30};
constexpr TextField kText32{32, 32};  // created blank
constexpr Int16Field kField64{64};
constexpr Int16Field kField66{66};
// 68-71: not set when records are created
constexpr Int16Field kField72{72};
constexpr TextField kText74{74, 8};  // created as "START"
constexpr TextField kDate82{82, 6};  // created as "900101"
constexpr Int16Field kField88{88};
constexpr Int16Field kResourceBits{90};  // bit k set: this line holds resource k (0-7)
static_assert(AllLieInside(kLength, kField0, kField2, kText4, kField28, kField30, kText32, kField64,
                           kField66, kField72, kText74, kDate82, kField88, kResourceBits));
// 92-105: not set when records are created
}  // namespace control_record
using ControlRecordBuffer = RecordBuffer<control_record::kLength>;

// database.cfg in the current directory: the message bases, one per record.
// The line procedures only open it; its fields are the calling program's.
namespace database_record {
constexpr int kLength = 131;
}  // namespace database_record

// A message base's scan file (base name + ".QSC"): two 16-bit integers a record.
namespace scan_record {
constexpr int kLength = 4;
constexpr Int16Field kFirst{0};
constexpr Int16Field kSecond{2};
static_assert(AllLieInside(kLength, kFirst, kSecond));
}  // namespace scan_record
using ScanRecordBuffer = RecordBuffer<scan_record::kLength>;

// The message base's data file (base name + ".DAT") holds MailRecord records;
// its binary file (base name + ".BIN") is read and written by byte.

}  // namespace tarn

#endif  // TARN_RECORDS_LINE_RECORDS_H_
