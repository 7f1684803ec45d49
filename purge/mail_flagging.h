// Flags the mail records of removed users in email.dat as deleted.
#ifndef TPURG_PURGE_MAIL_FLAGGING_H_
#define TPURG_PURGE_MAIL_FLAGGING_H_

#include <cstdint>
#include <string>
#include <vector>

// A mail record that a removal flagged, with its owner and the deleted flag
// it had before.
struct FlaggedMail {
  int64_t record;
  int32_t user_number;
  int16_t previous_flag;
};

// Opens and closes email.dat as file 3, through the traced open.
void OpenMailFile();
void CloseMailFile();

// Sets the deleted flag of every record of the open mail file whose user
// number is one of `user_numbers` (ascending). Each record is judged on the
// bytes it has right before its flag is written; only the two flag bytes are
// written, since every other byte of the record belongs to the BBS. A partial
// last record that matches is written whole, which completes it. The records
// flagged are added to `flagged` in file order, each before its write, so
// that a run stopped by a failed write can still put back every flag it set.
void FlagGroupMail(const std::vector<int32_t>& user_numbers, std::vector<FlaggedMail>& flagged);
std::vector<FlaggedMail> FlagUserMail(int32_t user_number);

// Puts back the flags that FlagGroupMail set, on records that still belong
// to their user and are still flagged: the removal is called off. A record
// the BBS has written since keeps the BBS's bytes.
void RestoreMailFlags(const std::vector<FlaggedMail>& flagged);

// The mail file's name: `MailDirectory` and "\email.dat".
std::string MailFileName();

#endif  // TPURG_PURGE_MAIL_FLAGGING_H_
