/*
 * Builds removal journals in memory, spoils some of them, and checks what ReadJournal makes of the
 * bytes; no journal file is opened. JournalBytes starts with an encoded header and appends encoded
 * entries, and its Read hands the whole string to the reader. TwoGroups is the common starting
 * point: one test reads it whole, others cut, zero or alter a fresh copy, so their expected counts
 * follow from its order of entries. The last test leaves the journal aside and checks the digest
 * alone.
 */
#include "purge/removal_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {

namespace {

// The lengths are 60 records each: 60 * 1048 = 62880 and 60 * 582 = 34920. The second digest has
// its top bit set, so it is negative while held in a signed 64-bit field and must still compare
// equal when read back.
const PairIdentity kPair{62880, 0x1122334455667788ULL, 34920, 0x99AABBCCDDEEFF00ULL};

UserRecordBuffer User(int n) {
  UserRecordBuffer user;
  // Two users with different small n differ in every byte: byte 1 is 10 for user 3 and 12 for user
  // 5. A record filed under the wrong user can therefore not compare equal.
  for (int i = 0; i < user.kLength; ++i) user.Bytes[i] = static_cast<uint8_t>(i * 7 + n);
  return user;
}

MailRecordBuffer Mail(int32_t owner, int16_t flag, int n) {
  MailRecordBuffer mail;
  for (int i = 0; i < mail.kLength; ++i) mail.Bytes[i] = static_cast<uint8_t>(i * 3 + n);
  // The owner and the flag go in after the pattern, which would otherwise overwrite them.
  SetField(mail, mail_record::kUserNumber, owner);
  SetField(mail, mail_record::kDeleted, flag);
  return mail;
}

// A journal's bytes, entry by entry, each numbered by its place.
struct JournalBytes {
  std::string bytes;
  JournalBytes() {
    const JournalHeaderBuffer header =
        EncodeJournalHeader(kPair, "2026-12-22 03:30:00", journal_header::kInUse);
    bytes.assign(reinterpret_cast<const char*>(header.data()), header.kLength);
  }
  // The division rounds down, so a partial entry at the end is not counted.
  int64_t Entries() const {
    return (static_cast<int64_t>(bytes.size()) - journal_header::kLength) / journal_entry::kLength;
  }
  void Add(char kind, uint32_t batch, int64_t record, int32_t user, int16_t flag,
           const uint8_t* record_bytes, int count) {
    // The number is worked out before the append, so the first entry gets 1. The reader checks it
    // against the entry's place, as the case of the copied entry below shows.
    const JournalEntryBuffer entry =
        EncodeJournalEntry(kind, batch, Entries() + 1, record, user, flag, record_bytes, count);
    bytes.append(reinterpret_cast<const char*>(entry.data()), entry.kLength);
  }
  void Removed(uint32_t batch, int n) {
    const UserRecordBuffer user = User(n);
    Add(journal_entry::kUserRemoved, batch, n, n, 0, user.data(), user.kLength);
  }
  void Flagged(uint32_t batch, int64_t record, int32_t owner, int16_t flag, int n) {
    const MailRecordBuffer mail = Mail(owner, flag, n);
    Add(journal_entry::kMailFlagged, batch, record, owner, flag, mail.data(), mail.kLength);
  }
  // Marks carry no record bytes, hence the null pointer with a count of 0; `n` serves as both
  // record and user number.
  void Marked(char kind, uint32_t batch, int n) { Add(kind, batch, n, n, 0, nullptr, 0); }
  // Entry `n` (from 1) as a power cut leaves an entry it never wrote.
  void Zero(int64_t n) {
    // Entry 12 starts at 128 + 11 * 1088 = 12096. The entry must be there in full, or the fill
    // would run past the end of the string; cases that also shorten the journal keep entry `n`
    // whole.
    const size_t at = journal_header::kLength + static_cast<size_t>(n - 1) * journal_entry::kLength;
    std::fill(bytes.begin() + static_cast<long>(at),
              bytes.begin() + static_cast<long>(at + journal_entry::kLength), '\0');
  }
  JournalReading Read() const {
    return ReadJournal(reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<int64_t>(bytes.size()));
  }
};

// Two groups of a purge: users 3 and 5 with their mail, then user 8, who
// keeps the slot after all, and user 9; a late flag; a restore of user 3.
JournalBytes TwoGroups() {
  // Batch 1 is entries 1 to 5, batch 2 is 6 to 9, and batches 3, 4 and 5 are entries 10, 11 and
  // 12. The tests below count on these numbers, so an entry added or moved here changes their
  // expected results.
  JournalBytes j;
  j.Flagged(1, 10, 3, 0, 1);
  j.Flagged(1, 11, 5, 0, 2);
  j.Flagged(1, 12, 3, 0, 3);
  j.Removed(1, 3);
  j.Removed(1, 5);
  j.Flagged(2, 13, 8, 0, 4);
  // The one flag that was not 0 before: it shows that FlagBefore comes from the entry and is not
  // taken to be 0.
  j.Flagged(2, 14, 9, 7, 5);
  j.Removed(2, 8);
  j.Removed(2, 9);
  j.Marked(journal_entry::kUserKept, 3, 8);
  j.Flagged(4, 15, 9, 0, 6);  // delivered during the run, flagged by the pass after
  j.Marked(journal_entry::kUserRestored, 5, 3);
  return j;
}

}  // namespace

TEST(RemovalJournal, ReadsBackWhatWasWrittenUserByUser) {
  // The JournalBytes is a temporary, gone after this statement, so the reading must own its
  // records and not point into the journal's bytes.
  const JournalReading r = TwoGroups().Read();
  ASSERT_EQ(r.Damage, "");
  EXPECT_FALSE(r.Retired);
  EXPECT_FALSE(r.TornTail);
  EXPECT_EQ(r.Pair, kPair);
  EXPECT_EQ(r.MadeAt, "2026-12-22 03:30:00");
  EXPECT_EQ(r.Entries, 12);
  EXPECT_EQ(r.LastBatch, 5u);
  // 128 + 12 * 1088 = 13184, the full length, since nothing is torn.
  EXPECT_EQ(r.SoundLength, journal_header::kLength + 12 * journal_entry::kLength);
  ASSERT_EQ(r.Users.size(), 4u);
  const int records[] = {3, 5, 8, 9};
  // User 3 owns mail 10 and 12, user 5 owns 11, user 8 owns 13, and user 9 owns 14 and 15. Record
  // 15 comes in a later batch than the removal of user 9 and still has to join that user's mail.
  const size_t mail_counts[] = {2, 1, 1, 2};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(records[i]);
    EXPECT_EQ(r.Users[i].Record, records[i]);
    EXPECT_EQ(r.Users[i].Bytes, User(records[i]));
    EXPECT_EQ(r.Users[i].Mail.size(), mail_counts[i]);
    EXPECT_EQ(r.Users[i].Kept, records[i] == 8);
    EXPECT_EQ(r.Users[i].Restored, records[i] == 3);
  }
  EXPECT_EQ(r.Users[0].Mail[0].Record, 10);
  EXPECT_EQ(r.Users[0].Mail[1].Record, 12);
  EXPECT_EQ(r.Users[0].Mail[1].Bytes, Mail(3, 0, 3));
  EXPECT_EQ(r.Users[3].Mail[0].FlagBefore, 7);
  EXPECT_EQ(r.Users[3].Mail[1].Record, 15);
}

TEST(RemovalJournal, MailOfUsersNoEntryRemovedIsDroppedAndTheLastFlagOfARecordCounts) {
  JournalBytes j;
  j.Flagged(1, 20, 4, 0, 1);  // user 4 was never freed
  j.Flagged(1, 21, 6, 0, 2);
  j.Removed(1, 6);
  // The BBS wrote record 21 live again for user 6 before the slot was free.
  j.Flagged(2, 21, 6, 0, 9);
  const JournalReading r = j.Read();
  ASSERT_EQ(r.Damage, "");
  ASSERT_EQ(r.Users.size(), 1u);
  ASSERT_EQ(r.Users[0].Mail.size(), 1u);
  // Pattern 9 is the later entry's; pattern 2 would mean that the first one was kept.
  EXPECT_EQ(r.Users[0].Mail[0].Bytes, Mail(6, 0, 9));
}

TEST(RemovalJournal, ARetiredJournalSaysSo) {
  const JournalHeaderBuffer header =
      EncodeJournalHeader(kPair, "2026-12-22 03:30:00", journal_header::kRetired);
  // A header with no entries after it is a sound journal.
  const JournalReading r = ReadJournal(header.data(), header.kLength);
  EXPECT_EQ(r.Damage, "");
  EXPECT_TRUE(r.Retired);
}

TEST(RemovalJournal, ADamagedHeaderIsRefused) {
  struct Case {
    const char* what;
    void (*spoil)(std::string& bytes);
    const char* damage;
  };
  // The magic is looked at before the checksum: replacing it spoils both, yet the answer is "no
  // removal journal". Byte 44 lies in the user backup's length (40-47), byte 127 is the last of
  // the checksum itself.
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "it is empty"},
      {"cut inside the header", [](std::string& b) { b.resize(100); },
       "it is shorter than its header"},
      {"another file", [](std::string& b) { b.replace(0, 8, "USERFILE"); },
       "it is no removal journal"},
      {"a byte of the pair changed", [](std::string& b) { b[44] ^= 1; }, "its header is damaged"},
      {"the checksum changed", [](std::string& b) { b[127] ^= 0x40; }, "its header is damaged"},
      {"a later version",
       [](std::string& b) {
         JournalHeaderBuffer h;
         std::copy(b.begin(), b.begin() + h.kLength, h.Bytes.begin());
         SetField(h, journal_header::kVersion, int16_t{2});
         // The checksum is made anew over bytes 0-119, so that the version is the only thing
         // wrong; without this the header would just count as damaged.
         SetField(h, journal_header::kChecksum,
                  static_cast<int64_t>(DigestOfBytes(h.data(), journal_header::kChecksum.Offset)));
         b.replace(0, h.kLength, reinterpret_cast<const char*>(h.data()), h.kLength);
       },
       "it was written by another version of tpurg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalBytes j = TwoGroups();
    c.spoil(j.bytes);
    const JournalReading r = j.Read();
    EXPECT_EQ(r.Damage, c.damage);
    EXPECT_TRUE(r.Users.empty());
  }
}

// A power cut tears at most the batch being written: its entries may be
// missing, half there or zero, in any mix. What is left before the first
// entry that is not whole is used; the rest is the torn tail.
TEST(RemovalJournal, ATornLastBatchIsTheTailAndDamageFurtherInIsRefused) {
  struct Case {
    const char* what;
    void (*spoil)(JournalBytes& j);
    int64_t entries;     // used
    const char* damage;  // "" for a torn tail
  };
  // What decides is whether a later batch follows the bad entry. With entry 7 zeroed and the file
  // ending at entry 9, only batch 2 is affected, so entries 1 to 6 are used and the whole entries
  // 8 and 9 are ignored. With entry 3 bad, batches 2 to 5 still follow, so the journal is refused.
  const Case cases[] = {
      {"the last entry cut short", [](JournalBytes& j) { j.bytes.resize(j.bytes.size() - 500); },
       11, ""},
      {"the last entry a byte short", [](JournalBytes& j) { j.bytes.pop_back(); }, 11, ""},
      {"the last entry zero", [](JournalBytes& j) { j.Zero(12); }, 11, ""},
      {"a group's batch torn, a later entry of it there",
       [](JournalBytes& j) {
         j.bytes.resize(journal_header::kLength + 9 * journal_entry::kLength);
         j.Zero(7);
       },
       6, ""},
      {"the first entry of the next batch missing, one after it there",
       [](JournalBytes& j) {
         j.bytes.resize(journal_header::kLength + 9 * journal_entry::kLength);
         j.Zero(6);
       },
       5, ""},
      {"an entry of the first batch damaged, later batches whole",
       [](JournalBytes& j) {
         // Byte 40 of entry 3 lies in its record bytes, which start at 32, so only the checksum
         // can tell.
         j.bytes[journal_header::kLength + 2 * journal_entry::kLength + 40] ^= 1;
       },
       0, "entry 3 is damaged"},
      {"an entry copied into the wrong place",
       [](JournalBytes& j) {
         // Entry 1 copied over entry 4 keeps a valid checksum; its own number, 1 in place 4, gives
         // it away.
         j.bytes.replace(journal_header::kLength + 3 * journal_entry::kLength,
                         journal_entry::kLength, j.bytes, journal_header::kLength,
                         journal_entry::kLength);
       },
       0, "entry 4 is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalBytes j = TwoGroups();
    c.spoil(j);
    const JournalReading r = j.Read();
    EXPECT_EQ(r.Damage, c.damage);
    // A refused journal yields no users at all, not even those before the damage; the 0 entries in
    // such a case are not compared.
    if (*c.damage != '\0') {
      EXPECT_TRUE(r.Users.empty());
      continue;
    }
    EXPECT_TRUE(r.TornTail);
    EXPECT_EQ(r.Entries, c.entries);
    // A restore cuts the file to this length before it appends, so it must end exactly after the
    // last entry used: 6 entries give 128 + 6 * 1088 = 6656.
    EXPECT_EQ(r.SoundLength, journal_header::kLength + c.entries * journal_entry::kLength);
  }
}

TEST(RemovalJournal, EntriesNoPurgeWritesAreDamage) {
  struct Case {
    const char* what;
    void (*write)(JournalBytes& j);
    const char* damage;
  };
  // Each entry here is sound by itself, with a valid checksum and the right number; only its
  // relation to earlier entries is wrong.
  const Case cases[] = {
      {"a user removed twice",
       [](JournalBytes& j) {
         j.Removed(1, 3);
         j.Removed(2, 3);
       },
       "entry 2 names a user removed twice"},
      {"a restore of a user never removed",
       [](JournalBytes& j) {
         j.Removed(1, 3);
         j.Marked(journal_entry::kUserRestored, 2, 4);
       },
       "entry 2 names a user no earlier entry removed"},
      {"batches going back",
       [](JournalBytes& j) {
         j.Removed(2, 3);
         j.Removed(1, 4);
       },
       "entry 2 comes from an earlier batch than the one before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalBytes j;
    c.write(j);
    EXPECT_EQ(j.Read().Damage, c.damage);
  }
}

TEST(RemovalJournal, TheDigestDoesNotDependOnHowTheBytesAreFed) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 % 251);
  const uint64_t whole = DigestOfBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The digest holds back up to 8 pending bytes, so the pieces lie below, at and above that size.
  // Most do not divide 1000, which makes the last piece shorter: 12 bytes for 13.
  for (const int64_t piece : {1, 3, 7, 8, 13, 500}) {
    SCOPED_TRACE(piece);
    // A fresh digest for each piece size, since feeding adds to the state.
    JournalDigest d;
    for (int64_t at = 0; at < static_cast<int64_t>(bytes.size()); at += piece) {
      FeedDigest(d, bytes.data() + at, std::min<int64_t>(piece, bytes.size() - at));
    }
    EXPECT_EQ(DigestValue(d), whole);
  }
  // Files of zero bytes that differ only in their length differ.
  const std::vector<uint8_t> zeros(64, 0);
  EXPECT_NE(DigestOfBytes(zeros.data(), 8), DigestOfBytes(zeros.data(), 16));
  EXPECT_NE(DigestOfBytes(zeros.data(), 0), DigestOfBytes(zeros.data(), 3));
  // The very last byte must count too.
  bytes[999] ^= 1;
  EXPECT_NE(DigestOfBytes(bytes.data(), static_cast<int64_t>(bytes.size())), whole);
}

}  // namespace tarn
