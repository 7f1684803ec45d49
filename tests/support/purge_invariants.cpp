/*
 * Judges a purge by comparing both data files record by record with their state before it. The
 * user pass comes first and sorts changed records into removed, half freed or in violation; the
 * mail pass relies on those sets, so the two cannot be swapped. The expected bytes come from
 * applying the removal or the flag to the old record and comparing the whole result, so a stray
 * change elsewhere in a record shows up. Records are counted from 1, to match the user numbers
 * stored in mail.
 */
#include "tarn/tests/support/purge_invariants.h"

#include <algorithm>
#include <string_view>

#include "tarn/records/bbs_records.h"
#include "tarn/records/coding.h"

using namespace tarn;

namespace {

constexpr size_t kUser = user_record::kLength;
constexpr size_t kMail = mail_record::kLength;
constexpr int kMaxDescribed = 20;

uint8_t* BytesOf(std::string& record) {
  return reinterpret_cast<uint8_t*>(record.data());
}

const uint8_t* BytesOf(std::string_view record) {
  return reinterpret_cast<const uint8_t*>(record.data());
}

}  // namespace

std::string RemovedUserRecord(std::string record) {
  for (const TextField name : {user_record::kHandle, user_record::kSecondName}) {
    coding::EncodeText(BytesOf(record) + name.Offset, name.Width, "");
  }
  for (const Int16Field zeroed : {user_record::kSecurityLevel, user_record::kAfterLastCall}) {
    coding::EncodeFixed16(BytesOf(record) + zeroed.Offset, 0);
  }
  return record;
}

std::string FlaggedMailRecord(std::string record) {
  coding::EncodeFixed16(BytesOf(record) + mail_record::kDeleted.Offset, 1);
  return record;
}

bool IsFlaggedMail(std::string_view record) {
  return coding::DecodeFixed16(BytesOf(record) + mail_record::kDeleted.Offset) == 1;
}

int32_t MailOwner(std::string_view record) {
  return coding::DecodeFixed32(BytesOf(record) + mail_record::kUserNumber.Offset);
}

int16_t SecurityLevel(std::string_view record) {
  return coding::DecodeFixed16(BytesOf(record) + user_record::kSecurityLevel.Offset);
}

namespace {

// Each byte the one's or the other's.
bool EachByteOneOrOther(std::string_view is, std::string_view one, std::string_view other) {
  for (size_t i = 0; i < is.size(); ++i) {
    if (is[i] != one[i] && is[i] != other[i]) return false;
  }
  return true;
}

}  // namespace

PurgeOutcome CheckPurgeInvariants(const std::string& users_before, const std::string& mail_before,
                                  const std::set<int>& may_remove, const std::string& users_after,
                                  const std::string& mail_after, const std::set<int>& journaled) {
  PurgeOutcome out;
  auto fail = [&](const std::string& what) {
    // The count goes on past the limit while the descriptions stop at 20, so a badly damaged file
    // does not flood the test output.
    if (out.ViolationCount++ < kMaxDescribed) out.Violations.push_back(what);
  };
  const std::string_view users(users_after), users_was(users_before);
  if (users_after.size() != users_before.size()) fail("userfile.dat changed its length");
  for (size_t n = 1; n * kUser <= std::min(users_before.size(), users_after.size()); ++n) {
    const std::string_view was = users_was.substr((n - 1) * kUser, kUser);
    const std::string_view is = users.substr((n - 1) * kUser, kUser);
    if (is == was) continue;
    const std::string removed = RemovedUserRecord(std::string(was));
    // A mixed record is accepted only for a user who is both journaled and allowed to go. A fully
    // removed record skips this branch and is judged below, journaled or not.
    if (is != removed && journaled.count(static_cast<int>(n)) &&
        may_remove.count(static_cast<int>(n)) && EachByteOneOrOther(is, was, removed)) {
      out.HalfFreed.insert(static_cast<int>(n));
    } else if (is != removed) {
      fail("user " + std::to_string(n) + " is neither as before nor removed");
    } else if (!may_remove.count(static_cast<int>(n))) {
      fail("user " + std::to_string(n) + " removed without qualifying");
    } else {
      out.Removed.insert(static_cast<int>(n));
    }
  }

  const size_t whole = mail_before.size() / kMail;
  const size_t partial = mail_before.size() % kMail;
  // With 3 whole records and a partial fourth, only a length of exactly 4 records counts as grown.
  const bool grown = partial > 0 && mail_after.size() == (whole + 1) * kMail;
  if (mail_after.size() != mail_before.size() && !grown) fail("email.dat changed its length");
  bool all_mail_flagged = true;
  auto check_mail = [&](size_t j, std::string_view was, std::string_view is) {
    // The owner is read from the old record, so a damaged owner field in the new one cannot shift
    // the blame to another user.
    const int32_t owner = MailOwner(was);
    const bool owner_may_go = may_remove.count(owner) > 0;
    if (is != was) {
      if (is != FlaggedMailRecord(std::string(was)) || !owner_may_go) {
        fail("mail " + std::to_string(j) + " changed beyond the deleted flag of a listed user");
      } else if (!out.Removed.count(owner) && !out.HalfFreed.count(owner)) {
        out.FlaggedButActive.insert(owner);
      }
    }
    // This runs for unchanged mail too, which is how a letter that was left unflagged for a
    // removed user is found.
    if ((out.Removed.count(owner) || out.HalfFreed.count(owner)) && !IsFlaggedMail(is)) {
      fail("free slot " + std::to_string(owner) + " owns live mail " + std::to_string(j));
    }
    // Unflagged mail of a user who may go is no violation by itself, since the run may have
    // stopped early; it only keeps the outcome from being complete.
    if (owner_may_go && !IsFlaggedMail(is)) all_mail_flagged = false;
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
    // A grown record is already full length and is compared as it stands, so its added bytes must
    // be zero apart from the deleted flag. Otherwise both sides are padded alike.
    if (!grown) {
      if (is.size() != partial) is = was;  // already reported as a length change
      is.resize(kMail, '\0');
    }
    check_mail(whole + 1, was, is);
  }
  // Comparing sizes is enough, because only users of `may_remove` enter Removed. A half freed user
  // is not in it and so keeps the outcome incomplete.
  out.Complete = out.Removed.size() == may_remove.size() && all_mail_flagged;
  return out;
}
