// User and mail records whose every byte is known and differs from its
// neighbours', so that a unit test sees any byte a procedure writes where it
// should not.
#ifndef TARN_TESTS_SUPPORT_PATTERNED_RECORDS_H_
#define TARN_TESTS_SUPPORT_PATTERNED_RECORDS_H_

#include <cstdint>
#include <string>

#include "tarn/records/bbs_records.h"

namespace tarn {

// User n: handle "USER n", second name "SECOND n", security level 10.
inline UserRecordBuffer PatternedUser(int n) {
  UserRecordBuffer user;
  for (int i = 0; i < user.kLength; ++i) user.Bytes[i] = static_cast<uint8_t>(i * 7 + n);
  SetField(user, user_record::kHandle, "USER " + std::to_string(n));
  SetField(user, user_record::kSecondName, "SECOND " + std::to_string(n));
  SetField(user, user_record::kSecurityLevel, int16_t{10});
  return user;
}

// Letter n of `owner`, its deleted flag `flag`.
inline MailRecordBuffer PatternedLetter(int32_t owner, int16_t flag, int n) {
  MailRecordBuffer mail;
  for (int i = 0; i < mail.kLength; ++i) mail.Bytes[i] = static_cast<uint8_t>(i * 3 + n);
  SetField(mail, mail_record::kUserNumber, owner);
  SetField(mail, mail_record::kDeleted, flag);
  return mail;
}

template <typename Record>
std::string RecordText(const Record& record) {
  return std::string(reinterpret_cast<const char*>(record.data()), record.kLength);
}

}  // namespace tarn

#endif  // TARN_TESTS_SUPPORT_PATTERNED_RECORDS_H_
