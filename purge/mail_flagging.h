// Flags every mail record of one user in email.dat as deleted.
#ifndef TPURG_PURGE_MAIL_FLAGGING_H_
#define TPURG_PURGE_MAIL_FLAGGING_H_

#include <cstdint>
#include <string>
#include <vector>

// A mail record that a removal flagged, with the deleted flag it had before.
struct FlaggedMail {
  int64_t record;
  int16_t previous_flag;
};

// Opens and closes email.dat as file 3, through the traced open.
void OpenMailFile();
void CloseMailFile();

// Sets the deleted flag of every record of the open mail file whose user
// number is `user_number`, writing each such record back whole.
std::vector<FlaggedMail> FlagUserMail(int32_t user_number);

// Puts back the flags that FlagUserMail set, on records that still belong to
// the user: the removal is called off.
void RestoreMailFlags(int32_t user_number, const std::vector<FlaggedMail>& flagged);

// The mail file's name: `MailDirectory` and "\email.dat".
std::string MailFileName();

#endif  // TPURG_PURGE_MAIL_FLAGGING_H_
