#include "tarn/purge/removal_journal.h"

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

// A journal's bytes, entry by entry, each numbered by its place; in layout
// version 2 each batch ends in its seal.
struct JournalBytes {
  std::string Bytes;
  int16_t Version;
  uint32_t Batch = 1;      // the batch under way
  int64_t BatchFirst = 1;  // its first entry
  explicit JournalBytes(int16_t v = journal_header::kCurrentVersion) : Version(v) {
    const JournalHeaderBuffer header =
        EncodeJournalHeader(kPair, "2026-12-22 03:30:00", journal_header::kInUse, Version);
    Bytes.assign(reinterpret_cast<const char*>(header.data()), header.kLength);
  }
  int64_t Entries() const {
    return (static_cast<int64_t>(Bytes.size()) - journal_header::kLength) / journal_entry::kLength;
  }
  static size_t At(int64_t n) {
    return journal_header::kLength + static_cast<size_t>(n - 1) * journal_entry::kLength;
  }
  void Add(char kind, int64_t record, int32_t user, int16_t flag, const uint8_t* record_bytes,
           int count) {
    const JournalEntryBuffer entry =
        EncodeJournalEntry(kind, Batch, Entries() + 1, record, user, flag, record_bytes, count);
    Bytes.append(reinterpret_cast<const char*>(entry.data()), entry.kLength);
  }
  void Removed(int n) {
    const UserRecordBuffer user = User(n);
    Add(journal_entry::kUserRemoved, n, n, 0, user.data(), user.kLength);
  }
  void Flagged(int64_t record, int32_t owner, int16_t flag, int n) {
    const MailRecordBuffer mail = Mail(owner, flag, n);
    Add(journal_entry::kMailFlagged, record, owner, flag, mail.data(), mail.kLength);
  }
  void Marked(char kind, int n) { Add(kind, n, n, 0, nullptr, 0); }
  // The batch is whole: its seal (version 2), and the next batch begins.
  void Seal() {
    if (Version >= 2) {
      const int64_t first = At(BatchFirst);
      const uint64_t digest = DigestOfBytes(reinterpret_cast<const uint8_t*>(Bytes.data()) + first,
                                            static_cast<int64_t>(Bytes.size()) - first);
      const JournalEntryBuffer seal =
          EncodeJournalSeal(Batch, Entries() + 1, Entries() - BatchFirst + 1, digest);
      Bytes.append(reinterpret_cast<const char*>(seal.data()), seal.kLength);
    }
    ++Batch;
    BatchFirst = Entries() + 1;
  }
  // Entry `n` (from 1) as a power cut leaves an entry it never wrote.
  void Zero(int64_t n) {
    std::fill(Bytes.begin() + static_cast<long>(At(n)),
              Bytes.begin() + static_cast<long>(At(n) + journal_entry::kLength), '\0');
  }
  // Entry `n` rewritten with its checksum made right, as a forger would.
  void Rewrite(int64_t n, void (*change)(JournalEntryBuffer& entry)) {
    JournalEntryBuffer entry;
    std::copy(Bytes.begin() + static_cast<long>(At(n)),
              Bytes.begin() + static_cast<long>(At(n) + entry.kLength), entry.Bytes.begin());
    change(entry);
    SetField(entry, journal_entry::kChecksum,
             static_cast<int64_t>(DigestOfBytes(entry.data(), journal_entry::kChecksum.Offset)));
    Bytes.replace(At(n), entry.kLength, reinterpret_cast<const char*>(entry.data()), entry.kLength);
  }
  JournalReading Read() const {
    return ReadJournal(reinterpret_cast<const uint8_t*>(Bytes.data()),
                       static_cast<int64_t>(Bytes.size()));
  }
};

// Two groups of a purge: users 3 and 5 with their mail, then user 8, who
// keeps the slot after all, and user 9; a late flag; the run's slots on the
// disk; a restore of user 3. Entries, with the seals of version 2:
//  1-5 batch 1 (seal 6), 7-10 batch 2 (seal 11), 12 batch 3 (seal 13),
//  14 batch 4 (seal 15), 16 batch 5 (seal 17), 18 batch 6 (seal 19).
JournalBytes TwoGroups(int16_t version = journal_header::kCurrentVersion) {
  JournalBytes j(version);
  j.Flagged(10, 3, 0, 1);
  j.Flagged(11, 5, 0, 2);
  j.Flagged(12, 3, 0, 3);
  j.Removed(3);
  j.Removed(5);
  j.Seal();
  j.Flagged(13, 8, 0, 4);
  j.Flagged(14, 9, 7, 5);
  j.Removed(8);
  j.Removed(9);
  j.Seal();
  j.Marked(journal_entry::kUserKept, 8);
  j.Seal();
  j.Flagged(15, 9, 0, 6);  // delivered during the run, flagged by the pass after
  j.Seal();
  if (version >= 2) {
    j.Add(journal_entry::kSlotsOnDisk, 4, 0, 0, nullptr, 0);
    j.Seal();
  }
  j.Marked(journal_entry::kUserRestored, 3);
  j.Seal();
  return j;
}

}  // namespace

TEST(RemovalJournal, ReadsBackWhatWasWrittenUserByUser) {
  for (const int16_t version : {journal_header::kCurrentVersion, journal_header::kFirstVersion}) {
    SCOPED_TRACE(version);
    const JournalReading r = TwoGroups(version).Read();
    ASSERT_EQ(r.Damage, "");
    EXPECT_EQ(r.Version, version);
    EXPECT_FALSE(r.Retired);
    EXPECT_FALSE(r.TornTail);
    EXPECT_EQ(r.Pair, kPair);
    EXPECT_EQ(r.MadeAt, "2026-12-22 03:30:00");
    const int64_t entries = version >= 2 ? 19 : 12;
    EXPECT_EQ(r.Entries, entries);
    EXPECT_EQ(r.LastBatch, version >= 2 ? 6u : 5u);
    EXPECT_EQ(r.SoundLength, journal_header::kLength + entries * journal_entry::kLength);
    EXPECT_EQ(r.AppendAt, r.SoundLength);
    ASSERT_EQ(r.Users.size(), 4u);
    const int records[] = {3, 5, 8, 9};
    const size_t mail_counts[] = {2, 1, 1, 2};
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(records[i]);
      EXPECT_EQ(r.Users[i].Record, records[i]);
      EXPECT_EQ(r.Users[i].Bytes, User(records[i]));
      EXPECT_EQ(r.Users[i].Mail.size(), mail_counts[i]);
      EXPECT_EQ(r.Users[i].Kept, records[i] == 8);
      EXPECT_EQ(r.Users[i].Restored, records[i] == 3);
      EXPECT_EQ(r.Users[i].SlotsOnDisk, version >= 2);
    }
    EXPECT_EQ(r.Users[0].Mail[0].Record, 10);
    EXPECT_EQ(r.Users[0].Mail[1].Record, 12);
    EXPECT_EQ(r.Users[0].Mail[1].Bytes, Mail(3, 0, 3));
    EXPECT_EQ(r.Users[3].Mail[0].FlagBefore, 7);
    EXPECT_EQ(r.Users[3].Mail[1].Record, 15);
  }
}

// Users of batches no "slots on disk" mark follows are a stopped run's.
TEST(RemovalJournal, OnlyTheBatchesBeforeASlotsOnDiskMarkAreFinished) {
  JournalBytes j;
  j.Removed(3);
  j.Seal();
  j.Add(journal_entry::kSlotsOnDisk, 1, 0, 0, nullptr, 0);
  j.Seal();
  j.Removed(5);  // a mend's later run, stopped
  j.Seal();
  j.Marked(journal_entry::kSlotPutBack, 3);
  j.Seal();
  const JournalReading r = j.Read();
  ASSERT_EQ(r.Damage, "");
  ASSERT_EQ(r.Users.size(), 2u);
  EXPECT_TRUE(r.Users[0].SlotsOnDisk);
  EXPECT_TRUE(r.Users[0].PutBack);
  EXPECT_FALSE(r.Users[1].SlotsOnDisk);
  EXPECT_FALSE(r.Users[1].PutBack);
}

TEST(RemovalJournal, MailOfUsersNoEntryRemovedIsDroppedAndTheLastFlagOfARecordCounts) {
  JournalBytes j;
  j.Flagged(20, 4, 0, 1);  // user 4 was never freed
  j.Flagged(21, 6, 0, 2);
  j.Removed(6);
  j.Seal();
  // The BBS wrote record 21 live again for user 6 before the slot was free.
  j.Flagged(21, 6, 0, 9);
  j.Seal();
  const JournalReading r = j.Read();
  ASSERT_EQ(r.Damage, "");
  ASSERT_EQ(r.Users.size(), 1u);
  ASSERT_EQ(r.Users[0].Mail.size(), 1u);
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
    const char* What;
    void (*Spoil)(std::string& bytes);
    const char* Damage;
  };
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
         SetField(h, journal_header::kVersion, int16_t{3});
         SetField(h, journal_header::kChecksum,
                  static_cast<int64_t>(DigestOfBytes(h.data(), journal_header::kChecksum.Offset)));
         b.replace(0, h.kLength, reinterpret_cast<const char*>(h.data()), h.kLength);
       },
       "it was written by another version of tpurg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    JournalBytes j = TwoGroups();
    c.Spoil(j.Bytes);
    const JournalReading r = j.Read();
    EXPECT_EQ(r.Damage, c.Damage);
    EXPECT_TRUE(r.Users.empty());
  }
}

// A bit flipped anywhere in a sealed batch is damage, whatever the batch
// and wherever the entry stands in it: the seal that follows was written
// only once the batch was on the disk. Only the last seal of all, behind
// which nothing stands, cannot be told from a seal a power cut tore.
TEST(RemovalJournal, AFlippedBitInsideASealedBatchIsRefused) {
  const JournalBytes whole = TwoGroups();
  const int64_t entries = whole.Entries();
  for (int64_t n = 1; n <= entries; ++n) {
    for (const size_t offset :
         {size_t{0}, size_t{5}, size_t{20}, size_t{40}, size_t{1000}, size_t{1085}}) {
      SCOPED_TRACE("entry " + std::to_string(n) + ", byte " + std::to_string(offset));
      JournalBytes j = whole;
      j.Bytes[JournalBytes::At(n) + offset] ^= 0x10;
      const JournalReading r = j.Read();
      if (n == entries) {
        EXPECT_EQ(r.Damage, "");
        EXPECT_TRUE(r.TornTail);
        EXPECT_EQ(r.Entries, entries - 2);
        continue;
      }
      EXPECT_EQ(r.Damage, "entry " + std::to_string(n) + " is damaged");
      EXPECT_TRUE(r.Users.empty());
    }
  }
}

// Entries whose checksums hold but that no run writes: the journal is
// refused, not half read.
TEST(RemovalJournal, EntriesNoRunWritesAreDamage) {
  struct Case {
    const char* What;
    void (*Write)(JournalBytes& j);
    const char* Damage;
  };
  const Case cases[] = {
      {"a user removed twice",
       [](JournalBytes& j) {
         j.Removed(3);
         j.Seal();
         j.Removed(3);
         j.Seal();
       },
       "entry 3 names a user removed twice"},
      {"a restore of a user never removed",
       [](JournalBytes& j) {
         j.Removed(3);
         j.Seal();
         j.Marked(journal_entry::kUserRestored, 4);
         j.Seal();
       },
       "entry 3 names a user no earlier entry removed"},
      {"an M entry relabelled to another user, its seal made to match",
       [](JournalBytes& j) {
         j.Flagged(10, 3, 0, 1);
         j.Removed(3);
         j.Removed(7);
         j.Rewrite(
             1, [](JournalEntryBuffer& e) { SetField(e, journal_entry::kUserNumber, int32_t{7}); });
         j.Seal();
       },
       "entry 1 names user 7 for mail record 10, which belongs to user 3"},
      {"an entry of another batch inside a batch",
       [](JournalBytes& j) {
         j.Removed(3);
         j.Rewrite(1, [](JournalEntryBuffer& e) { SetField(e, journal_entry::kBatch, 2); });
         j.Seal();
       },
       "entry 1 does not belong to the batch it stands in"},
      {"a seal that counts other entries",
       [](JournalBytes& j) {
         j.Removed(3);
         j.Removed(4);
         j.Seal();
         j.Rewrite(
             3, [](JournalEntryBuffer& e) { SetField(e, journal_seal::kEntryCount, int64_t{1}); });
       },
       "entry 3 is a seal that does not match its batch"},
      {"a pass over a tear that is not there",
       [](JournalBytes& j) {
         j.Removed(3);
         j.Seal();
         j.Add(journal_entry::kTearPassedOver, 1, 0, 0, nullptr, 0);
         j.Removed(4);
         j.Seal();
       },
       "entry 3 passes over a tear that is not there"},
      {"a slots-on-disk mark for batches not there",
       [](JournalBytes& j) {
         j.Removed(3);
         j.Seal();
         j.Add(journal_entry::kSlotsOnDisk, 5, 0, 0, nullptr, 0);
         j.Seal();
       },
       "entry 3 finishes batches the journal does not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    JournalBytes j;
    c.Write(j);
    const JournalReading r = j.Read();
    EXPECT_EQ(r.Damage, c.Damage);
    EXPECT_TRUE(r.Users.empty());
  }
}

// A kill or power cut leaves at most the last batch unsealed: its entries
// may be missing, half there, zero or whole, in any mix, and its seal torn
// or never written. Only the sealed batches are used; a later run's batch
// that passes over the tear follows it.
TEST(RemovalJournal, ATornUnsealedTailIsPassedOverAndOnlySealedBatchesAreUsed) {
  struct Case {
    const char* What;
    void (*Spoil)(JournalBytes& j);
    int64_t Entries;   // up to the last seal
    int64_t TornFrom;  // 0: no tear
    size_t Users;
  };
  const Case cases[] = {
      {"the seal never written", [](JournalBytes& j) { j.Bytes.resize(JournalBytes::At(6)); }, 3, 4,
       1},
      {"the seal cut short", [](JournalBytes& j) { j.Bytes.resize(j.Bytes.size() - 500); }, 3, 4,
       1},
      {"the seal zero", [](JournalBytes& j) { j.Zero(7); }, 3, 4, 1},
      {"an entry of the unsealed batch zero, a later one whole",
       [](JournalBytes& j) {
         j.Bytes.resize(JournalBytes::At(7));
         j.Zero(4);
       },
       3, 4, 1},
      {"the unsealed batch's first entry cut short",
       [](JournalBytes& j) { j.Bytes.resize(JournalBytes::At(4) + 100); }, 3, 4, 1},
      {"nothing torn", [](JournalBytes&) {}, 7, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    JournalBytes j;
    j.Flagged(10, 3, 0, 1);
    j.Removed(3);
    j.Seal();  // 3
    j.Flagged(13, 8, 0, 4);
    j.Removed(8);
    j.Removed(9);
    j.Seal();  // 7
    c.Spoil(j);
    const JournalReading r = j.Read();
    ASSERT_EQ(r.Damage, "");
    EXPECT_EQ(r.TornTail, c.TornFrom != 0);
    EXPECT_EQ(r.Entries, c.Entries);
    EXPECT_EQ(r.SoundLength, journal_header::kLength + c.Entries * journal_entry::kLength);
    EXPECT_EQ(r.Users.size(), c.Users);
    if (c.TornFrom == 0) continue;
    EXPECT_EQ(r.TornFrom, c.TornFrom);
    EXPECT_GE(r.AppendAt, static_cast<int64_t>(j.Bytes.size()));
    EXPECT_EQ((r.AppendAt - journal_header::kLength) % journal_entry::kLength, 0);

    // A restore's batch after the tear passes over it; the tear stays.
    JournalBytes later = j;
    later.Bytes.resize(static_cast<size_t>(r.AppendAt), '\0');
    later.Batch = r.LastBatch + 1;
    later.BatchFirst = later.Entries() + 1;
    later.Add(journal_entry::kTearPassedOver, r.TornFrom, 0, 0, nullptr, 0);
    later.Marked(journal_entry::kUserRestored, 3);
    later.Seal();
    const JournalReading after = later.Read();
    ASSERT_EQ(after.Damage, "");
    EXPECT_FALSE(after.TornTail);
    ASSERT_EQ(after.Users.size(), 1u);
    EXPECT_TRUE(after.Users[0].Restored);
    // A bit flipped in the tear passed over is no damage: it was never sealed.
    // One flipped in the sealed batch before it is.
    JournalBytes flipped = later;
    flipped.Bytes[JournalBytes::At(2) + 30] ^= 1;
    EXPECT_EQ(flipped.Read().Damage, "entry 2 is damaged");
  }
}

// A late flag whose batch lost its seal may have been set all the same (the
// journal failed to take the seal, and no free slot may own live mail): a
// flag the torn batch names whole goes with the user's mail, to be judged.
TEST(RemovalJournal, ALateFlagReadableInTheTornTailGoesWithTheUsersMail) {
  JournalBytes j;
  j.Flagged(10, 3, 0, 1);
  j.Removed(3);
  j.Seal();
  j.Flagged(11, 3, 0, 2);  // the late flag, its seal never written
  const JournalReading r = j.Read();
  ASSERT_EQ(r.Damage, "");
  EXPECT_TRUE(r.TornTail);
  ASSERT_EQ(r.Users.size(), 1u);
  ASSERT_EQ(r.Users[0].Mail.size(), 2u);
  EXPECT_EQ(r.Users[0].Mail[1].Record, 11);
}

// The earlier program's journals have no seals: nothing tells a tear from
// damage there, so any entry that is not whole is refused.
TEST(RemovalJournal, AFirstVersionJournalWithAnyEntryNotWholeIsRefused) {
  struct Case {
    const char* What;
    void (*Spoil)(JournalBytes& j);
    const char* Damage;
  };
  const Case cases[] = {
      {"the last entry cut short", [](JournalBytes& j) { j.Bytes.resize(j.Bytes.size() - 500); },
       "entry 12 is cut short"},
      {"the last entry zero", [](JournalBytes& j) { j.Zero(12); }, "entry 12 is damaged"},
      {"a bit flipped in the last batch",
       [](JournalBytes& j) { j.Bytes[JournalBytes::At(10) + 40] ^= 1; }, "entry 10 is damaged"},
      {"a bit flipped in the first batch",
       [](JournalBytes& j) { j.Bytes[JournalBytes::At(3) + 40] ^= 1; }, "entry 3 is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    JournalBytes j = TwoGroups(journal_header::kFirstVersion);
    c.Spoil(j);
    const JournalReading r = j.Read();
    EXPECT_EQ(r.Damage, c.Damage);
    EXPECT_TRUE(r.Users.empty());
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
