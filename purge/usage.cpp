/*
 * Builds the two texts the program prints about itself and scans the command line for a request
 * for either. AnswerInformationRequest writes the wanted text to standard output and returns true,
 * so that its caller can end before a run starts. No state is kept between calls.
 */
#include "tarn/purge/usage.h"

#include <cstdio>
#include <cstring>

namespace tarn {

// The text carries its own line end, because it is printed with fputs, which adds none.
std::string VersionText() {
  return "TARN User Purger 5.60.00 (7th January 1993 release)\n";
}

// Switches, file names and exit statuses are written out by hand here and come from no shared
// constant, so a change to one of them in the program has to be made in this text as well.
std::string UsageText() {
  // In a raw string, line breaks and quotes stand as typed, so the columns here are the columns on
  // the screen. A closing parenthesis directly followed by a double quote would end the literal
  // early and must not appear in the text.
  return R"(Usage: tpurg NETWORKID=n /BATCH|/INTERACTIVE /NOTCALLED=days /MAXSECURITY=level
             [/LIST] [/BACKUP] [/KEEP=file ...] [/DRIVE=X:host-directory ...]
       tpurg NETWORKID=n /RESTORE /BATCH|/INTERACTIVE|/LIST
             [/DRIVE=X:host-directory ...]

Removes users who have not called for a while from a TARN BBS, working in
place on its files. Run it from the BBS main directory (where syspaths.cfg is).
Switches may be written in any letter case and in any order. A value that is
not a number, or a word beginning with "/" that is no switch, stops the run
before any user is looked at.

  NETWORKID=n        the BBS's network number (required)
  /BATCH             remove every listed user without asking
  /INTERACTIVE       ask Y or N for each listed user; only Y removes
  /NOTCALLED=days    list users whose last call is at least this many days ago
  /MAXSECURITY=level list only users at or below this security level
  /LIST              preview: list who would be removed, change nothing,
                     write no report
  /BACKUP            before the first removal, copy userfile.dat and email.dat
                     to userfile.bak and email.bak beside them, and write the
                     removal journal tpurg.jnl that /RESTORE works from
  /KEEP=file         never list or remove the users whose handles the text
                     file holds, one a line (letter case and trailing blanks
                     do not matter); may repeat; a file that cannot be read
                     stops the run before anything is changed
  /DRIVE=X:dir       DOS drive X: is the host directory dir (may repeat); the
                     drive of the main directory is found by itself
  /RESTORE           undo the last /BACKUP purge: put back the users it removed,
                     with their mail, and keep everything the BBS wrote since;
                     with /BATCH, /INTERACTIVE (Y or N for each user) or /LIST
                     (a preview); takes no /NOTCALLED=, /MAXSECURITY=, /BACKUP
                     or /KEEP=

/RESTORE puts a slot back only if it still holds exactly what the purge left
there: a slot the BBS gave to a new user, or changed in any way, stays the
BBS's ("slot taken"), and the old user's mail stays deleted. Mail is unflagged
only for users put back, and only where the record is as the purge left it:
mail the BBS reused, packed away or changed since stays as the BBS wrote it.
Users removed by an earlier purge or by the BBS itself are never touched. A
purge without /BACKUP that removes anyone retires the journal.

A removed user's record stays as a free slot (handle and second name blank,
security 0), so user numbers never change; the user's mail is flagged deleted.
Each removed user gets a line in tpurg.txt in the main directory.

Example nightly job (crontab; cron's PATH lacks /usr/local/bin):
  30 3 * * *  cd /srv/dos/tarn && /usr/local/bin/tpurg NETWORKID=1 /BATCH /BACKUP /NOTCALLED=365 /MAXSECURITY=10 >>purge.log 2>&1

Exit status: 0 normal end, 1 after a "Fatal Error" message or an
interruption, 2 after a file error.
See tpurg(1) for the files read and written and the DOS path mapping.
)";
}

// The first match decides: "--version --help" prints the version, and "NETWORKID=1 /BATCH --help"
// prints the help, since arguments that match nothing are passed over without complaint.
bool AnswerInformationRequest(int argc, char** argv) {
  // Starts past the program's own name; with no arguments the loop does not run and the answer is
  // false.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // The comparison is exact, letter case included: "--HELP" is no request here.
    if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h") || !std::strcmp(arg, "/?")) {
      std::fputs(UsageText().c_str(), stdout);
      return true;
    }
    if (!std::strcmp(arg, "--version")) {
      std::fputs(VersionText().c_str(), stdout);
      return true;
    }
  }
  return false;
}

}  // namespace tarn
