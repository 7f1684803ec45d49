/*
 * Checks which source wins when a message's addresses are completed, and which header fields are
 * left alone. Most tests go through Resolve, which writes a header and a text to a message file,
 * loads the header into the shared data, runs ResolveMessageAddresses on file 2 and returns the
 * eight resulting numbers for one comparison. The cases cover the order of the sources for netmail
 * and echomail, the limits of the two pieces read, and lengths that do not fit the file.
 * OriginLineAddress is also tested directly, without a file.
 */
#include "tarn/fidoproc/fido_address_resolve.h"

#include <gtest/gtest.h>

#include <optional>

#include "tarn/fidoproc/fido_test_fixture.h"

namespace tarn {

namespace {

namespace smh = stored_message_header;

// The order matters for the brace lists below: destination first, then origin, so {2, 300, 400, 0,
// 1, 100, 200, 3} means to 2:300/400.0 from 1:100/200.3. The defaulted comparison covers all eight
// numbers.
struct Numbers {
  int16_t ToZone, ToNet, ToNode, ToPoint, FromZone, FromNet, FromNode, FromPoint;
  bool operator==(const Numbers&) const = default;
};

// GoogleTest prints values through this operator, so a failed case shows readable addresses. It
// must stay in the namespace of Numbers to be found.
std::ostream& operator<<(std::ostream& out, const Numbers& n) {
  return out << "to " << n.ToZone << ":" << n.ToNet << "/" << n.ToNode << "." << n.ToPoint
             << " from " << n.FromZone << ":" << n.FromNet << "/" << n.FromNode << "."
             << n.FromPoint;
}

class ResolveTest : public FidoTestFixture {
 protected:
  // Puts a header with `attribute` and the numbers `before` and `text` into
  // a message file, opens it as file 2 behind the header, resolves, and
  // returns the numbers of StoredMessageHeader.
  Numbers Resolve(int16_t attribute, const std::string& text, Numbers before,
                  std::optional<int32_t> length = std::nullopt) {
    StoredMessageHeaderBuffer h;
    SetField(h, smh::kAttribute, attribute);
    SetField(h, smh::kDestinationZone, before.ToZone);
    SetField(h, smh::kDestinationNet, before.ToNet);
    SetField(h, smh::kDestinationNode, before.ToNode);
    SetField(h, smh::kDestinationPoint, before.ToPoint);
    SetField(h, smh::kOriginZone, before.FromZone);
    SetField(h, smh::kOriginNet, before.FromNet);
    SetField(h, smh::kOriginNode, before.FromNode);
    SetField(h, smh::kOriginPoint, before.FromPoint);
    // An earlier Resolve call in the same test leaves file 2 open on this very file, so it is
    // closed before the file is rewritten.
    platform::CloseFile(2);
    WriteFile(Netmail("1.msg"),
              std::string(reinterpret_cast<const char*>(h.data()), smh::kLength) + text);
    platform::OpenFile(Netmail("1.msg"), platform::FileMode::kBinary, platform::FileAccess::kRead,
                       2, 0);
    // Positions count from 1, so reading the header leaves file 2 at smh::kLength + 1, the first
    // text byte. ResolveMessageAddresses starts from there, and the check after it expects the
    // same position again.
    platform::GetBytes(2, 1, Shared.Fido.StoredMessageHeader.data(), smh::kLength);
    const int32_t n = length.value_or(static_cast<int32_t>(text.size()));
    ResolveMessageAddresses(n);
    EXPECT_EQ(platform::FilePosition(2), smh::kLength + 1);
    const StoredMessageHeaderBuffer& r = Shared.Fido.StoredMessageHeader;
    return Numbers{GetField(r, smh::kDestinationZone), GetField(r, smh::kDestinationNet),
                   GetField(r, smh::kDestinationNode), GetField(r, smh::kDestinationPoint),
                   GetField(r, smh::kOriginZone),      GetField(r, smh::kOriginNet),
                   GetField(r, smh::kOriginNode),      GetField(r, smh::kOriginPoint)};
  }
};

// The private bit must be set in kNetmail and clear in kEchomail, since it alone selects the rules
// under test.
constexpr int16_t kNetmail = 0x0181;
constexpr int16_t kEchomail = 0x0080;
// No number is 0, so a field that was cleared can be told from one that was left alone.
constexpr Numbers kBefore{9, 300, 400, 8, 9, 100, 200, 7};

// The old points 8 and 7 become 0 wherever TOPT or FMPT is missing, and even the ".5" of the
// origin line is dropped. An origin line without an address still counts as found: its empty
// address gives zeros, and the alias table is not asked.
TEST_F(ResolveTest, NetmailKludges) {
  struct Case {
    const char* Name;
    std::string Text;
    Numbers After;
  } cases[] = {
      {"intl and fmpt",
       "\x01INTL 2:300/400 1:100/200\r\x01"
       "FMPT 3\rHi\r",
       {2, 300, 400, 0, 1, 100, 200, 3}},
      {"intl in small letters and topt",
       "\x01intl 2:5/6 3:7/8\r\x01topt 4\r",
       {2, 5, 6, 4, 3, 7, 8, 0}},
      {"msgid with domain",
       "\x01MSGID: 1:100/200@fidonet 1234abcd\rHi\r",
       {1, 300, 400, 0, 1, 100, 200, 0}},
      {"origin line", "Text\r * Origin: My BBS (2:330/440.5)\r", {2, 300, 400, 0, 2, 330, 440, 0}},
      {"origin without address", "Text\r * Origin: My BBS\r", {0, 300, 400, 0, 0, 0, 0, 0}},
      {"nothing", "Just text\r", {9, 300, 400, 0, 9, 100, 200, 0}},
      {"intl wins over msgid",
       "\x01MSGID: 5:5/5 1\r\x01INTL 2:2/2 3:3/3\r",
       {2, 2, 2, 0, 3, 3, 3, 0}},
      {"msgid wins over origin",
       "\x01MSGID: 5:6/7 1\r * Origin: X (2:2/2)\r",
       {5, 300, 400, 0, 5, 6, 7, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(kNetmail, c.Text, kBefore), c.After) << c.Name;
}

TEST_F(ResolveTest, NetmailWithoutMarkersTakesTheZoneOfTheMatchingAlias) {
  // Entry 0 is a filler, as the search starts at 1. Entries 1 and 3 both match 300/400, and the
  // expected zone 2 instead of 7 shows that the later one wins.
  Shared.Fido.AliasTable = {{}, {7, 300, 400, 0}, {1, 1, 1, 0}, {2, 300, 400, 3}};
  Shared.Fido.AliasCount = 3;
  EXPECT_EQ(Resolve(kNetmail, "Hi\r", kBefore), (Numbers{2, 300, 400, 0, 2, 100, 200, 0}));
  EXPECT_EQ(Resolve(kNetmail, "", kBefore), (Numbers{2, 300, 400, 0, 2, 100, 200, 0}));
  // The table stays filled, but a count of 0 hides its entries, so both zones remain 9.
  Shared.Fido.AliasCount = 0;
  EXPECT_EQ(Resolve(kNetmail, "Hi\r", kBefore), (Numbers{9, 300, 400, 0, 9, 100, 200, 0}));
}

// Unlike netmail, echomail leaves the destination fields untouched, takes the origin's point from
// the address itself, and keeps the whole header when neither MSGID nor an origin line is found.
TEST_F(ResolveTest, Echomail) {
  struct Case {
    const char* Name;
    std::string Text;
    Numbers After;
  } cases[] = {
      {"origin with point",
       "AREA:X\rText\r * Origin: Some BBS (2:300/400.7)\rSEEN-BY: 1/1\r",
       {9, 300, 400, 8, 2, 300, 400, 7}},
      {"msgid", "AREA:X\r\x01MSGID: 3:4/5.6 abcd\r", {9, 300, 400, 8, 3, 4, 5, 6}},
      {"last piece with colon and slash",
       "\r * Origin: a 1:2/3 b (4:5/6.7) c\r",
       {9, 300, 400, 8, 4, 5, 6, 7}},
      {"origin without address", "\r * Origin: nothing here\r", {9, 300, 400, 8, 0, 0, 0, 0}},
      {"nothing", "Text\r", kBefore},
      {"length 0", "", kBefore},
      {"intl ignored", "\x01INTL 2:2/2 3:3/3\r", kBefore},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(kEchomail, c.Text, kBefore), c.After) << c.Name;
}

TEST_F(ResolveTest, LooksOnlyAtTheFirstAndLastKilobyte) {
  const std::string filler(2000, 'x');
  // A kludge past the first 1024 bytes is not seen.
  EXPECT_EQ(Resolve(kEchomail, filler + "\r\x01MSGID: 3:4/5 1\r" + filler, kBefore), kBefore);
  // An origin line before the last 1024 bytes is not seen.
  EXPECT_EQ(Resolve(kEchomail, "\r * Origin: X (3:4/5)\r" + filler, kBefore), kBefore);
  // Nor one whose CR lies just outside the tail.
  const std::string origin = " * Origin: X (3:4/5)\r";
  // The origin text has 21 characters, so with 1003 of "y" it fills the 1024-byte tail exactly and
  // the CR that its marker begins with falls outside.
  EXPECT_EQ(
      Resolve(kEchomail, filler + "\r" + origin + std::string(1024 - origin.size(), 'y'), kBefore),
      kBefore);
  // One "y" fewer moves that CR to the first byte of the tail, and the address is found.
  EXPECT_EQ(Resolve(kEchomail, filler + "\r" + origin + std::string(1024 - origin.size() - 1, 'y'),
                    kBefore),
            (Numbers{9, 300, 400, 8, 3, 4, 5, 0}));
  // Up to 1024 bytes and beyond, head and tail together see both ends.
  for (size_t size : {1023u, 1024u, 2048u}) {
    const std::string start =
        "\x01"
        "FMPT 4\r";
    const std::string end = "\r * Origin: X (6:7/8)\r";
    const std::string text = start + std::string(size - start.size() - end.size(), 'z') + end;
    ASSERT_EQ(text.size(), size);
    EXPECT_EQ(Resolve(kNetmail, text, kBefore), (Numbers{6, 300, 400, 0, 6, 7, 8, 4})) << size;
  }
}

TEST_F(ResolveTest, OddLengthsAreHarmless) {
  // A length beyond the end of the file reads what is there.
  EXPECT_EQ(Resolve(kEchomail, "\x01MSGID: 3:4/5 1\r", kBefore, 100000),
            (Numbers{9, 300, 400, 8, 3, 4, 5, 0}));
  // 500 stays below 1024 and takes the single read, while 100000 above takes the two reads, with
  // the tail starting beyond the end of the file.
  EXPECT_EQ(Resolve(kEchomail, "\x01MSGID: 3:4/5 1\r", kBefore, 500),
            (Numbers{9, 300, 400, 8, 3, 4, 5, 0}));
  EXPECT_EQ(Resolve(kEchomail, "\x01MSGID: 3:4/5 1\r", kBefore, -5), kBefore);
  // Kludges without values or ends.
  EXPECT_EQ(Resolve(kNetmail, "\x01INTL ", kBefore), (Numbers{0, 0, 0, 0, 0, 0, 0, 0}));
  // Without the blank after it, "FMPT" does not match the marker, so the point is simply cleared.
  // The INTL above does match, and its empty value turns all the addresses into zeros.
  EXPECT_EQ(Resolve(kNetmail,
                    "\x01"
                    "FMPT",
                    kBefore),
            (Numbers{9, 300, 400, 0, 9, 100, 200, 0}));
}

// The second text has no CR at its end: the line then runs to the end of the text, and the filter
// drops the brackets and the domain.
TEST(OriginLineAddress, KeepsOnlyAddressCharacters) {
  struct Case {
    const char* Tail;
    const char* Address;
  } cases[] = {
      {"\r * Origin: Name (1:100/200.5)\r", "1:100/200.5"},
      {"\r * Origin: Name (1:100/200@fidonet)", "1:100/200"},
      {"\r * Origin: Name 1:100/200\r", "1:100/200"},
      {"\r * Origin: 1:2/3 Name\r", "1:2/3"},
      {"\r * Origin: Name\r", ""},
      {"\r * Origin: \r", ""},
      {"no origin", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OriginLineAddress(c.Tail), c.Address) << c.Tail;
}

}  // namespace

}  // namespace tarn
