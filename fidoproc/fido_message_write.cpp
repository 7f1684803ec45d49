/*
 * Turns the mail in MailRecord and the text waiting in file 1 into one stored message file. The
 * header is built in the shared StoredMessageHeader and written first, then come the opening
 * lines, the cleaned text and the closing lines, appended one after the other. The kind of mail
 * decides the attribute word and which lines appear. The order matters: the opening and closing
 * text read addresses and attribute bits back from the header, and the last byte copied tells the
 * closing text whether the final line still needs a CR.
 */
#include "tarn/fidoproc/fido_message_write.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "tarn/fidoproc/fido_address.h"
#include "tarn/fidoproc/fido_config.h"
#include "tarn/fidoproc/fido_header_text.h"
#include "tarn/fidoproc/fido_message_number.h"
#include "tarn/fidoproc/fido_seen_by.h"
#include "tarn/fidoproc/fido_text_block.h"
#include "tarn/general/calendar.h"
#include "tarn/general/text.h"
#include "tarn/general/traced_file.h"
#include "tarn/platform/clock.h"
#include "tarn/platform/dos_files.h"
#include "tarn/platform/file_number.h"
#include "tarn/records/shared_data.h"

namespace tarn {

namespace {

namespace smh = stored_message_header;
namespace attr = message_attribute;

constexpr int64_t kTextBlock = 2048;
constexpr char kCr = '\r';
const std::string kKludge = "\x01";

enum class Kind { kEmail, kOneLine, kArcMail, kEcho };

// The comparison is case-sensitive after trimming, so "email" counts as echomail, as does any area
// name.
Kind KindOf(const std::string& mail_kind) {
  const std::string k = TrimRightBlanks(mail_kind);
  if (k == "EMAIL") return Kind::kEmail;
  if (k == "ONELINE") return Kind::kOneLine;
  if (k == "ARCMAIL") return Kind::kArcMail;
  return Kind::kEcho;
}

// "07 Jan 93  14:05:09" and a NUL.
std::string DateTimeField() {
  const platform::LocalTime now = platform::CurrentLocalTime();
  std::string t = ZeroPadded(static_cast<int16_t>(now.Day), 2) + " " +
                  MonthAbbreviation(static_cast<int16_t>(now.Month)) + " " +
                  ZeroPadded(static_cast<int16_t>(now.Year % 100), 2) + "  " +
                  ZeroPadded(static_cast<int16_t>(now.Hour), 2) + ":" +
                  ZeroPadded(static_cast<int16_t>(now.Minute), 2) + ":" +
                  ZeroPadded(static_cast<int16_t>(now.Second), 2);
  // The text has 19 characters; the NUL makes it 20.
  t += '\0';
  return t;
}

// Strips the colour codes of a mail record text field in place and returns
// it without trailing blanks.
std::string StrippedField(TextField field) {
  // The stripped text goes back into the record because later steps read the record again:
  // Attribute takes the recipient from it and OpeningBlock the subject.
  std::string text = GetField(Shared.MailRecord, field);
  StripColourCodes(text);
  SetField(Shared.MailRecord, field, text);
  return TrimRightBlanks(text);
}

void SetAddressFields(StoredMessageHeaderBuffer& h, const std::string& destination,
                      const std::string& own) {
  SetField(h, smh::kDestinationZone, FidoAddressPart(destination, "ZONE"));
  SetField(h, smh::kDestinationNet, FidoAddressPart(destination, "NET"));
  SetField(h, smh::kDestinationNode, FidoAddressPart(destination, "NODE"));
  SetField(h, smh::kDestinationPoint, FidoAddressPart(destination, "POINT"));
  SetField(h, smh::kOriginZone, FidoAddressPart(own, "ZONE"));
  SetField(h, smh::kOriginNet, FidoAddressPart(own, "NET"));
  SetField(h, smh::kOriginNode, FidoAddressPart(own, "NODE"));
  SetField(h, smh::kOriginPoint, FidoAddressPart(own, "POINT"));
}

// The attribute word for `kind`; for "EMAIL" also takes the switches out of
// the recipient field and puts an attached file's path in the subject.
int16_t Attribute(Kind kind, StoredMessageHeaderBuffer& h) {
  // Kinds other than netmail get a fixed word and leave the record and header alone, so a return
  // receipt to "Sysop /c" keeps that text in the name.
  switch (kind) {
    case Kind::kOneLine:
      return attr::kPrivate | attr::kKillSent | attr::kLocal | attr::kIsReturnReceipt;
    case Kind::kArcMail:
      return attr::kPrivate | attr::kFileAttached | attr::kKillSent | attr::kLocal;
    case Kind::kEcho:
      return attr::kKillSent;
    case Kind::kEmail:
      break;
  }
  int16_t a = attr::kPrivate | attr::kKillSent | attr::kLocal;
  std::string to = GetField(Shared.MailRecord, mail_record::kTo);
  // Letter case does not matter here: "Sysop /C /F" sets both bits and leaves "Sysop".
  if (FindNoCase(to, " /c") > 0) {
    a |= attr::kCrash;
    ReplaceAll(to, " /c", "");
  }
  if (FindNoCase(to, " /f") > 0) {
    a |= attr::kFileRequest;
    ReplaceAll(to, " /f", "");
  }
  SetField(Shared.MailRecord, mail_record::kTo, to);
  // The name field is 12 characters padded with blanks, so 12 blanks mean that nothing is
  // attached.
  if (GetField(Shared.MailRecord, mail_record::kAttachedFileName) != std::string(12, ' ')) {
    a |= attr::kFileAttached;
    // Replaces the subject already in the header. The record keeps the real subject, which
    // OpeningBlock then puts at the top of the body.
    SetHeaderText(h, smh::kSubject,
                  TrimRightBlanks(GetField(Shared.MailRecord, mail_record::kAttachedFilePath)));
  }
  // The header was first filled with the switches still in the name, so it is set again.
  SetHeaderText(h, smh::kToName, TrimRightBlanks(to));
  return a;
}

bool IsAreaOfMail(const AreaEntry& area, const std::string& mail_kind) {
  // Compares with the blank padding included, so callers must pass the kind as it stands in the
  // record, not trimmed.
  return area.AreaShortName == mail_kind;
}

// The result is never empty and ends with a CR, because the MSGID and PID lines are added for
// every kind. WriteFidoMessage relies on this when it takes the last character.
std::string OpeningBlock(Kind kind, const std::string& mail_kind, const std::string& destination,
                         const StoredMessageHeaderBuffer& h) {
  const FidoData& fido = Shared.Fido;
  std::string block;
  if (kind == Kind::kEmail && (GetField(h, smh::kAttribute) & attr::kFileAttached) != 0) {
    const std::string subject = TrimRightBlanks(GetField(Shared.MailRecord, mail_record::kSubject));
    block = subject + kCr + std::string(subject.size(), '=') + kCr + kCr;
  }
  if (kind == Kind::kEcho) {
    for (int i = 1; i <= fido.AreaCount && static_cast<size_t>(i) < fido.AreaTable.size(); ++i) {
      const AreaEntry& area = fido.AreaTable[static_cast<size_t>(i)];
      // Assigns rather than appends: when several areas share the short name, the tag of the last
      // one stays.
      if (IsAreaOfMail(area, mail_kind)) block = "AREA:" + TrimRightBlanks(area.AreaTag) + kCr;
    }
  }
  block += kKludge + "MSGID: " + fido.OwnFidoAddress + " " + MessageSerial() + kCr;
  block += kKludge + "PID: " + Shared.ProgramShortName + " " + Shared.ProgramVersion + kCr;
  if (kind == Kind::kArcMail) block += kKludge + "FLAGS TFS" + kCr;
  const int16_t to_point = GetField(h, smh::kDestinationPoint);
  if (to_point > 0) block += kKludge + "TOPT " + IntToText(to_point) + kCr;
  const int16_t from_point = GetField(h, smh::kOriginPoint);
  if (from_point > 0) block += kKludge + "FMPT " + IntToText(from_point) + kCr;
  // Compares the zones in the header, so an empty destination also gets this line when our own
  // zone is not 0.
  if (GetField(h, smh::kDestinationZone) != GetField(h, smh::kOriginZone)) {
    block += kKludge + "INTL " + TrimRightBlanks(destination) + " " + fido.OwnFidoAddress + kCr;
  }
  if (kind == Kind::kOneLine) block += std::string("Has read the this message.") + kCr;
  return block;
}

void WriteText(int16_t number, const std::string& text) {
  // Position 0 continues where the previous write ended.
  platform::PutBytes(number, 0, reinterpret_cast<const uint8_t*>(text.data()),
                     static_cast<int64_t>(text.size()));
}

// Copies the text from file 1 in blocks, keeping each colour code whole.
// Returns the last byte of the last block written, 0 when that block came
// out empty (all line feeds or colour codes), or `last` when no block was
// read at all.
char CopyText(int16_t number, int32_t length, char last) {
  // The spare byte takes the second half of a colour code that the block boundary would split.
  std::array<uint8_t, kTextBlock + 1> buffer{};
  int64_t p = 0;
  while (p < length) {
    const int64_t want = p + kTextBlock < length ? kTextBlock : length - p;
    int64_t got = platform::GetBytes(1, 0, buffer.data(), want);
    p += want;
    const bool source_ended = got < want;
    // Ends the loop when the file is shorter than the record claims: with a length of 100000 and 9
    // bytes left, got is 9 and p jumps to 100000.
    if (source_ended) p = length;  // bytes that were never read are not written
    // Bytes 3 and 4 introduce a two-byte colour code. Cleaned without its second byte, the code
    // would leave that byte as visible text at the start of the next block.
    if (got > 0 && (buffer[got - 1] == 3 || buffer[got - 1] == 4)) {
      if (p < length && platform::GetBytes(1, 0, buffer.data() + got, 1) == 1) {
        ++got;
        ++p;
      } else {
        if (p < length) p = length;
        // Nothing follows the introducer, so it becomes a blank: "last\x03" is written as "last ".
        buffer[got - 1] = ' ';
      }
    }
    std::string block(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    CleanTextBlock(block);
    WriteText(number, block);
    // The closing text looks at the block just written, even an empty one.
    if (got > 0) last = block.empty() ? '\0' : block.back();
  }
  return last;
}

std::string ClosingText(Kind kind, const std::string& mail_kind, char last,
                        const StoredMessageHeaderBuffer& h) {
  const FidoData& fido = Shared.Fido;
  std::string text;
  // Ends an unfinished last line, so that the CR added next gives an empty line before the tear
  // line.
  if (last != kCr) text += kCr;
  if (kind != Kind::kArcMail) {
    text += kCr;
    text += "--- " + Shared.ProgramShortName + " " + Shared.ProgramVersion + kCr;
    text += " * Origin: " +
            TrimRightBlanks(GetField(Shared.MainConfigRecord, main_config_record::kSystemName)) +
            " (" + fido.OwnFidoAddress + ")" + kCr;
  }
  if (kind == Kind::kEcho) {
    for (int i = 1; i <= fido.AreaCount && static_cast<size_t>(i) < fido.AreaTable.size(); ++i) {
      const AreaEntry& area = fido.AreaTable[static_cast<size_t>(i)];
      if (!IsAreaOfMail(area, mail_kind)) continue;
      std::string links;
      AreaLinkList(area.AreaShortName, Shared.NetworkNumber, links);
      text += BuildSeenByLine(fido.OwnFidoAddress + " " + links + kCr);
      // A system with a point number adds no PATH line.
      if (GetField(h, smh::kOriginPoint) == 0) {
        const std::string origin =
            FidoAddressText(GetField(h, smh::kOriginZone), GetField(h, smh::kOriginNet),
                            GetField(h, smh::kOriginNode), GetField(h, smh::kOriginPoint));
        // Drops the zone: 1:100/200 becomes 100/200.
        text += kKludge + "PATH: " + TextAfter(origin, ":") + kCr;
      }
    }
  }
  // The length is given because the literal holds a NUL, at which it would otherwise be cut.
  text += std::string("\r\n\r\n\0", 5);
  return text;
}

}  // namespace

std::string MessageSerial() {
  // 268435456 is 0x10000000. The seconds add at most 86400 after rounding and the random part at
  // most 999999, together 0x1093bf, so the result stays at eight digits.
  const double sum = platform::SecondsSinceMidnight() + 268435456.0 +
                     std::floor(platform::RandomNumber() * 1000000.0);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<uint32_t>(RoundToInt32(sum)));
  return hex;
}

void WriteFidoMessage() {
  FidoData& fido = Shared.Fido;
  StoredMessageHeaderBuffer& h = fido.StoredMessageHeader;
  const int16_t message = NextMessageNumber();
  const platform::ScopedFileNumber file(platform::LowestFreeFileNumber());
  const int16_t number = file;
  // A new message of our own: a link planted under its number is refused.
  TracedOpen(StripTrailingBackslash(fido.NetmailDirectory) + "\\" + IntToText(message) + ".MSG",
             platform::FileMode::kBinary, TracedAccess::kWrite, number, 0,
             platform::LinkRule::kNever);

  const std::string mail_kind = GetField(Shared.MailRecord, mail_record::kMailKind);
  const Kind kind = KindOf(mail_kind);
  h.Clear();
  SetHeaderText(h, smh::kFromName, StrippedField(mail_record::kFrom));
  SetHeaderText(h, smh::kToName, StrippedField(mail_record::kTo));
  SetHeaderText(h, smh::kSubject, StrippedField(mail_record::kSubject));
  SetHeaderText(h, smh::kDateTime, DateTimeField());
  SetField(h, smh::kTimesRead, GetField(Shared.MailRecord, mail_record::kTimesRead));
  const std::string destination = GetField(Shared.MailRecord, mail_record::kFidoAddress);
  SetAddressFields(h, destination, fido.OwnFidoAddress);
  SetField(h, smh::kCost, int16_t{0});
  SetField(h, smh::kReplyTo, int16_t{0});
  // Must follow the name and subject fields, which it may replace, and precede the write of the
  // header.
  SetField(h, smh::kAttribute, Attribute(kind, h));
  SetField(h, smh::kNextReply, int16_t{0});
  platform::PutBytes(number, 1, h.data(), smh::kLength);

  const std::string opening = OpeningBlock(kind, mail_kind, destination, h);
  WriteText(number, opening);
  // With a text length of 0 nothing is copied and the CR ending the opening block is returned, so
  // ClosingText adds no extra one.
  const char last =
      CopyText(number, GetField(Shared.MailRecord, mail_record::kTextLength), opening.back());
  WriteText(number, ClosingText(kind, mail_kind, last, h));
}

}  // namespace tarn
