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
  for (const auto& entry : fs::recursive_directory_iterator(bbs.root)) {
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
      : p(DemoTree(kTestYear, kTestMonth, kTestDay),
          {"NETWORKID=1", "/BATCH", "/BACKUP", "/NOTCALLED=365", "/MAXSECURITY=10"}) {
    // The flags the purge set, by owner.
    for (size_t j = 1; j * kMailLength <= p.mail_before.size(); ++j) {
      const std::string before = RecordOf(p.mail_before, kMailLength, j);
      if (before != RecordOf(p.mail_purged, kMailLength, j))
        flagged_of[OwnerOf(before)].push_back(j);
    }
    for (const int n : p.removed) {
      if (flagged_of[n].size() >= 1 && taken == 0) {
        taken = n;
      } else if (flagged_of[n].size() >= 2 && reused_owner == 0) {
        reused_owner = n;
      }
    }
    for (size_t n = 1; n * kUserLength <= p.users_before.size(); ++n) {
      const std::string record = RecordOf(p.users_before, kUserLength, n);
      const bool active = record[373] != 0 || record[374] != 0;
      if (!active || p.removed.count(static_cast<int>(n))) continue;
      for (size_t j = 1; j * kMailLength <= p.mail_before.size() && deleted_by_bbs == 0; ++j) {
        const std::string mail = RecordOf(p.mail_before, kMailLength, j);
        if (OwnerOf(mail) == static_cast<int32_t>(n) && LiveMail(mail)) {
          deleter = static_cast<int>(n);
          deleted_by_bbs = j;
        }
      }
      if (deleter != 0 && static_cast<int>(n) != deleter && caller == 0)
        caller = static_cast<int>(n);
    }
    EXPECT_GT(p.removed.size(), 10u);
    EXPECT_TRUE(taken && reused_owner && deleter && caller) << "the demo BBS lacks a case";
    reused = flagged_of[reused_owner].front();

    // What the BBS writes: a new user in a freed slot, a letter over a
    // message of a removed user, a remaining user's letter deleted, a call,
    // and two new letters appended.
    users = p.users_purged;
    mail = p.mail_purged;
    newcomer = UserRecordBytes({"New Caller", 10, DaysAgo(0)}, 7001);
    PutRecordInto(users, kUserLength, static_cast<size_t>(taken), newcomer);
    called_in = RecordOf(users, kUserLength, static_cast<size_t>(caller));
    called_in.replace(375, 6, DaysAgo(0));
    called_in[600] = 42;
    PutRecordInto(users, kUserLength, static_cast<size_t>(caller), called_in);
    reuse = MailRecordBytes({caller, 0, "Over an old message"}, 7002);
    PutRecordInto(mail, kMailLength, reused, reuse);
    PutRecordInto(mail, kMailLength, deleted_by_bbs,
                  FlaggedForm(RecordOf(mail, kMailLength, deleted_by_bbs)));
    appended = MailRecordBytes({caller, 0, "New letter"}, 7003) +
               MailRecordBytes({taken, 0, "Welcome"}, 7004);
    mail += appended;
    WriteWholeFile(p.bbs.UserFile(), users);
    WriteWholeFile(p.bbs.MailFile(), mail);

    // What a restore must leave: the files before the purge, with every
    // write of the BBS, and the old mail of the taken slot still deleted.
    expected_users = p.users_before;
    PutRecordInto(expected_users, kUserLength, static_cast<size_t>(taken), newcomer);
    PutRecordInto(expected_users, kUserLength, static_cast<size_t>(caller), called_in);
    expected_mail = p.mail_before;
    for (const size_t j : flagged_of[taken]) {
      PutRecordInto(expected_mail, kMailLength, j, RecordOf(p.mail_purged, kMailLength, j));
    }
    PutRecordInto(expected_mail, kMailLength, reused, reuse);
    PutRecordInto(expected_mail, kMailLength, deleted_by_bbs,
                  FlaggedForm(RecordOf(p.mail_before, kMailLength, deleted_by_bbs)));
    expected_mail += appended;
    for (const int n : p.removed) {
      if (n != taken) unflagged += flagged_of[n].size();
    }
    unflagged -= 1;  // the message written over
  }

  std::string Summary(bool preview) const {
    const std::string restored = std::to_string(p.removed.size() - 1);
    return preview ? "Users to restore: " + restored +
                         ", slots taken: 1; mail records to unflag: " + std::to_string(unflagged) +
                         ", left alone: 1 (preview: nothing restored)"
                   : "Users restored: " + restored +
                         ", slots taken: 1; mail records unflagged: " + std::to_string(unflagged) +
                         ", left alone: 1";
  }

  PurgedBbs p;
  std::map<int32_t, std::vector<size_t>> flagged_of;
  int taken = 0, reused_owner = 0, deleter = 0, caller = 0;
  size_t reused = 0, deleted_by_bbs = 0, unflagged = 0;
  std::string users, mail, newcomer, called_in, reuse, appended;
  std::string expected_users, expected_mail;
};

}  // namespace

// Every removed user whose slot is still free comes back byte for byte with
// exactly their mail; the new user of the taken slot keeps it and gets none
// of the old user's mail; every write of the BBS is still there. The
// preview says the same and changes nothing; a second run changes nothing.
TEST(Restore, PutsBackWhatThePurgeRemovedAndKeepsWhatTheBbsWroteSince) {
  MorningAfter m;
  const std::map<std::string, std::string> files = TreeFiles(m.p.bbs);
  const ProgramRun preview = m.p.bbs.Run({"NETWORKID=1", "/RESTORE", "/LIST"});
  EXPECT_EQ(preview.exit_status, 0) << preview.output;
  EXPECT_NE(preview.output.find(m.Summary(true)), std::string::npos) << preview.output;
  EXPECT_EQ(Count(preview.output, "  slot taken\n"), 1u) << preview.output;
  EXPECT_TRUE(TreeFiles(m.p.bbs) == files) << "the preview changed a file";

  const ProgramRun run = m.p.bbs.Run(kRestore);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find(m.Summary(false)), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  slot taken\n"), std::string::npos) << run.output;
  ExpectRecords("userfile.dat", m.expected_users, ReadWholeFile(m.p.bbs.UserFile()), kUserLength);
  ExpectRecords("email.dat", m.expected_mail, ReadWholeFile(m.p.bbs.MailFile()), kMailLength);

  // The report: the banner, the two header lines, one line per user put back.
  const std::string report = ReadWholeFile(m.p.bbs.Report());
  const std::string purge_report = m.p.purged_tree.at(m.p.bbs.Report());
  const size_t banner = purge_report.find(std::string(40, ' ') + "                Days From");
  EXPECT_EQ(report.substr(0, banner), purge_report.substr(0, banner)) << "the banner comes first";
  const std::vector<std::string> lines = ReportLines(report);
  ASSERT_EQ(lines.size(), m.p.removed.size() - 1) << report;
  size_t line = 0;
  for (const int n : m.p.removed) {
    if (n == m.taken) continue;
    EXPECT_EQ(lines[line++].rfind(Handle(m.p.users_before, n) + " ", 0), 0u) << n;
  }

  // A second run finds nothing left to do and changes no file of the BBS.
  const std::map<std::string, std::string> after = TreeFiles(m.p.bbs);
  const ProgramRun again = m.p.bbs.Run(kRestore);
  ASSERT_EQ(again.exit_status, 0) << again.output;
  EXPECT_NE(again.output.find("Users restored: 0, slots taken: 1, restored by an earlier run: " +
                              std::to_string(m.p.removed.size() - 1) +
                              "; mail records unflagged: 0, left alone: 0"),
            std::string::npos)
      << again.output;
  for (const auto& [path, bytes] : TreeFiles(m.p.bbs)) {
    if (path != m.p.bbs.Report()) {
      EXPECT_TRUE(after.at(path) == bytes) << path << " changed";
    }
  }
  EXPECT_TRUE(ReportLines(ReadWholeFile(m.p.bbs.Report())).empty());

  // A user put back deletes a letter; a restore run once more leaves it so.
  const int back =
      *m.p.removed.begin() == m.taken ? *std::next(m.p.removed.begin()) : *m.p.removed.begin();
  std::string mail = ReadWholeFile(m.p.bbs.MailFile());
  for (size_t j = 1; j * kMailLength <= mail.size(); ++j) {
    if (OwnerOf(RecordOf(mail, kMailLength, j)) == back &&
        LiveMail(RecordOf(mail, kMailLength, j))) {
      PutRecordInto(mail, kMailLength, j, FlaggedForm(RecordOf(mail, kMailLength, j)));
      break;
    }
  }
  WriteWholeFile(m.p.bbs.MailFile(), mail);
  ASSERT_EQ(m.p.bbs.Run(kRestore).exit_status, 0);
  EXPECT_EQ(ReadWholeFile(m.p.bbs.MailFile()), mail) << "a letter deleted since came back";
}

// Only the users answered Y are put back; a taken slot is shown as such and
// not asked about; a later batch run puts back the ones answered N.
TEST(Restore, InteractiveRestoresOnlyTheUsersAnsweredY) {
  MorningAfter m;
  std::string answers;
  std::set<int> yes;
  int prompt = 0;
  for (const int n : m.p.removed) {
    if (n == m.taken) continue;
    const bool y = prompt++ % 2 == 0;
    answers += y ? 'y' : 'n';
    if (y) yes.insert(n);
  }
  const ProgramRun run = m.p.bbs.Run({"NETWORKID=1", "/RESTORE", "/INTERACTIVE"}, answers);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("answered N: " + std::to_string(prompt - yes.size())),
            std::string::npos)
      << run.output;
  const std::string users = ReadWholeFile(m.p.bbs.UserFile());
  for (const int n : m.p.removed) {
    SCOPED_TRACE(n);
    const std::string is = RecordOf(users, kUserLength, static_cast<size_t>(n));
    if (yes.count(n)) {
      EXPECT_EQ(is, RecordOf(m.p.users_before, kUserLength, static_cast<size_t>(n)));
    } else {
      EXPECT_EQ(is, RecordOf(m.users, kUserLength, static_cast<size_t>(n)));
    }
  }
  EXPECT_EQ(Count(run.output, "slot taken"), 1u) << run.output;
  EXPECT_EQ(ReportLines(ReadWholeFile(m.p.bbs.Report())).size(), yes.size());

  const ProgramRun rest = m.p.bbs.Run(kRestore);
  ASSERT_EQ(rest.exit_status, 0) << rest.output;
  ExpectRecords("userfile.dat", m.expected_users, ReadWholeFile(m.p.bbs.UserFile()), kUserLength);
  ExpectRecords("email.dat", m.expected_mail, ReadWholeFile(m.p.bbs.MailFile()), kMailLength);
}

namespace {

BbsTree SmallTree() {
  BbsTree tree;
  for (int n = 1; n <= 12; ++n) {
    tree.users.push_back({"Caller " + std::to_string(n), 10, n % 2 ? DaysAgo(500) : DaysAgo(5)});
  }
  for (int j = 1; j <= 40; ++j) tree.mail.push_back({j % 13, 0, "Note"});
  tree.networks = {{4, "FIDONET", "systemid=2:250/1\r\n"}};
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
    const char* what;
    void (*arrange)(const PurgedBbs& p);
    std::vector<std::string> args;
    std::string line;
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
             p.bbs.Run({"NETWORKID=1", "/BATCH", "/NOTCALLED=0", "/MAXSECURITY=20"}).exit_status,
             0);
       },
       {"NETWORKID=1", "/RESTORE", "/LIST"},
       "*** Fatal Error - " + kJournal +
           " was retired: a later purge without /BACKUP removed users it does not hold; nothing "
           "was restored ***"},
      {"email.bak changed",
       [](const PurgedBbs& p) { WriteWholeFile(p.bbs.mail + "/email.bak", "another copy"); },
       kRestore,
       "*** Fatal Error - " + kJournal +
           " does not belong to the backup pair: C:\\TARN\\MAIL\\email.bak is not the copy made "
           "with it; nothing was restored ***"},
      {"userfile.bak changed in one byte, its length kept",
       [](const PurgedBbs& p) {
         std::string copy = ReadWholeFile(p.bbs.data + "/userfile.bak");
         copy[copy.size() / 2] ^= 1;
         WriteWholeFile(p.bbs.data + "/userfile.bak", copy);
       },
       kRestore,
       "*** Fatal Error - " + kJournal +
           " does not belong to the backup pair: C:\\TARN\\DATA\\userfile.bak is not the copy "
           "made with it; nothing was restored ***"},
      {"userfile.bak gone", [](const PurgedBbs& p) { fs::remove(p.bbs.data + "/userfile.bak"); },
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
    SCOPED_TRACE(c.what);
    PurgedBbs p(SmallTree());
    WriteWholeFile(p.bbs.Report(), "the purge's report\r\n");
    c.arrange(p);
    const std::map<std::string, std::string> files = TreeFiles(p.bbs);
    const ProgramRun run = p.bbs.Run(c.args);
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_NE(run.output.find(c.line + "\n"), std::string::npos) << run.output;
    std::map<std::string, std::string> now = TreeFiles(p.bbs);
    for (const std::string& log : p.bbs.TraceLogs()) now.erase(p.bbs.main + "/" + log);
    EXPECT_TRUE(now == files) << "a file changed";
  }
}

// A journal whose last batch a kill or power cut left unsealed is used up
// to its last seal, and says so in one line; nothing is cut off it, and the
// restore's own batch passes over the tear, so that the next run reads the
// journal whole.
TEST(Restore, AJournalTornAtItsEndIsUsedUpToItsLastSeal) {
  struct Case {
    const char* what;
    // The journal's length, cut in its last batch: the mark of the slots on
    // the disk; or in the purge's one batch, before its seal.
    size_t (*cut)(const std::string& journal);
    bool all_back;  // else nobody: the purge's batch was never sealed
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
    SCOPED_TRACE(c.what);
    PurgedBbs p(SmallTree());
    std::string journal = ReadWholeFile(p.Journal());
    journal.resize(c.cut(journal));
    WriteWholeFile(p.Journal(), journal);
    const ProgramRun run = p.bbs.Run(kRestore);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("Journal: its last batch was never sealed (a run stopped while "
                              "writing it); only the sealed batches are used\n"),
              std::string::npos)
        << run.output;
    const RestoreOutcome outcome =
        CheckRestoreInvariants(p, ReadWholeFile(p.bbs.UserFile()), ReadWholeFile(p.bbs.MailFile()));
    EXPECT_TRUE(outcome.violations.empty() || !c.all_back) << outcome.violations.front();
    EXPECT_EQ(outcome.restored, c.all_back ? p.removed : std::set<int>{});
    // Nothing is cut off: the tear stays where it was, passed over.
    const std::string after = ReadWholeFile(p.Journal());
    EXPECT_GE(after.size(), journal.size());
    EXPECT_EQ(after.substr(0, journal.size()), journal);
    const ProgramRun again = p.bbs.Run(kRestore);
    ASSERT_EQ(again.exit_status, 0) << again.output;
    // A restore that put nobody back wrote nothing, and the tear is still the end.
    EXPECT_EQ(again.output.find("never sealed") == std::string::npos, c.all_back) << again.output;
    if (c.all_back) {
      EXPECT_NE(
          again.output.find("restored by an earlier run: " + std::to_string(p.removed.size())),
          std::string::npos)
          << again.output;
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
  tree.mail[0].deleted = 512;  // live: the BBS keeps bits of its own above the flag
  PurgedBbs p(tree);
  ASSERT_TRUE(p.removed.count(1));
  constexpr size_t kOddFlag = 1, kPlain = 14;  // two letters of user 1
  ASSERT_EQ(OwnerOf(RecordOf(p.mail_before, kMailLength, kPlain)), 1);
  struct Case {
    const char* what;
    size_t letter;
    size_t changed;  // the offset of the byte the BBS changed; 0: none
    bool cut;        // the flag's high byte still the old one
    bool back;       // as before the purge at the end, or as it was left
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
    SCOPED_TRACE(c.what);
    p.LayOutPurged();
    std::string mail = p.mail_purged;
    std::string letter = RecordOf(mail, kMailLength, c.letter);
    ASSERT_TRUE(letter == FlaggedForm(RecordOf(p.mail_before, kMailLength, c.letter)));
    if (c.changed != 0) letter[c.changed] ^= 0x11;
    if (c.cut) letter[kFlag + 1] = RecordOf(p.mail_before, kMailLength, c.letter)[kFlag + 1];
    PutRecordInto(mail, kMailLength, c.letter, letter);
    WriteWholeFile(p.bbs.MailFile(), mail);
    const ProgramRun run = p.bbs.Run(kRestore);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    std::string expected = p.mail_before;
    if (!c.back) PutRecordInto(expected, kMailLength, c.letter, letter);
    EXPECT_TRUE(ReadWholeFile(p.bbs.MailFile()) == expected)
        << "letter " << c.letter << (c.back ? " not put back" : " not left as the BBS wrote it");
    EXPECT_NE(run.output.find(std::string(", left alone: ") + (c.back ? "0" : "1") + "\n"),
              std::string::npos)
        << run.output;
  }
}

// /RESTORE goes by the journal alone: a selection, a backup or a keep list
// with it is refused, as is a restore without a mode, before anything
// changes.
TEST(Restore, SwitchesThatMeanAPurgeAreRefusedWithRestore) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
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
    SCOPED_TRACE(c.args.back());
    const std::string users = ReadWholeFile(p.bbs.UserFile());
    const std::string journal = ReadWholeFile(p.Journal());
    const ProgramRun run = p.bbs.Run(c.args);
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_NE(run.output.find(c.line + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(ReadWholeFile(p.bbs.UserFile()), users);
    EXPECT_EQ(ReadWholeFile(p.Journal()), journal);
    for (const std::string& log : p.bbs.TraceLogs()) fs::remove(p.bbs.main + "/" + log);
  }
}

// A file the restore may read but not write stops it with one line naming
// the file, before any slot is put back: a slot back with its mail still
// deleted, or a user back that the journal could not note, is a half-done
// job where none is needed.
TEST(Restore, AFileItMayOnlyReadStopsTheRestoreBeforeAnySlotChanges) {
  TPURG_SKIP_UNLESS_UNPRIVILEGED_RUN();
  struct Case {
    const char* what;
    std::string (*file)(const PurgedBbs& p);
    const char* shown;
  };
  const Case cases[] = {
      {"userfile.dat", [](const PurgedBbs& p) { return p.bbs.UserFile(); },
       "C:\\TARN\\DATA\\userfile.dat"},
      {"email.dat", [](const PurgedBbs& p) { return p.bbs.MailFile(); },
       "C:\\TARN\\MAIL\\email.dat"},
      {"tpurg.jnl", [](const PurgedBbs& p) { return p.Journal(); }, "C:\\TARN\\DATA\\tpurg.jnl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PurgedBbs p(SmallTree());
    fs::permissions(c.file(p), fs::perms::owner_read);
    const ProgramRun run = RunUnprivileged(p.bbs, kRestore);
    fs::permissions(c.file(p), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run.exit_status, 2) << run.output;
    EXPECT_NE(run.output.find(std::string("tpurg: Permission denied: ") + c.shown + "\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(ReadWholeFile(p.bbs.UserFile()), p.users_purged);
    EXPECT_EQ(ReadWholeFile(p.bbs.MailFile()), p.mail_purged);
    EXPECT_EQ(ReadWholeFile(p.Journal()), p.purged_tree.at(p.Journal()));
  }
}

// A freeing journal a stopped purge without /BACKUP left names users; until
// the next purge mends their slots and removes it, a restore leaves it no
// more readable than userfile.dat.
TEST(Restore, ALeftOverFreeingJournalIsNarrowedToTheUserFilesMode) {
  PurgedBbs p(SmallTree());
  const std::string freeing = p.bbs.data + "/tpurg.frj";
  WriteWholeFile(freeing, "left by a stopped run");
  fs::permissions(freeing, fs::perms(0644));
  fs::permissions(p.bbs.UserFile(), fs::perms(0600));
  const ProgramRun run = p.bbs.Run(kRestore);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(fs::status(freeing).permissions() & fs::perms(0077), fs::perms::none);
}
