// The Fido gateway's part of the shared data block: the settings of the
// current Fido network (from net.N), its lookup tables, and the message
// buffers the gateway procedures fill and read.
#ifndef TARN_RECORDS_FIDO_DATA_H_
#define TARN_RECORDS_FIDO_DATA_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tarn/records/fido_records.h"

namespace tarn {

// The four numbers of a Fido address; point 0 is the node itself.
struct FidoAddressNumbers {
  int16_t Zone = 0;
  int16_t Net = 0;
  int16_t Node = 0;
  int16_t Point = 0;
};

// One echo area of the network, 89 bytes as the BBS lays it out.
struct AreaEntry {
  std::string AreaTag;        // 80 chars, upper case, blank-padded
  std::string AreaShortName;  // 8 chars, upper case, blank-padded: the mail record's MailKind
  std::string AreaFlag;       // 1 char, "N" when loaded; nothing reads it
};

// One alias address of this system, 8 bytes.
using AliasEntry = FidoAddressNumbers;

// One routing entry, 28 bytes.
struct RouteEntry {
  FidoAddressNumbers RouteAddress;
  FidoAddressNumbers RouteMatch;  // a component of 0 matches any value
  std::array<uint8_t, route_record::kUnusedLength> Unused{};
};

struct FidoData {
  // Settings from net.N (LoadFidoConfiguration).
  std::string OwnFidoAddress;
  std::string FidoServer;  // kept for callers
  std::string FrontEnd;
  std::string NetmailDirectory;
  std::string SavedNetmailDirectory;   // kept for callers
  std::string SecondNetmailDirectory;  // kept for callers
  std::string NodelistSetting;         // kept for callers
  std::string ArchiveMethod;
  std::string UnarchiveMethod;
  // Archiver command prefixes, each ending in one blank. Built for callers;
  // nothing in this system runs them.
  std::string ArchiveCommand;
  std::string UnarchiveCommand;
  std::string ArchiveTestCommand;
  std::string ArchiveDeleteCommand;
  std::string ArchiveFailureText;

  // Tables (LoadFidoTables): slots 0 to count, slot 0 never filled.
  int16_t AreaCount = 0;
  std::vector<AreaEntry> AreaTable;
  int16_t AliasCount = 0;
  std::vector<AliasEntry> AliasTable;
  int16_t RouteCount = 0;
  std::vector<RouteEntry> RouteTable;
  int16_t ZoneListNumber = 0;  // the xgate.zon record NodelistLookup read last

  // Message buffers.
  StoredMessageHeaderBuffer StoredMessageHeader;
  PackedMessageHeaderBuffer PackedMessageHeader;
  PacketHeaderBuffer PacketHeader;  // of the packet OpenPacket opened last
  int16_t LastMessageNumber = 0;    // the message number handed out last
};

}  // namespace tarn

#endif  // TARN_RECORDS_FIDO_DATA_H_
