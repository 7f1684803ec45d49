// What the restore tests share: a BBS purged with /BACKUP, laid out again
// before every run, and the rules a restore keeps however it is stopped.
#ifndef TARN_TESTS_RESTORE_TEST_FIXTURE_H_
#define TARN_TESTS_RESTORE_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarn/tests/support/bbs_fixture.h"
#include "tarn/tests/support/purge_invariants.h"

namespace restore_test {

constexpr size_t kUserLength = 1048;
constexpr size_t kMailLength = 582;
constexpr size_t kFlag = 332;

inline std::string RecordOf(const std::string& file, size_t length, size_t n) {
  return file.substr((n - 1) * length, length);
}

inline void PutRecordInto(std::string& file, size_t length, size_t n, const std::string& record) {
  file.replace((n - 1) * length, length, record);
}

inline int32_t OwnerOf(const std::string& mail) {
  int32_t owner;
  std::memcpy(&owner, mail.data() + 4, 4);
  return owner;
}

inline bool LiveMail(const std::string& mail) {
  return !(mail[kFlag] == 1 && mail[kFlag + 1] == 0);
}

inline std::string FlaggedForm(std::string mail) {
  mail[kFlag] = 1;
  mail[kFlag + 1] = 0;
  return mail;
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A tree purged with /BACKUP by the real binary, and its files at two
// moments: before the purge and after it.
struct PurgedBbs {
  explicit PurgedBbs(const BbsTree& tree,
                     const std::vector<std::string>& purge = {"NETWORKID=1", "/BATCH", "/BACKUP",
                                                              "/NOTCALLED=365", "/MAXSECURITY=20"})
      : Bbs(tree) {
    UsersBefore = ReadWholeFile(Bbs.UserFile());
    MailBefore = ReadWholeFile(Bbs.MailFile());
    const ProgramRun run = Bbs.Run(purge);
    EXPECT_EQ(run.ExitStatus, 0) << run.Output;
    UsersPurged = ReadWholeFile(Bbs.UserFile());
    MailPurged = ReadWholeFile(Bbs.MailFile());
    for (size_t n = 1; n * kUserLength <= UsersBefore.size(); ++n) {
      if (RecordOf(UsersPurged, kUserLength, n) != RecordOf(UsersBefore, kUserLength, n)) {
        Removed.insert(static_cast<int>(n));
      }
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Bbs.Root)) {
      if (entry.is_regular_file()) {
        PurgedTree[entry.path().string()] = ReadWholeFile(entry.path().string());
      }
    }
  }

  std::string Journal() const { return Bbs.Data + "/tpurg.jnl"; }

  // Every file as the purge left it, and nothing else.
  void LayOutPurged() const {
    std::vector<std::filesystem::path> extra;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Bbs.Root)) {
      if (entry.is_regular_file() && !PurgedTree.count(entry.path().string())) {
        extra.push_back(entry.path());
      }
    }
    for (const auto& path : extra) std::filesystem::remove(path);
    for (const auto& [path, bytes] : PurgedTree) WriteWholeFile(path, bytes);
  }

  BbsFixture Bbs;
  std::string UsersBefore, MailBefore;  // before the purge
  std::string UsersPurged, MailPurged;  // as the purge left them
  std::set<int> Removed;
  std::map<std::string, std::string> PurgedTree;  // every file after the purge
};

struct RestoreOutcome {
  std::vector<std::string> Violations;
  std::set<int> Restored;  // slots holding the record as it was before the purge
  // Slots that are each byte as purged or as before, some of both: a put-back
  // that a kill or power cut split between two pages of the file, which the
  // restore run again puts back whole. Their mail stays flagged.
  std::set<int> HalfBack;
  bool Complete = false;  // every removed user back, with all their mail
};

// The rules while the BBS is idle: every user record is as the purge left
// it or, for a removed user, as it was before the purge; every mail record
// is as the purge left it or, only when its owner is back, as before the
// purge; so no free slot ever owns mail that the purge had flagged and that
// is live again.
inline RestoreOutcome CheckRestoreInvariants(const PurgedBbs& p, const std::string& users,
                                             const std::string& mail) {
  RestoreOutcome out;
  auto fail = [&](const std::string& what) {
    if (out.Violations.size() < 10) out.Violations.push_back(what);
  };
  if (users.size() != p.UsersPurged.size()) fail("userfile.dat changed its length");
  if (mail.size() != p.MailPurged.size()) fail("email.dat changed its length");
  if (!out.Violations.empty()) return out;
  for (size_t n = 1; n * kUserLength <= users.size(); ++n) {
    const std::string is = RecordOf(users, kUserLength, n);
    if (is == RecordOf(p.UsersPurged, kUserLength, n)) continue;
    const std::string before = RecordOf(p.UsersBefore, kUserLength, n);
    const std::string purged = RecordOf(p.UsersPurged, kUserLength, n);
    bool mixed = true;
    for (size_t i = 0; i < is.size() && mixed; ++i) {
      mixed = is[i] == before[i] || is[i] == purged[i];
    }
    if (p.Removed.count(static_cast<int>(n)) && is == before) {
      out.Restored.insert(static_cast<int>(n));
    } else if (p.Removed.count(static_cast<int>(n)) && mixed) {
      out.HalfBack.insert(static_cast<int>(n));
    } else {
      fail("user " + std::to_string(n) + " is neither as purged nor as before");
    }
  }
  bool all_mail_back = true;
  for (size_t j = 1; j * kMailLength <= mail.size(); ++j) {
    const std::string is = RecordOf(mail, kMailLength, j);
    const std::string purged = RecordOf(p.MailPurged, kMailLength, j);
    const std::string before = RecordOf(p.MailBefore, kMailLength, j);
    const bool owner_back = out.Restored.count(OwnerOf(before)) > 0;
    if (is == purged) {
      if (owner_back && purged != before) all_mail_back = false;
      continue;
    }
    if (!(owner_back && is == before)) {
      fail("mail " + std::to_string(j) + " of user " + std::to_string(OwnerOf(before)) +
           (owner_back ? " changed beyond its flag" : " unflagged while the slot is free"));
    }
  }
  out.Complete = out.Violations.empty() && all_mail_back && out.Restored == p.Removed;
  return out;
}

}  // namespace restore_test

#endif  // TARN_TESTS_RESTORE_TEST_FIXTURE_H_
