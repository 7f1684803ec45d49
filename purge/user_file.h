// The user file's name: `DataDirectory` and "\\userfile.dat".
#ifndef TPURG_PURGE_USER_FILE_H_
#define TPURG_PURGE_USER_FILE_H_

#include <string>

namespace tarn {

std::string UserFileName();

}  // namespace tarn

#endif  // TPURG_PURGE_USER_FILE_H_
