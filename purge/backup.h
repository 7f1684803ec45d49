// /BACKUP: copies of userfile.dat and email.dat beside them, made once, right
// before the run's first change.
#ifndef TPURG_PURGE_BACKUP_H_
#define TPURG_PURGE_BACKUP_H_

#include <string>

// Copies the file named by DOS name `name` to the same name with the
// extension ".bak", replacing an older copy only once the new one is whole.
// A missing file has nothing to keep and is skipped. Any failure ends the run
// with a file error naming the copy.
void BackUpFile(const std::string& name);

// With /BACKUP, before the run's first change: backs up userfile.dat and
// email.dat once. Returns true when it made the copies just now.
bool BackUpBeforeFirstChange();

// The message that says where the copies went.
std::string BackupNotice();

#endif  // TPURG_PURGE_BACKUP_H_
