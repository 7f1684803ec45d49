// The user file's name: `DataDirectory` and "\\userfile.dat".
#ifndef TPURG_PURGE_USER_FILE_H_
#define TPURG_PURGE_USER_FILE_H_

#include <string>

std::string UserFileName();

#endif  // TPURG_PURGE_USER_FILE_H_
