// The byte layouts of the Fido gateway's files: the stored message header
// (*.MSG), the packet header and the fixed part of a packed message, and the
// records of the tables in the data directory. Numbers are 16-bit
// little-endian; the text fields of the message and packet headers are
// NUL-padded, those of dbnetcfg.N blank-padded.
#ifndef TARN_RECORDS_FIDO_RECORDS_H_
#define TARN_RECORDS_FIDO_RECORDS_H_

#include "tarn/records/record_buffer.h"

namespace tarn {

// The header of a stored message: the first 190 bytes of an N.MSG file.
namespace stored_message_header {
constexpr int kLength = 190;
constexpr TextField kFromName{0, 36};
constexpr TextField kToName{36, 36};
constexpr TextField kSubject{72, 72};
constexpr TextField kDateTime{144, 20};  // "DD Mon YY  HH:MM:SS" and a NUL
constexpr Int16Field kTimesRead{164};
constexpr Int16Field kDestinationNode{166};
constexpr Int16Field kOriginNode{168};
constexpr Int16Field kCost{170};
constexpr Int16Field kOriginNet{172};
constexpr Int16Field kDestinationNet{174};
constexpr Int16Field kDestinationZone{176};
constexpr Int16Field kOriginZone{178};
constexpr Int16Field kDestinationPoint{180};
constexpr Int16Field kOriginPoint{182};
constexpr Int16Field kReplyTo{184};
constexpr Int16Field kAttribute{186};
constexpr Int16Field kNextReply{188};
static_assert(AllLieInside(kLength, kFromName, kToName, kSubject, kDateTime, kTimesRead,
                           kDestinationNode, kOriginNode, kCost, kOriginNet, kDestinationNet,
                           kDestinationZone, kOriginZone, kDestinationPoint, kOriginPoint, kReplyTo,
                           kAttribute, kNextReply));
}  // namespace stored_message_header
using StoredMessageHeaderBuffer = RecordBuffer<stored_message_header::kLength>;

// The header of a type 2 packet: the first 58 bytes of a packet file, from
// one node to another. The month counts from 0 (January) to 11.
namespace packet_header {
constexpr int kLength = 58;
constexpr Int16Field kOriginNode{0};
constexpr Int16Field kDestinationNode{2};
constexpr Int16Field kYear{4};
constexpr Int16Field kMonth{6};
constexpr Int16Field kDay{8};
constexpr Int16Field kHour{10};
constexpr Int16Field kMinute{12};
constexpr Int16Field kSecond{14};
constexpr Int16Field kBaud{16};
constexpr Int16Field kPacketType{18};  // always 2
constexpr Int16Field kOriginNet{20};
constexpr Int16Field kDestinationNet{22};
constexpr ByteField kProductCode{24};
constexpr ByteField kSerial{25};
constexpr TextField kPassword{26, 8};
constexpr Int16Field kOriginZone{34};
constexpr Int16Field kDestinationZone{36};
constexpr TextField kFill{38, 20};
static_assert(AllLieInside(kLength, kOriginNode, kDestinationNode, kYear, kMonth, kDay, kHour,
                           kMinute, kSecond, kBaud, kPacketType, kOriginNet, kDestinationNet,
                           kProductCode, kSerial, kPassword, kOriginZone, kDestinationZone, kFill));
static_assert(kFill.Offset + kFill.Width == kLength);
constexpr int16_t kType = 2;
// What a packet ends with: a message type of 0.
constexpr int kEndLength = 2;
}  // namespace packet_header
using PacketHeaderBuffer = RecordBuffer<packet_header::kLength>;

// The fixed part of a packed message inside a packet. Behind it follow the
// to-name, the from-name and the subject, each ended by a NUL, and the text.
namespace packed_message_header {
constexpr int kLength = 34;
constexpr Int16Field kMessageType{0};  // always 2
constexpr Int16Field kOriginNode{2};
constexpr Int16Field kDestinationNode{4};
constexpr Int16Field kOriginNet{6};
constexpr Int16Field kDestinationNet{8};
constexpr Int16Field kAttribute{10};
constexpr Int16Field kCost{12};
constexpr TextField kDateTime{14, 20};
static_assert(AllLieInside(kLength, kMessageType, kOriginNode, kDestinationNode, kOriginNet,
                           kDestinationNet, kAttribute, kCost, kDateTime));
// The longest names a packet may carry, each counting its closing NUL.
constexpr int kToNameLimit = 36;
constexpr int kFromNameLimit = 36;
constexpr int kSubjectLimit = 72;
}  // namespace packed_message_header
using PackedMessageHeaderBuffer = RecordBuffer<packed_message_header::kLength>;

// The message attribute word.
namespace message_attribute {
constexpr int16_t kPrivate = 0x0001;
constexpr int16_t kCrash = 0x0002;
constexpr int16_t kFileAttached = 0x0010;
constexpr int16_t kKillSent = 0x0080;
constexpr int16_t kLocal = 0x0100;
constexpr int16_t kFileRequest = 0x0800;
constexpr int16_t kIsReturnReceipt = 0x2000;
}  // namespace message_attribute

// dbnetcfg.N: the echo areas of network N.
namespace area_config_record {
constexpr int kLength = 92;
constexpr TextField kShortName{0, 8};
constexpr TextField kTagText{8, 80};  // the echo tag is its first word
static_assert(AllLieInside(kLength, kShortName, kTagText));
}  // namespace area_config_record

// xgate.ali: this system's alias addresses.
namespace alias_record {
constexpr int kLength = 8;
constexpr Int16Field kZone{0};
constexpr Int16Field kNet{2};
constexpr Int16Field kNode{4};
constexpr Int16Field kPoint{6};
static_assert(AllLieInside(kLength, kZone, kNet, kNode, kPoint));
}  // namespace alias_record

// xgate.rou: routing entries; a match component of 0 matches any value.
namespace route_record {
constexpr int kLength = 28;
constexpr int kAddressOffset = 0;  // zone, net, node, point
constexpr int kMatchOffset = 8;    // zone, net, node, point
constexpr int kUnusedOffset = 16;  // 12 bytes
constexpr int kUnusedLength = 12;
// Two addresses of four 16-bit words each, then the unused bytes to the end.
static_assert(kAddressOffset >= 0 && kAddressOffset + 8 <= kMatchOffset);
static_assert(kMatchOffset + 8 <= kUnusedOffset && kUnusedOffset + kUnusedLength == kLength);
}  // namespace route_record

// xgate.zon: record z holds the number k of the netlist.k that covers zone z.
namespace zone_record {
constexpr int kLength = 2;
constexpr Int16Field kNetlistNumber{0};
static_assert(AllLieInside(kLength, kNetlistNumber));
}  // namespace zone_record

// netlist.K: the field a nodelist line carries for its node, 1-based columns.
namespace netlist_line {
constexpr int kFieldColumn = 48;
constexpr int kFieldWidth = 24;
}  // namespace netlist_line

}  // namespace tarn

#endif  // TARN_RECORDS_FIDO_RECORDS_H_
