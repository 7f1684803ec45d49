#include "tests/support/purge_invariants.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr size_t kUser = 1048;
constexpr size_t kMail = 582;
constexpr size_t kOwner = 4;   // the mail record's user number, 32 bits
constexpr size_t kFlag = 332;  // the deleted flag, 16 bits
constexpr int kMaxDescribed = 20;

int32_t MailOwner(std::string_view record) {
  uint32_t owner = 0;
  for (int i = 3; i >= 0; --i) owner = owner << 8 | static_cast<uint8_t>(record[kOwner + i]);
  return static_cast<int32_t>(owner);
}

bool IsFlagged(std::string_view record) {
  return record[kFlag] == 1 && record[kFlag + 1] == 0;
}

// Equal to `was` but for the deleted flag, which is set.
bool IsFlaggedFormOf(std::string_view is, std::string_view was) {
  return IsFlagged(is) && is.substr(0, kFlag) == was.substr(0, kFlag) &&
         is.substr(kFlag + 2) == was.substr(kFlag + 2);
}

bool IsRemovedFormOf(std::string_view is, std::string_view was) {
  for (size_t i = 0; i < 80; ++i) {
    if (is[i] != ' ') return false;
  }
  return is[373] == 0 && is[374] == 0 && is[381] == 0 && is[382] == 0 &&
         is.substr(80, 373 - 80) == was.substr(80, 373 - 80) &&
         is.substr(375, 381 - 375) == was.substr(375, 381 - 375) &&
         is.substr(383) == was.substr(383);
}

}  // namespace

std::string RemovedUserRecord(std::string record) {
  std::fill(record.begin(), record.begin() + 80, ' ');
  record[373] = record[374] = record[381] = record[382] = '\0';
  return record;
}

PurgeOutcome CheckPurgeInvariants(const std::string& users_before, const std::string& mail_before,
                                  const std::set<int>& may_remove, const std::string& users_after,
                                  const std::string& mail_after) {
  PurgeOutcome out;
  auto fail = [&](const std::string& what) {
    if (out.violation_count++ < kMaxDescribed) out.violations.push_back(what);
  };
  const std::string_view users(users_after), users_was(users_before);
  if (users_after.size() != users_before.size()) fail("userfile.dat changed its length");
  for (size_t n = 1; n * kUser <= std::min(users_before.size(), users_after.size()); ++n) {
    const std::string_view was = users_was.substr((n - 1) * kUser, kUser);
    const std::string_view is = users.substr((n - 1) * kUser, kUser);
    if (is == was) continue;
    if (!IsRemovedFormOf(is, was)) {
      fail("user " + std::to_string(n) + " is neither as before nor removed");
    } else if (!may_remove.count(static_cast<int>(n))) {
      fail("user " + std::to_string(n) + " removed without qualifying");
    } else {
      out.removed.insert(static_cast<int>(n));
    }
  }

  const size_t whole = mail_before.size() / kMail;
  const size_t partial = mail_before.size() % kMail;
  const bool grown = partial > 0 && mail_after.size() == (whole + 1) * kMail;
  if (mail_after.size() != mail_before.size() && !grown) fail("email.dat changed its length");
  bool all_mail_flagged = true;
  auto check_mail = [&](size_t j, std::string_view was, std::string_view is) {
    const int32_t owner = MailOwner(was);
    const bool owner_may_go = may_remove.count(owner) > 0;
    if (is != was) {
      if (!IsFlaggedFormOf(is, was) || !owner_may_go) {
        fail("mail " + std::to_string(j) + " changed beyond the deleted flag of a listed user");
      } else if (!out.removed.count(owner)) {
        out.flagged_but_active.insert(owner);
      }
    }
    if (out.removed.count(owner) && !IsFlagged(is)) {
      fail("free slot " + std::to_string(owner) + " owns live mail " + std::to_string(j));
    }
    if (owner_may_go && !IsFlagged(is)) all_mail_flagged = false;
  };
  const std::string_view mail(mail_after), mail_was(mail_before);
  for (size_t j = 1; j <= whole && j * kMail <= mail_after.size(); ++j) {
    check_mail(j, mail_was.substr((j - 1) * kMail, kMail), mail.substr((j - 1) * kMail, kMail));
  }
  if (partial > 0) {
    // The partial record reads with zero bytes for its missing part.
    std::string was(mail_before.substr(whole * kMail));
    was.resize(kMail, '\0');
    std::string is = mail_after.size() > whole * kMail ? mail_after.substr(whole * kMail) : "";
    if (!grown) {
      if (is.size() != partial) is = was;  // already reported as a length change
      is.resize(kMail, '\0');
    }
    check_mail(whole + 1, was, is);
  }
  out.complete = out.removed.size() == may_remove.size() && all_mail_flagged;
  return out;
}
