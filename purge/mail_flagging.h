// Flags every mail record of one user in email.dat as deleted.
#ifndef TPURG_PURGE_MAIL_FLAGGING_H_
#define TPURG_PURGE_MAIL_FLAGGING_H_

#include <cstdint>
#include <string>

// Opens email.dat as file 3 through the traced open, sets the deleted flag of
// every record whose user number is `user_number`, writes each such record
// back whole, and closes the file. Returns the number of records flagged.
int64_t FlagUserMail(int32_t user_number);

// The mail file's name: `MailDirectory` and "\email.dat".
std::string MailFileName();

#endif  // TPURG_PURGE_MAIL_FLAGGING_H_
