// /BACKUP: copies of userfile.dat and email.dat beside them, made once, right
// before the run's first change, as userfile.bak and email.bak.
//
// The two copies are a pair: restored together they give the files as they
// were at one moment. Both are written under temporary names and synced to
// the disk, and only then renamed over the older pair, so a failure at any
// step leaves the older pair as it was and no temporary file behind.
#ifndef TPURG_PURGE_BACKUP_H_
#define TPURG_PURGE_BACKUP_H_

#include <string>

// With /BACKUP, before the run's first change: backs up userfile.dat and
// email.dat once. Returns true when it made the copies just now. Any failure
// ends the run with a file error naming the file that failed.
bool BackUpBeforeFirstChange();

// The message that says where the copies went.
std::string BackupNotice();

#endif  // TPURG_PURGE_BACKUP_H_
