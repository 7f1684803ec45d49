// The purge against the straightforward algorithm: one full pass over
// email.dat for every removed user, record by record. The real binary's
// report, user file and mail file must come out byte-identical to it.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "tarn/records/bbs_records.h"
#include "tarn/tests/support/bbs_fixture.h"

namespace {

// The bytes go through uint8_t first because plain char may be signed, and a byte of 0x80 or more
// would then smear ones over the higher bytes. The caller must make sure that at + 3 is inside the
// string.
int32_t Fixed32(const std::string& bytes, size_t at) {
  return static_cast<int32_t>(static_cast<uint8_t>(bytes[at]) |
                              static_cast<uint8_t>(bytes[at + 1]) << 8 |
                              static_cast<uint8_t>(bytes[at + 2]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
}

int16_t Fixed16(const std::string& bytes, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                    << 8);
}

// Rounds to the nearest record count, with an exact half going to the even count: at 582 bytes a
// record, 873 bytes (1.5) give 2 and 1455 bytes (2.5) also give 2.
int64_t Rounded(int64_t length, int64_t record) {
  const int64_t whole = length / record, twice = 2 * (length % record);
  return whole + ((twice > record || (twice == record && whole % 2)) ? 1 : 0);
}

// Days since the last call as the purge counts them, for the fixed test day.
int32_t DaysSince(const std::string& yymmdd) {
  using namespace std::chrono;
  const sys_days today = sys_days(year{kTestYear} / kTestMonth / kTestDay);
  // 1 January 1900 is day 1, so a blank date yields tens of thousands of days and passes the
  // 365-day limit used below.
  const int32_t today_number = (today - sys_days(year{1900} / 1 / 1)).count() + 1;
  if (yymmdd == "      ") return today_number;
  const int yy = std::stoi(yymmdd.substr(0, 2));
  // Two-digit years split at 80: 79 means 2079 and 80 means 1980. A date after the test day gives
  // a negative count.
  const sys_days then = sys_days(year{yy < 80 ? 2000 + yy : 1900 + yy} /
                                 std::stoi(yymmdd.substr(2, 2)) / std::stoi(yymmdd.substr(4, 2)));
  return (today - then).count();
}

// A "###" field: right-aligned in 3, or the whole number after a "%".
std::string NumberField(int32_t n) {
  std::string text = std::to_string(n);
  return text.size() > 3 ? "%" + text : std::string(3 - text.size(), ' ') + text;
}

struct Expected {
  std::string Users, Mail, ReportLines;
};

Expected Straightforward(std::string users, std::string mail, int max_security, int not_called) {
  Expected out;
  const int64_t user_count = Rounded(static_cast<int64_t>(users.size()), 1048);
  // Record numbers start at 1 because the owner field in a mail record is compared with n itself.
  for (int64_t n = 1; n <= user_count; ++n) {
    const size_t at = static_cast<size_t>(n - 1) * 1048;
    if (at + 1048 > users.size()) break;  // the trees here hold whole user records
    const int16_t security = Fixed16(users, at + 373);
    if (security <= 0) continue;
    const int32_t days = DaysSince(users.substr(at + 375, 6));
    // Both limits are inclusive for removal: a user exactly at max_security, or exactly not_called
    // days away, is removed.
    if (security > max_security || days < not_called) continue;
    // The line has to be built before the handle is blanked below.
    out.ReportLines += users.substr(at, 40) + "       " + NumberField(security) + "         " +
                       NumberField(days) + "\r\n";
    // The count is taken once per pass; padding a partial last record to full length does not
    // change it, since that record was already rounded up.
    for (int64_t j = 1, count = Rounded(static_cast<int64_t>(mail.size()), 582); j <= count; ++j) {
      const size_t m = static_cast<size_t>(j - 1) * 582;
      std::string record = mail.substr(m, 582);
      record.resize(582, '\0');
      // A partial record owned by someone else is left at its short length; only a match pads the
      // file.
      if (Fixed32(record, 4) != n) continue;
      record[332] = 1;
      record[333] = 0;
      if (mail.size() < m + 582) mail.resize(m + 582);
      mail.replace(m, 582, record);
    }
    users.replace(at, 80, std::string(80, ' '));
    // Zeroing the security makes the slot fail the check for a positive value; the date bytes at
    // 375 to 380 stay.
    users[at + 373] = users[at + 374] = users[at + 381] = users[at + 382] = 0;
  }
  out.Users = users;
  out.Mail = mail;
  return out;
}

}  // namespace

TEST(PurgeReference, ByteIdenticalToAFullMailPassPerRemoval) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    BbsTree tree;
    const int user_count = 300;
    for (int i = 0; i < user_count; ++i) {
      TreeUser user;
      user.Handle = "User " + std::to_string(i + 1);
      user.Security = static_cast<int16_t>(static_cast<int>(random() % 40) - 5);
      user.LastCall =
          random() % 10 == 0 ? "      " : DaysAgo(static_cast<int>(random() % 3000) - 100);
      tree.Users.push_back(user);
    }
    for (int j = 0; j < 2000; ++j) {
      // Owners run from -5 to 314, so some letters belong to no user record.
      tree.Mail.push_back({static_cast<int32_t>(random() % (user_count + 20)) - 5,
                           static_cast<int16_t>(random() % 7 == 0), "m"});
    }
    tree.Networks = {{4, "FIDO", ""}};
    BbsFixture bbs(tree);
    // A partial last mail record: more than half of one, owned by user 7.
    std::string mail = ReadWholeFile(bbs.MailFile());
    // The seed makes this 401 to 404 of 582 bytes, enough to round up to a record and to include
    // the flag bytes at 332 and 333.
    std::string partial = MailRecordBytes({7, 0, "partial"}, 2001).substr(0, 400 + seed);
    mail += partial;
    WriteWholeFile(bbs.MailFile(), mail);

    // The expectation is worked out before the run, which rewrites both files in place; 20 and 365
    // have to match the limits in BatchArgs().
    const Expected expected = Straightforward(ReadWholeFile(bbs.UserFile()), mail, 20, 365);
    const ProgramRun run = bbs.Run(BatchArgs());
    ASSERT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_TRUE(ReadWholeFile(bbs.UserFile()) == expected.Users) << "user file differs";
    EXPECT_TRUE(ReadWholeFile(bbs.MailFile()) == expected.Mail) << "mail file differs";
    const std::string report = ReadWholeFile(bbs.Report());
    const size_t headers_end = report.find("Last Call\r\n") + 11;
    EXPECT_EQ(report.substr(headers_end), expected.ReportLines);
  }
}
