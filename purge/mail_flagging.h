// Flags the mail records of removed users in email.dat as deleted.
#ifndef TARN_PURGE_MAIL_FLAGGING_H_
#define TARN_PURGE_MAIL_FLAGGING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/purge/flagged_mail.h"
#include "tarn/purge/journal_writer.h"
#include "tarn/purge/mail_index.h"

namespace tarn {

// Opens and closes email.dat as file 3, through the traced open.
void OpenMailFile();
void CloseMailFile();

// Sets the deleted flag of every record of the open mail file whose user
// number is one of `user_numbers`, finding them through the run's index of
// the mail file (`index`): the records it knows are read where it
// says they are the users', the rest of the file once, front to back. Each
// record is judged on the bytes it has right before its flag is written;
// only the two flag bytes are written, since every other byte of the record
// belongs to the BBS, and a record deleted already is counted but not
// written. A partial last record that matches is written whole, which
// completes it. The records flagged are added to `flagged` in file order,
// each before its write, so that a run stopped by a failed write can still
// put back every flag it set. The flags are sent on towards the disk while
// the pass goes on, every `write_behind_bytes` (write_behind.h); the
// caller's sync makes them durable. Each flag goes to `journal` (when it is
// open) before its write.
void FlagGroupMail(MailIndex& index, JournalWriter& journal, int64_t write_behind_bytes,
                   const std::vector<int32_t>& user_numbers, std::vector<FlaggedMail>& flagged);
std::vector<FlaggedMail> FlagUserMail(MailIndex& index, JournalWriter& journal,
                                      int32_t user_number);

// Puts back the flags that FlagGroupMail set: the removal is called off. Only
// a record that is otherwise byte for byte as it was when it was flagged, and
// whose flag is still the one written, gets its old flag back; a record the
// BBS has written since keeps the BBS's bytes. Each record is marked settled
// once done. A write that fails does not stop the others; the run ends with
// its failure afterwards, and the records still unsettled are the ones left
// flagged.
void RestoreMailFlags(std::vector<FlaggedMail>& flagged);

// Runs after slots were freed. The BBS delivers mail to users it sees active,
// and may have done so after their mail was flagged and before their slot
// was freed, by appending a record or by writing one in place; so every
// record of the open mail file is looked at, and the live mail (deleted flag
// not 1) of each user of `users` whose slot `slot_is_free` still
// finds free is flagged. A slot a new user has taken meanwhile is left alone,
// and with it that user's mail. Each record found is read again right before
// its flag is written, and only the flag is written. Mail that arrives while
// the pass runs is looked at too. A flag that cannot be written stops no
// other; the run ends with that failure after the pass.
void FlagMailOfFreedSlots(JournalWriter& journal, const std::vector<int32_t>& users,
                          bool (*slot_is_free)(int32_t user), FreedSlotPass& pass);

// The mail file's name: `MailDirectory` and "\email.dat".
std::string MailFileName();

}  // namespace tarn

#endif  // TARN_PURGE_MAIL_FLAGGING_H_
