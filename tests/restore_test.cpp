// /RESTORE on real runs of the binary: the morning after a purge with the
// wrong threshold, with the BBS's writes since; the preview; a second run;
// interactive answers; every refusal of a journal or a command line that
// cannot be trusted, before anything changes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarn/purge/removal_journal.h"
#include "tarn/tests/restore_test_fixture.h"
#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/unprivileged.h"

using namespace restore_test;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kRestore = {"NETWORKID=1", "/RESTORE", "/BATCH"};

constexpr size_t kEntry = tarn::journal_entry::kLength;
constexpr size_t kJournalHeader = tarn::journal_header::kLength;

// The places (from 1) of a journal's entries of kind `kind`.
std::vector<size_t> EntriesOfKind(const std::string& journal, char kind) {
  std::vector<size_t> places;
  for (size_t n = 1; kJournalHeader + n * kEntry <= journal.size(); ++n) {
    if (journal[kJournalHeader + (n - 1) * kEntry] == kind) places.push_back(n);
  }
  return places;
}

// Entry `n` of a journal changed by `change`, its checksum and the seal of
// its batch made to match, as a forger (or a fault that rewrote a whole
// entry) would leave it.
void ForgeEntry(std::string& journal, size_t n, void (*change)(tarn::JournalEntryBuffer& entry)) {
  using namespace tarn;
  const auto entry_at = [&](size_t k) {
    JournalEntryBuffer e;
    std::memcpy(e.data(), journal.data() + kJournalHeader + (k - 1) * kEntry, kEntry);
    return e;
  };
  const auto put = [&](size_t k, JournalEntryBuffer e) {
    SetField(e, journal_entry::kChecksum,
             static_cast<int64_t>(DigestOfBytes(e.data(), journal_entry::kChecksum.Offset)));
    journal.replace(kJournalHeader + (k - 1) * kEntry, kEntry,
                    reinterpret_cast<const char*>(e.data()), kEntry);
  };
  JournalEntryBuffer entry = entry_at(n);
  change(entry);
  put(n, entry);
  size_t seal = n + 1;
  while (journal[kJournalHeader + (seal - 1) * kEntry] != journal_entry::kBatchSealed) ++seal;
  JournalEntryBuffer s = entry_at(seal);
  const size_t first = seal - static_cast<size_t>(GetField(s, journal_seal::kEntryCount));
  SetField(s, journal_seal::kBatchDigest,
           static_cast<int64_t>(DigestOfBytes(reinterpret_cast<const uint8_t*>(journal.data()) +
                                                  kJournalHeader + (first - 1) * kEntry,
                                              static_cast<int64_t>((seal - first) * kEntry))));
  put(seal, s);
}

// Every file of the tree but the run lock, which holds the last run's
// process id.
std::map<std::string, std::string> TreeFiles(const BbsFixture& bbs) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(bbs.Root)) {
    if (entry.is_regular_file() && entry.path().filename() != "tpurg.lck") {
      files[entry.path().string()] = ReadWholeFile(entry.path());
    }
  }
  return files;
}

// The records of `is` that differ from `expected`, described, with the
// length of each file checked first.
void ExpectRecords(const std::string& what, const std::string& expected, const std::string& is,
                   size_t length) {
  ASSERT_EQ(is.size(), expected.size()) << what << " has another length";
  int shown = 0;
  for (size_t n = 1; n * length <= is.size() && shown < 8; ++n) {
    if (RecordOf(is, length, n) != RecordOf(expected, length, n)) {
      ADD_FAILURE() << what << " record " << n << " is not as expected";
      ++shown;
    }
  }
}

std::string Handle(const std::string& users, size_t n) {
  std::string handle = RecordOf(users, kUserLength, n).substr(0, 40);
  return handle.substr(0, handle.find_last_not_of(' ') + 1);
}

// The demo BBS the morning after: purged with /BACKUP, then the BBS went on.
struct MorningAfter {
  MorningAfter()
      : P(DemoTree(kTestYear, kTestMonth, kTestDay),
          {"NETWORKID=1", "/BATCH", "/BACKUP", "/NOTCALLED=365", "/MAXSECURITY=10"}) {
    // The flags the purge set, by owner.
    for (size_t j = 1; j * kMailLength <= P.MailBefore.size(); ++j) {
      const std::string before = RecordOf(P.MailBefore, kMailLength, j);
      if (before != RecordOf(P.MailPurged, kMailLength, j)) FlaggedOf[OwnerOf(before)].push_back(j);
    }
    for (const int n : P.Removed) {
      if (FlaggedOf[n].size() >= 1 && Taken == 0) {
        Taken = n;
      } else if (FlaggedOf[n].size() >= 2 && ReusedOwner == 0) {
        ReusedOwner = n;
      }
    }
    for (size_t n = 1; n * kUserLength <= P.UsersBefore.size(); ++n) {
      const std::string record = RecordOf(P.UsersBefore, kUserLength, n);
      const bool active = record[373] != 0 || record[374] != 0;
      if (!active || P.Removed.count(static_cast<int>(n))) continue;
      for (size_t j = 1; j * kMailLength <= P.MailBefore.size() && DeletedByBbs == 0; ++j) {
        const std::string mail = RecordOf(P.MailBefore, kMailLength, j);
        if (OwnerOf(mail) == static_cast<int32_t>(n) && LiveMail(mail)) {
          Deleter = static_cast<int>(n);
          DeletedByBbs = j;
        }
      }
      if (Deleter != 0 && static_cast<int>(n) != Deleter && Caller == 0)
        Caller = static_cast<int>(n);
    }
    EXPECT_GT(P.Removed.size(), 10u);
    EXPECT_TRUE(Taken && ReusedOwner && Deleter && Caller) << "the demo BBS lacks a case";
    Reused = FlaggedOf[ReusedOwner].front();

    // What the BBS writes: a new user in a freed slot, a letter over a
    // message of a removed user, a remaining user's letter deleted, a call,
    // and two new letters appended.
    Users = P.UsersPurged;
    Mail = P.MailPurged;
    Newcomer = UserRecordBytes({"New Caller", 10, DaysAgo(0)}, 7001);
    PutRecordInto(Users, kUserLength, static_cast<size_t>(Taken), Newcomer);
    CalledIn = RecordOf(Users, kUserLength, static_cast<size_t>(Caller));
    CalledIn.replace(375, 6, DaysAgo(0));
    CalledIn[600] = 42;
    PutRecordInto(Users, kUserLength, static_cast<size_t>(Caller), CalledIn);
    Reuse = MailRecordBytes({Caller, 0, "Over an old message"}, 7002);
    PutRecordInto(Mail, kMailLength, Reused, Reuse);
    PutRecordInto(Mail, kMailLength, DeletedByBbs,
                  FlaggedForm(RecordOf(Mail, kMailLength, DeletedByBbs)));
    Appended = MailRecordBytes({Caller, 0, "New letter"}, 7003) +
               MailRecordBytes({Taken, 0, "Welcome"}, 7004);
    Mail += Appended;
    WriteWholeFile(P.Bbs.UserFile(), Users);
    WriteWholeFile(P.Bbs.MailFile(), Mail);

    // What a restore must leave: the files before the purge, with every
    // write of the BBS, and the old mail of the taken slot still deleted.
    ExpectedUsers = P.UsersBefore;
    PutRecordInto(ExpectedUsers, kUserLength, static_cast<size_t>(Taken), Newcomer);
    PutRecordInto(ExpectedUsers, kUserLength, static_cast<size_t>(Caller), CalledIn);
    ExpectedMail = P.MailBefore;
    for (const size_t j : FlaggedOf[Taken]) {
      PutRecordInto(ExpectedMail, kMailLength, j, RecordOf(P.MailPurged, kMailLength, j));
    }
    PutRecordInto(ExpectedMail, kMailLength, Reused, Reuse);
    PutRecordInto(ExpectedMail, kMailLength, DeletedByBbs,
                  FlaggedForm(RecordOf(P.MailBefore, kMailLength, DeletedByBbs)));
    ExpectedMail += Appended;
    for (const int n : P.Removed) {
      if (n != Taken) Unflagged += FlaggedOf[n].size();
    }
    Unflagged -= 1;  // the message written over
  }

  std::string Summary(bool preview) const {
    const std::string restored = std::to_string(P.Removed.size() - 1);
    return preview ? "Users to restore: " + restored +
                         ", slots taken: 1; mail records to unflag: " + std::to_string(Unflagged) +
                         ", left alone: 1 (preview: nothing restored)"
                   : "Users restored: " + restored +
                         ", slots taken: 1; mail records unflagged: " + std::to_string(Unflagged) +
                         ", left alone: 1";
  }

  PurgedBbs P;
  std::map<int32_t, std::vector<size_t>> FlaggedOf;
  int Taken = 0, ReusedOwner = 0, Deleter = 0, Caller = 0;
  size_t Reused = 0, DeletedByBbs = 0, Unflagged = 0;
  std::string Users, Mail, Newcomer, CalledIn, Reuse, Appended;
  std::string ExpectedUsers, ExpectedMail;
};

}  // namespace

// Every removed user whose slot is still free comes back byte for byte with
// exactly their mail; the new user of the taken slot keeps it and gets none
// of the old user's mail; every write of the BBS is still there. The
// preview says the same and changes nothing; a second run changes nothing.
TEST(Restore, PutsBackWhatThePurgeRemovedAndKeepsWhatTheBbsWroteSince) {
  MorningAfter m;
  const std::map<std::string, std::string> files = TreeFiles(m.P.Bbs);
  const ProgramRun preview = m.P.Bbs.Run({"NETWORKID=1", "/RESTORE", "/LIST"});
  EXPECT_EQ(preview.ExitStatus, 0) << preview.Output;
  EXPECT_NE(preview.Output.find(m.Summary(true)), std::string::npos) << preview.Output;
  EXPECT_EQ(Count(preview.Output, "  slot taken\n"), 1u) << preview.Output;
  EXPECT_TRUE(TreeFiles(m.P.Bbs) == files) << "the preview changed a file";

  const ProgramRun run = m.P.Bbs.Run(kRestore);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find(m.Summary(false)), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("  slot taken\n"), std::string::npos) << run.Output;
  ExpectRecords("userfile.dat", m.ExpectedUsers, ReadWholeFile(m.P.Bbs.UserFile()), kUserLength);
  ExpectRecords("email.dat", m.ExpectedMail, ReadWholeFile(m.P.Bbs.MailFile()), kMailLength);

  // The report: the banner, the two header lines, one line per user put back.
  const std::string report = ReadWholeFile(m.P.Bbs.Report());
  const std::string purge_report = m.P.PurgedTree.at(m.P.Bbs.Report());
  const size_t banner = purge_report.find(std::string(40, ' ') + "                Days From");
  EXPECT_EQ(report.substr(0, banner), purge_report.substr(0, banner)) << "the banner comes first";
  const std::vector<std::string> lines = ReportLines(report);
  ASSERT_EQ(lines.size(), m.P.Removed.size() - 1) << report;
  size_t line = 0;
  for (const int n : m.P.Removed) {
    if (n == m.Taken) continue;
    EXPECT_EQ(lines[line++].rfind(Handle(m.P.UsersBefore, n) + " ", 0), 0u) << n;
  }

  // A second run finds nothing left to do and changes no file of the BBS.
  const std::map<std::string, std::string> after = TreeFiles(m.P.Bbs);
  const ProgramRun again = m.P.Bbs.Run(kRestore);
  ASSERT_EQ(again.ExitStatus, 0) << again.Output;
  EXPECT_NE(again.Output.find("Users restored: 0, slots taken: 1, restored by an earlier run: " +
                              std::to_string(m.P.Removed.size() - 1) +
                              "; mail records unflagged: 0, left alone: 0"),
            std::string::npos)
      << again.Output;
  for (const auto& [path, bytes] : TreeFiles(m.P.Bbs)) {
    if (path != m.P.Bbs.Report()) {
      EXPECT_TRUE(after.at(path) == bytes) << path << " changed";
    }
  }
  EXPECT_TRUE(ReportLines(ReadWholeFile(m.P.Bbs.Report())).empty());

  // A user put back deletes a letter; a restore run once more leaves it so.
  const int back =
      *m.P.Removed.begin() == m.Taken ? *std::next(m.P.Removed.begin()) : *m.P.Removed.begin();
  std::string mail = ReadWholeFile(m.P.Bbs.MailFile());
  for (size_t j = 1; j * kMailLength <= mail.size(); ++j) {
    if (OwnerOf(RecordOf(mail, kMailLength, j)) == back &&
        LiveMail(RecordOf(mail, kMailLength, j))) {
      PutRecordInto(mail, kMailLength, j, FlaggedForm(RecordOf(mail, kMailLength, j)));
      break;
    }
  }
  WriteWholeFile(m.P.Bbs.MailFile(), mail);
  ASSERT_EQ(m.P.Bbs.Run(kRestore).ExitStatus, 0);
  EXPECT_EQ(ReadWholeFile(m.P.Bbs.MailFile()), mail) << "a letter deleted since came back";
}

// Only the users answered Y are put back; a taken slot is shown as such and
// not asked about; a later batch run puts back the ones answered N.
TEST(Restore, InteractiveRestoresOnlyTheUsersAnsweredY) {
  MorningAfter m;
  std::string answers;
  std::set<int> yes;
  int prompt = 0;
  for (const int n : m.P.Removed) {
    if (n == m.Taken) continue;
    const bool y = prompt++ % 2 == 0;
    answers += y ? 'y' : 'n';
    if (y) yes.insert(n);
  }
  const ProgramRun run = m.P.Bbs.Run({"NETWORKID=1", "/RESTORE", "/INTERACTIVE"}, answers);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("answered N: " + std::to_string(prompt - yes.size())),
            std::string::npos)
      << run.Output;
  const std::string users = ReadWholeFile(m.P.Bbs.UserFile());
  for (const int n : m.P.Removed) {
    SCOPED_TRACE(n);
    const std::string is = RecordOf(users, kUserLength, static_cast<size_t>(n));
    if (yes.count(n)) {
      EXPECT_EQ(is, RecordOf(m.P.UsersBefore, kUserLength, static_cast<size_t>(n)));
    } else {
      EXPECT_EQ(is, RecordOf(m.Users, kUserLength, static_cast<size_t>(n)));
    }
  }
  EXPECT_EQ(Count(run.Output, "slot taken"), 1u) << run.Output;
  EXPECT_EQ(ReportLines(ReadWholeFile(m.P.Bbs.Report())).size(), yes.size());

  const ProgramRun rest = m.P.Bbs.Run(kRestore);
  ASSERT_EQ(rest.ExitStatus, 0) << rest.Output;
  ExpectRecords("userfile.dat", m.ExpectedUsers, ReadWholeFile(m.P.Bbs.UserFile()), kUserLength);
  ExpectRecords("email.dat", m.ExpectedMail, ReadWholeFile(m.P.Bbs.MailFile()), kMailLength);
}

namespace {

BbsTree SmallTree() {
  BbsTree tree;
  for (int n = 1; n <= 12; ++n) {
    tree.Users.push_back({"Caller " + std::to_string(n), 10, n % 2 ? DaysAgo(500) : DaysAgo(5)});
  }
  for (int j = 1; j <= 40; ++j) tree.Mail.push_back({j % 13, 0, "Note"});
  tree.Networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
  return tree;
}

}  // namespace

// A journal that is missing, damaged, retired or not the one of the pair
// beside it stops the run before anything changes, the report included,
// with one line naming it. A journal whose last entry a power cut tore is
// used up to the tear.
TEST(Restore, AJournalThatCannotBeTrustedStopsTheRunBeforeAnythingChanges) {
  const std::string kJournal = "C:\\TARN\\DATA\\tpurg.jnl";
  struct Case {
    const char* What;
    void (*Arrange)(const PurgedBbs& p);
    std::vector<std::string> Args;
    std::string Line;
  };
  const Case cases[] = {
      {"no journal", [](const PurgedBbs& p) { fs::remove(p.Journal()); }, kRestore,
       "*** Fatal Error - No removal journal " + kJournal +
           ": only a purge with /BACKUP writes one; nothing was restored ***"},
      {"a damaged header",
       [](const PurgedBbs& p) {
         std::string j = ReadWholeFile(p.Journal());
         j[50] ^= 4;
         WriteWholeFile(p.Journal(), j);
       },
       kRestore,
       "*** Fatal Error - " + kJournal +
           " cannot be used: its header is damaged; nothing was restored ***"},
      {"not a journal",
       [](const PurgedBbs& p) { WriteWholeFile(p.Journal(), std::string(300, 'x')); }, kRestore,
       "*** Fatal Error - " + kJournal +
           " cannot be used: it is no removal journal; nothing was restored ***"},
      {"a bit flipped in an entry of the purge's batch",
       [](const PurgedBbs& p) {
         std::string j = ReadWholeFile(p.Journal());
         j[kJournalHeader + 2 * kEntry + 40] ^= 4;
         WriteWholeFile(p.Journal(), j);
       },
       kRestore,
       "*** Fatal Error - " + kJournal +
           " cannot be used: entry 3 is damaged; nothing was restored ***"},
      {"a bit flipped in the seal of the purge's batch",
       [](const PurgedBbs& p) {
         std::string j = ReadWholeFile(p.Journal());
         j[kJournalHeader + (EntriesOfKind(j, 'S').front() - 1) * kEntry + 33] ^= 4;
         WriteWholeFile(p.Journal(), j);
       },
       kRestore,
       "*** Fatal Error - " + kJournal +
           " cannot be used: entry 26 is damaged; nothing was restored ***"},
      {"an M entry relabelled to another removed user",
       [](const PurgedBbs& p) {
         std::string j = ReadWholeFile(p.Journal());
         ForgeEntry(j, EntriesOfKind(j, 'M').front(), [](tarn::JournalEntryBuffer& e) {
           tarn::SetField(e, tarn::journal_entry::kUserNumber, int32_t{9});
         });
         WriteWholeFile(p.Journal(), j);
       },
       kRestore,
       "*** Fatal Error - " + kJournal +
           " cannot be used: entry 1 names user 9 for mail record 1, which belongs to user 1; "
           "nothing was restored ***"},
      {"retired by a later purge without /BACKUP",
       [](const PurgedBbs& p) {
         // A user calls in and is removed again, without /BACKUP.
         ASSERT_EQ(
             p.Bbs.Run({"NETWORKID=1", "/BATCH", "/NOTCALLED=0", "/MAXSECURITY=20"}).ExitStatus, 0);
       },
       {"NETWORKID=1", "/RESTORE", "/LIST"},
       "*** Fatal Error - " + kJournal +
           " was retired: a later purge without /BACKUP removed users it does not hold; nothing "
           "was restored ***"},
      {"email.bak changed",
       [](const PurgedBbs& p) { WriteWholeFile(p.Bbs.Mail + "/email.bak", "another copy"); },
       kRestore,
       "*** Fatal Error - " + kJournal +
           " does not belong to the backup pair: C:\\TARN\\MAIL\\email.bak is not the copy made "
           "with it; nothing was restored ***"},
      {"userfile.bak changed in one byte, its length kept",
       [](const PurgedBbs& p) {
         std::string copy = ReadWholeFile(p.Bbs.Data + "/userfile.bak");
         copy[copy.size() / 2] ^= 1;
         WriteWholeFile(p.Bbs.Data + "/userfile.bak", copy);
       },
       kRestore,
       "*** Fatal Error - " + kJournal +
           " does not belong to the backup pair: C:\\TARN\\DATA\\userfile.bak is not the copy "
           "made with it; nothing was restored ***"},
      {"userfile.bak gone", [](const PurgedBbs& p) { fs::remove(p.Bbs.Data + "/userfile.bak"); },
       kRestore,
       "*** Fatal Error - " + kJournal +
           " does not belong to the backup pair: C:\\TARN\\DATA\\userfile.bak is missing; nothing "
           "was restored ***"},
      {"a preview with the pair half changed over",
       [](const PurgedBbs& p) {
         fs::rename(p.Journal(), p.Journal() + ".new");
         WriteWholeFile(p.Journal(), "the older journal");
       },
       {"NETWORKID=1", "/RESTORE", "/LIST"},
       "*** Fatal Error - " + kJournal +
           " cannot be previewed: the backup pair is half changed over; /RESTORE /BATCH or "
           "/INTERACTIVE makes it whole first ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PurgedBbs p(SmallTree());
    WriteWholeFile(p.Bbs.Report(), "the purge's report\r\n");
    c.Arrange(p);
    const std::map<std::string, std::string> files = TreeFiles(p.Bbs);
    const ProgramRun run = p.Bbs.Run(c.Args);
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    EXPECT_NE(run.Output.find(c.Line + "\n"), std::string::npos) << run.Output;
    std::map<std::string, std::string> now = TreeFiles(p.Bbs);
    for (const std::string& log : p.Bbs.TraceLogs()) now.erase(p.Bbs.Main + "/" + log);
    EXPECT_TRUE(now == files) << "a file changed";
  }
}

// A journal whose last batch a kill or power cut left unsealed is used up
// to its last seal, and says so in one line; nothing is cut off it, and the
// restore's own batch passes over the tear, so that the next run reads the
// journal whole.
TEST(Restore, AJournalTornAtItsEndIsUsedUpToItsLastSeal) {
  struct Case {
    const char* What;
    // The journal's length, cut in its last batch: the mark of the slots on
    // the disk; or in the purge's one batch, before its seal.
    size_t (*Cut)(const std::string& journal);
    bool AllBack;  // else nobody: the purge's batch was never sealed
  };
  const Case cases[] = {
      {"the last seal cut short", [](const std::string& j) { return j.size() - 700; }, true},
      {"the purge's batch without its seal",
       [](const std::string& j) {
         return kJournalHeader + (EntriesOfKind(j, 'S').front() - 1) * kEntry + 100;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PurgedBbs p(SmallTree());
    std::string journal = ReadWholeFile(p.Journal());
    journal.resize(c.Cut(journal));
    WriteWholeFile(p.Journal(), journal);
    const ProgramRun run = p.Bbs.Run(kRestore);
    ASSERT_EQ(run.ExitStatus, 0) << run.Output;
    EXPECT_NE(run.Output.find("Journal: its last batch was never sealed (a run stopped while "
                              "writing it); only the sealed batches are used\n"),
              std::string::npos)
        << run.Output;
    const RestoreOutcome outcome =
        CheckRestoreInvariants(p, ReadWholeFile(p.Bbs.UserFile()), ReadWholeFile(p.Bbs.MailFile()));
    EXPECT_TRUE(outcome.Violations.empty() || !c.AllBack) << outcome.Violations.front();
    EXPECT_EQ(outcome.Restored, c.AllBack ? p.Removed : std::set<int>{});
    // Nothing is cut off: the tear stays where it was, passed over.
    const std::string after = ReadWholeFile(p.Journal());
    EXPECT_GE(after.size(), journal.size());
    EXPECT_EQ(after.substr(0, journal.size()), journal);
    const ProgramRun again = p.Bbs.Run(kRestore);
    ASSERT_EQ(again.ExitStatus, 0) << again.Output;
    // A restore that put nobody back wrote nothing, and the tear is still the end.
    EXPECT_EQ(again.Output.find("never sealed") == std::string::npos, c.AllBack) << again.Output;
    if (c.AllBack) {
      EXPECT_NE(
          again.Output.find("restored by an earlier run: " + std::to_string(p.Removed.size())),
          std::string::npos)
          << again.Output;
    }
  }
}

// A flagged letter of a user put back gets back the flag it had only when
// every other byte is as the purge found it: one the BBS has written since,
// in any byte before or after the flag, stays the BBS's, deleted. The
// purge's flag is known whole and also cut after its first byte (a write
// stopped half way on a disk that then failed its putting back), whatever
// the high byte of the flag word it replaced.
TEST(Restore, AFlaggedLetterGetsItsFlagBackOnlyWhenNoOtherByteChanged) {
  BbsTree tree = SmallTree();
  tree.Mail[0].Deleted = 512;  // live: the BBS keeps bits of its own above the flag
  PurgedBbs p(tree);
  ASSERT_TRUE(p.Removed.count(1));
  constexpr size_t kOddFlag = 1, kPlain = 14;  // two letters of user 1
  ASSERT_EQ(OwnerOf(RecordOf(p.MailBefore, kMailLength, kPlain)), 1);
  struct Case {
    const char* What;
    size_t Letter;
    size_t Changed;  // the offset of the byte the BBS changed; 0: none
    bool Cut;        // the flag's high byte still the old one
    bool Back;       // as before the purge at the end, or as it was left
  };
  const Case cases[] = {
      {"the purge's flag", kPlain, 0, false, true},
      {"the purge's flag over a flag word of 512", kOddFlag, 0, false, true},
      {"the purge's flag over 512, cut after its first byte", kOddFlag, 0, true, true},
      {"a byte of the subject changed", kPlain, 300, false, false},
      {"the byte right after the flag changed", kPlain, kFlag + 2, false, false},
      {"the read count changed", kPlain, 462, false, false},
      {"the last byte changed", kPlain, kMailLength - 1, false, false},
      {"a byte after the flag of the letter over 512 changed", kOddFlag, 400, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    p.LayOutPurged();
    std::string mail = p.MailPurged;
    std::string letter = RecordOf(mail, kMailLength, c.Letter);
    ASSERT_TRUE(letter == FlaggedForm(RecordOf(p.MailBefore, kMailLength, c.Letter)));
    if (c.Changed != 0) letter[c.Changed] ^= 0x11;
    if (c.Cut) letter[kFlag + 1] = RecordOf(p.MailBefore, kMailLength, c.Letter)[kFlag + 1];
    PutRecordInto(mail, kMailLength, c.Letter, letter);
    WriteWholeFile(p.Bbs.MailFile(), mail);
    const ProgramRun run = p.Bbs.Run(kRestore);
    ASSERT_EQ(run.ExitStatus, 0) << run.Output;
    std::string expected = p.MailBefore;
    if (!c.Back) PutRecordInto(expected, kMailLength, c.Letter, letter);
    EXPECT_TRUE(ReadWholeFile(p.Bbs.MailFile()) == expected)
        << "letter " << c.Letter << (c.Back ? " not put back" : " not left as the BBS wrote it");
    EXPECT_NE(run.Output.find(std::string(", left alone: ") + (c.Back ? "0" : "1") + "\n"),
              std::string::npos)
        << run.Output;
  }
}

// /RESTORE goes by the journal alone: a selection, a backup or a keep list
// with it is refused, as is a restore without a mode, before anything
// changes.
TEST(Restore, SwitchesThatMeanAPurgeAreRefusedWithRestore) {
  struct Case {
    std::vector<std::string> Args;
    std::string Line;
  };
  const Case cases[] = {
      {{"NETWORKID=1", "/RESTORE", "/BATCH", "/NOTCALLED=365"},
       "*** Fatal Error - /RESTORE takes no /NOTCALLED= or /MAXSECURITY= ***"},
      {{"NETWORKID=1", "/restore", "/LIST", "/MAXSECURITY=10"},
       "*** Fatal Error - /RESTORE takes no /NOTCALLED= or /MAXSECURITY= ***"},
      {{"NETWORKID=1", "/RESTORE", "/BATCH", "/BACKUP"},
       "*** Fatal Error - /RESTORE cannot be combined with /BACKUP ***"},
      {{"NETWORKID=1", "/RESTORE", "/BATCH", "/KEEP=keep.txt"},
       "*** Fatal Error - /RESTORE takes no /KEEP= ***"},
      {{"NETWORKID=1", "/RESTORE"}, "*** Fatal Error - Requires /BATCH or /INTERACTIVE switch ***"},
      {{"NETWORKID=1", "/RESTORE/BATCH/BACKPU"}, "*** Fatal Error - Unknown switch /BACKPU ***"},
  };
  PurgedBbs p(SmallTree());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.back());
    const std::string users = ReadWholeFile(p.Bbs.UserFile());
    const std::string journal = ReadWholeFile(p.Journal());
    const ProgramRun run = p.Bbs.Run(c.Args);
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    EXPECT_NE(run.Output.find(c.Line + "\n"), std::string::npos) << run.Output;
    EXPECT_EQ(ReadWholeFile(p.Bbs.UserFile()), users);
    EXPECT_EQ(ReadWholeFile(p.Journal()), journal);
    for (const std::string& log : p.Bbs.TraceLogs()) fs::remove(p.Bbs.Main + "/" + log);
  }
}

// A file the restore may read but not write stops it with one line naming
// the file, before any slot is put back: a slot back with its mail still
// deleted, or a user back that the journal could not note, is a half-done
// job where none is needed.
TEST(Restore, AFileItMayOnlyReadStopsTheRestoreBeforeAnySlotChanges) {
  TPURG_SKIP_UNLESS_UNPRIVILEGED_RUN();
  struct Case {
    const char* What;
    std::string (*File)(const PurgedBbs& p);
    const char* Shown;
  };
  const Case cases[] = {
      {"userfile.dat", [](const PurgedBbs& p) { return p.Bbs.UserFile(); },
       "C:\\TARN\\DATA\\userfile.dat"},
      {"email.dat", [](const PurgedBbs& p) { return p.Bbs.MailFile(); },
       "C:\\TARN\\MAIL\\email.dat"},
      {"tpurg.jnl", [](const PurgedBbs& p) { return p.Journal(); }, "C:\\TARN\\DATA\\tpurg.jnl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PurgedBbs p(SmallTree());
    fs::permissions(c.File(p), fs::perms::owner_read);
    const ProgramRun run = RunUnprivileged(p.Bbs, kRestore);
    fs::permissions(c.File(p), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    EXPECT_NE(run.Output.find(std::string("tpurg: Permission denied: ") + c.Shown + "\n"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(ReadWholeFile(p.Bbs.UserFile()), p.UsersPurged);
    EXPECT_EQ(ReadWholeFile(p.Bbs.MailFile()), p.MailPurged);
    EXPECT_EQ(ReadWholeFile(p.Journal()), p.PurgedTree.at(p.Journal()));
  }
}

// A freeing journal a stopped purge without /BACKUP left names users; until
// the next purge mends their slots and removes it, a restore leaves it no
// more readable than userfile.dat.
TEST(Restore, ALeftOverFreeingJournalIsNarrowedToTheUserFilesMode) {
  PurgedBbs p(SmallTree());
  const std::string freeing = p.Bbs.Data + "/tpurg.frj";
  WriteWholeFile(freeing, "left by a stopped run");
  fs::permissions(freeing, fs::perms(0644));
  fs::permissions(p.Bbs.UserFile(), fs::perms(0600));
  const ProgramRun run = p.Bbs.Run(kRestore);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(fs::status(freeing).permissions() & fs::perms(0077), fs::perms::none);
}
