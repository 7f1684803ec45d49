// A calling program of the Fido gateway procedures. Run it in the BBS main
// directory with NETWORKID=<a Fido network>: it loads the configuration and
// tables, writes a netmail from the sysop as a stored message, resolves its
// addresses, packs it into a packet and imports its text into a BBS file.
// On the demo BBS (make_demo_bbs) that is NETWORKID=1.
#include <tarn/bbsdata/startup.h>
#include <tarn/fidoproc/fido_address.h>
#include <tarn/fidoproc/fido_address_resolve.h>
#include <tarn/fidoproc/fido_config.h>
#include <tarn/fidoproc/fido_import.h>
#include <tarn/fidoproc/fido_lookup.h>
#include <tarn/fidoproc/fido_message_write.h>
#include <tarn/fidoproc/fido_packed.h>
#include <tarn/fidoproc/fido_packet.h>
#include <tarn/fidoproc/fido_tables.h>
#include <tarn/general/text.h>
#include <tarn/general/traced_file.h>
#include <tarn/platform/dos_files.h>
#include <tarn/platform/program_end.h>
#include <tarn/records/shared_data.h>

#include <cstdio>
#include <string>

using namespace tarn;

namespace {

namespace smh = stored_message_header;

}  // namespace

int main(int argc, char** argv) {
  platform::SetProgramName("fido_example");
  SetCommandTail(argc, argv);
  Shared.ProgramTitle = "Fido Gateway Example";
  Shared.ProgramShortName = "FIDOEX";
  Shared.ProgramVersion = "5.60.00";

  // 1. Start-up: trace log, BBS configuration, then the Fido network's own.
  TraceLog(Shared.TraceLogName, "OPEN");
  LoadStartupConfiguration();
  LoadFidoConfiguration();
  LoadFidoTables();
  FidoData& fido = Shared.Fido;

  // 2. Write a netmail: fill MailRecord, put its text in file 1.
  const std::string text = "Hello from the example.\r\nA second line.\r\n";
  TracedOpen("message.txt", "OUTPUT", "", 1, 0);
  platform::WriteText(1, text);
  platform::CloseFile(1);
  MailRecordBuffer& mail = Shared.MailRecord;
  mail.Clear();
  SetField(mail, mail_record::kFrom, "Sysop");
  SetField(mail, mail_record::kTo, "Remote Sysop /c");  // " /c": send crash
  SetField(mail, mail_record::kFidoAddress, "2:300/400");
  SetField(mail, mail_record::kSubject, "Greetings");
  SetField(mail, mail_record::kAttachedFileName, "");  // blanks: no file attached
  SetField(mail, mail_record::kMailKind, "EMAIL");
  SetField(mail, mail_record::kTextLength, static_cast<int32_t>(text.size()));
  TracedOpen("message.txt", "BINARY", "READ", 1, 0);
  WriteFidoMessage();
  platform::CloseFile(1);
  const std::string stored = StripTrailingBackslash(fido.NetmailDirectory) + "\\" +
                             IntToText(fido.LastMessageNumber) + ".MSG";
  std::printf("Wrote %s\n", stored.c_str());

  // 3. Read it back: header into StoredMessageHeader, addresses from its text.
  TracedOpen(stored, "BINARY", "READ", 2, 0);
  platform::GetBytes(2, 1, fido.StoredMessageHeader.data(), smh::kLength);
  const int32_t length = static_cast<int32_t>(platform::FileLength(2) - smh::kLength);
  ResolveMessageAddresses(length);
  const StoredMessageHeaderBuffer& h = fido.StoredMessageHeader;
  const std::string to =
      FidoAddressText(GetField(h, smh::kDestinationZone), GetField(h, smh::kDestinationNet),
                      GetField(h, smh::kDestinationNode), GetField(h, smh::kDestinationPoint));
  int16_t route = 0;
  FindRoute(to, route);
  std::printf("To %s, route entry %d, own alias %s\n", to.c_str(), route, IsOwnAlias(to).c_str());

  // 4. Pack it: OpenPacket writes the packet header (file 3), the message
  // follows, ClosePacket writes the end and closes the packet.
  OpenPacket("example.pkt", to, "");
  TracedOpen("attach.lst", "OUTPUT", "", 4, 0);
  AppendPackedMessage();
  const long long packed = static_cast<long long>(platform::FileLength(kPacketFileNumber));
  ClosePacket();
  platform::CloseFile(4);
  std::printf("Packed into example.pkt for %s, %lld bytes\n", to.c_str(),
              packed + packet_header::kEndLength);

  // 5. Import the text into a BBS file: the record, then the lines.
  const int32_t start = smh::kLength + 1;
  const int32_t measured = MeasureMessageText(start, length);
  SetField(mail, mail_record::kTextLength, measured);
  TracedOpen("imported.dat", "BINARY", "", 5, 0);
  const int16_t target = 5;
  ImportMessageText(target, start, length);
  std::printf("Imported %d bytes of text\n", measured);
  platform::CloseFile(5);
  platform::CloseFile(2);

  TraceLog(Shared.TraceLogName, "CLOSE");
  platform::EndProgram(platform::kExitNormal);
}
